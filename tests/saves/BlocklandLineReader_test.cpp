#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "saves/BlocklandLineReader.h"

namespace qvl::saves {
namespace {

struct Line {
    std::string text;
    bool overlong;
    bool operator==(Line const&) const = default;
};

// Lines as the format defines them, taken one character at a time.
std::vector<Line> expectedLines(std::string const& text, size_t maxBytes) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t feed = text.find('\n', at);
        size_t end = feed == std::string::npos ? text.size() : feed;
        Line line{text.substr(at, std::min(end - at, maxBytes)), end - at > maxBytes};
        if (!line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Lines of every length around the reader's block size and the cap, with and without carriage
// returns (one of them split from its line feed by a block's end), a cut-off last line and empty
// lines: each comes out whole, capped where it must be, and the bytes left always add up.
TEST(BlocklandLineReader, LinesAcrossBlockEndsAsCharacterByCharacter) {
    std::mt19937 random(77);
    size_t const cap = 20000;
    std::string text;
    for (int i = 0; i < 300; i++) {
        size_t length = random() % 5 == 0 ? random() % 90000 : random() % 60;
        for (size_t c = 0; c < length; c++)
            text += static_cast<char>('a' + random() % 26);
        text += random() % 3 == 0 ? "\r\n" : "\n";
    }
    text.resize(65535);
    text += "\r\nlast line without its feed";
    text += std::string(70000, 'x');

    std::istringstream in(text);
    BlocklandLineReader reader(in);
    std::vector<Line> lines;
    Line line;
    size_t consumed = 0;
    while (reader.next(line.text, line.overlong, cap)) {
        lines.push_back(line);
        consumed = std::min(
            text.size(), text.find('\n', consumed) == std::string::npos ? text.size() : text.find('\n', consumed) + 1);
        ASSERT_EQ(reader.remainingBytes(), static_cast<long long>(text.size() - consumed)) << lines.size();
    }
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(reader.next(line.text, line.overlong, cap));
    ASSERT_EQ(lines.size(), expectedLines(text, cap).size());
    EXPECT_TRUE(lines == expectedLines(text, cap));
}

TEST(BlocklandLineReader, EmptyAndFailedStreamsGiveNoLine) {
    std::string line;
    bool overlong = true;
    std::istringstream empty("");
    EXPECT_FALSE(BlocklandLineReader(empty).next(line, overlong, 100));
    std::istringstream failed("text\n");
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(BlocklandLineReader(failed).next(line, overlong, 100));
    std::istringstream one("\n");
    BlocklandLineReader reader(one);
    EXPECT_TRUE(reader.next(line, overlong, 100));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(overlong);
    EXPECT_FALSE(reader.next(line, overlong, 100));
}

} // namespace
} // namespace qvl::saves
