// The fuzzers' seed corpora (and whatever they found) as plain regression tests: every file
// goes through the real reader, which must neither crash nor write outside its folder.
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

#include "core/Json.h"
#include "core/ZipFile.h"
#include "online/MasterServer.h"
#include "online/Updater.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

// Takes only files lying directly in the target's folder. A missing folder makes the iterator
// throw, which fails the test.
std::vector<fs::path> corpus(std::string const& target) {
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz" / "corpus" / target))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

TEST(FuzzCorpus, JsonReader) {
    auto files = corpus("json");
    // With no files the loop would check nothing and the test would pass, so an empty corpus
    // counts as a failure.
    EXPECT_FALSE(files.empty());
    for (fs::path const& file : files) {
        JsonValue value;
        std::string error;
        bool ok = parseJson(test::readFile(file), value, error);
        // Success and an error text exclude each other, and one of them must be present.
        EXPECT_NE(ok, !error.empty()) << file;
        if (!ok) {
            // A failed parse must not leave a half-built value behind.
            EXPECT_EQ(value.kind, JsonValue::Null) << file;
        }
    }
}

TEST(FuzzCorpus, ZipReader) {
    auto files = corpus("zip");
    EXPECT_FALSE(files.empty());
    for (fs::path const& file : files) {
        // Each archive gets a fresh folder and unpacks two levels down, in in/out. An entry that
        // climbs one or two levels with ".." still lands in this folder, where the walk below
        // finds it.
        test::TempDir dir;
        std::string error;
        bool ok = extractZipFile(file.string(), (dir / "in/out").string(), error);
        EXPECT_NE(ok, !error.empty()) << file;
        for (auto const& entry : fs::recursive_directory_iterator(dir.path())) {
            std::string relative = fs::relative(entry.path(), dir.path()).string();
            EXPECT_TRUE(relative == "in" || relative.starts_with("in/out")) << file << ": " << relative;
        }
    }
}

// The first byte picks the reader: a request kind from 0 to 19, anything else the staging list.
TEST(FuzzCorpus, MasterServerAnswersAndStagingLists) {
    auto files = corpus("online_answers");
    EXPECT_FALSE(files.empty());
    for (fs::path const& file : files) {
        std::string bytes = test::readFile(file);
        // There is no first byte to pick a reader with.
        if (bytes.empty())
            continue;
        std::string text = bytes.substr(1);
        // The remainder maps every byte to 0 through 20: 5 picks request kind 5, while 20 and 41
        // both pick the staging list.
        unsigned pick = static_cast<unsigned char>(bytes[0]) % 21;
        if (pick == 20) {
            online::StagingList list;
            std::string error;
            EXPECT_NE(online::readStagingList(text, list, error), !error.empty()) << file;
            continue;
        }
        online::MasterServer::Request request;
        request.kind = static_cast<online::MasterResult::Kind>(pick);
        online::MasterResult result;
        // The request and the result must name the same kind before the answer is read.
        result.kind = request.kind;
        online::readMasterAnswer(request, text, result);
        // The same rule as for the other readers, asked the other way round: ok exactly when there
        // is no error text.
        EXPECT_EQ(result.ok, result.error.empty()) << file;
    }
}

} // namespace
} // namespace qvl
