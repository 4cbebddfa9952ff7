#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace qvl::saves {

// The lines of a Blockland save, taken from the stream a large block at a time: a save of a
// million bricks is some 50 MB, and asking the stream for it one character at a time cost more
// than parsing the bricks. Holds bytes beyond the current line, so nothing else may read the
// stream while it is in use.
class BlocklandLineReader {
public:
    explicit BlocklandLineReader(std::istream& in);

    // One line without its line feed and one trailing carriage return. A line longer than
    // `maxBytes` keeps only its first `maxBytes` and sets `overlong`. False at the end of the
    // stream (with its end-of-file flag set) or when the stream was not good to begin with.
    bool next(std::string& line, bool& overlong, size_t maxBytes);
    // The bytes not yet handed out as lines, or -1 when the stream cannot tell (it cannot seek).
    long long remainingBytes() const;

private:
    // False when the stream has no more bytes.
    bool refill();

    static constexpr size_t blockBytes = 1 << 16;
    std::istream& in;
    std::unique_ptr<char[]> block;
    size_t start = 0;
    size_t end = 0;
};

} // namespace qvl::saves
