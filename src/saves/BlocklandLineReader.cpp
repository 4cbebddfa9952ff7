/*
 * Cuts lines out of a block of bytes taken straight from the stream's buffer: start to end is the
 * part not yet consumed, and next refills only when it is empty, so a line may span blocks.
 */
#include "saves/BlocklandLineReader.h"

#include <algorithm>
#include <cstring>

namespace qvl::saves {

BlocklandLineReader::BlocklandLineReader(std::istream& in) : in(in), block(new char[blockBytes]) {}

bool BlocklandLineReader::refill() {
    std::streambuf* buffer = in.rdbuf();
    start = 0;
    end = buffer ? static_cast<size_t>(buffer->sgetn(block.get(), static_cast<std::streamsize>(blockBytes))) : 0;
    // sgetn bypasses the istream and sets no flags, so the end is marked here.
    if (end == 0)
        in.setstate(std::ios::eofbit);
    return end > 0;
}

bool BlocklandLineReader::next(std::string& line, bool& overlong, size_t maxBytes) {
    line.clear();
    overlong = false;
    if (start == end && !in.good())
        return false;
    bool any = false;
    while (true) {
        if (start == end && !refill()) {
            if (!any)
                return false;
            // What was gathered is a last line without a line feed.
            break;
        }
        any = true;
        char const* from = block.get() + start;
        size_t available = end - start;
        auto const* feed = static_cast<char const*>(std::memchr(from, '\n', available));
        size_t length = feed ? static_cast<size_t>(feed - from) : available;
        // line never exceeds maxBytes, so this cannot wrap; at the cap it gives 0 while the loop
        // still consumes through the line feed.
        size_t kept = std::min(length, maxBytes - line.size());
        line.append(from, kept);
        if (kept < length)
            overlong = true;
        start += feed ? length + 1 : length;
        if (feed)
            break;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

long long BlocklandLineReader::remainingBytes() const {
    std::streambuf* buffer = in.rdbuf();
    if (!buffer)
        return -1;
    std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1))
        return -1;
    std::streampos last = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    buffer->pubseekpos(here, std::ios::in);
    if (last == std::streampos(-1) || last < here)
        return -1;
    // The stream stands past the block: with 65536 of 70000 bytes read and 100 consumed, 4464 +
    // 65436 = 69900.
    return static_cast<long long>(last - here) + static_cast<long long>(end - start);
}

} // namespace qvl::saves
