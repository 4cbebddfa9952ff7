// The file server request fuzzer's seed corpus (and whatever it found) as a plain regression
// test: every file is sent to the fuzzer's file server and answered with the bytes its row names.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/FileServerRequestWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

namespace fs = std::filesystem;

TEST(FileServerRequestCorpus, EveryFileGetsItsAnswer) {
    auto record = [](uint16_t id, char mode, std::string const& bytes) {
        std::string head{char(id & 0xff), char(id >> 8), mode};
        uint32_t length = uint32_t(bytes.size());
        for (int shift = 0; shift < 32; shift += 8)
            head += char((length >> shift) & 0xff);
        return head + bytes;
    };
    std::string const ten = record(0, 1, "0123456789");
    // The answer, or for the compressed file only its first three bytes (id and mode).
    std::map<std::string, std::string> const expected = {
        {"worked", ten + record(2, 0, "")},
        {"compressed", std::string("\x01\x00\x02", 3)},
        {"repeated", ten + record(0, 0, "") + record(0, 0, "")},
        {"beyond_offers", record(65535, 0, "")},
        {"nothing_asked", ""},
        {"too_many_ids", ""},
        {"ids_cut", ""},
        {"wrong_magic", ""},
        {"unknown_token", ""},
        {"short_head", ""},
    };
    test::TempDir folder;
    test::ScopedCurrentPath cwd(folder.path());
    test::LogCapture quiet;
    fuzz::FileServerRequestWorld world;
    ASSERT_TRUE(world.started());
    size_t files = 0;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz/corpus/file_server_request")) {
        std::string name = entry.path().filename().string();
        std::string bytes = test::readFile(entry.path());
        auto row = expected.find(name);
        ASSERT_NE(row, expected.end()) << name << " needs its answer in the table";
        std::string answer = world.apply(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
        if (name == "compressed")
            answer.resize(std::min<size_t>(answer.size(), 3));
        EXPECT_EQ(answer, row->second) << name;
        files++;
    }
    EXPECT_EQ(files, expected.size());
}

} // namespace
} // namespace qvl::content
