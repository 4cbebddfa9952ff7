// qvl-inspect json and zip, run as the real tool on good and bad files.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

using test::runProcess;
using test::TempDir;
using test::writeFile;

// The tool's exit status tells the outcomes apart: 0 for a file that parses, 1 for one that is
// malformed or can't be opened, 2 when the file argument is left out.
TEST(InspectTool, Json) {
    TempDir dir;
    // The six values are the outer object, the array, 1, 2, the inner object and null. Depth
    // counts containers only, object in array in object making 3, and members counts just the top
    // object's own, so "b" is not in it.
    writeFile(dir / "good.json", "{\"a\": [1, 2, {\"b\": null}]}");
    writeFile(dir / "bad.json", "[1 2]");
    struct Case {
        std::string file;
        int status;
        std::string output;
    } const cases[] = {
        {"good.json", 0, "top object\nmembers 1\nvalues 6\ndepth 3\n"},
        {"bad.json", 1, "error: Expected , or ] at character 3\n"},
        {"missing.json", 1, "error: could not open"},
    };
    for (Case const& c : cases) {
        auto result = runProcess(QVL_INSPECT, {"json", (dir / c.file).string()}, dir.path());
        EXPECT_EQ(result.exitStatus, c.status) << c.file << "\n" << result.output;
        // Only a part of the output has to match, which leaves the text after "could not open"
        // free.
        EXPECT_NE(result.output.find(c.output), std::string::npos) << c.file << "\n" << result.output;
    }
    EXPECT_EQ(runProcess(QVL_INSPECT, {"json"}, dir.path()).exitStatus, 2);
}

TEST(InspectTool, Zip) {
    QVL_REQUIRE_TESTDATA();
    TempDir dir;
    auto zips = test::testdataDir() / "zip" / "made";
    auto good =
        runProcess(QVL_INSPECT, {"zip", (zips / "mixed_root.zip").string(), (dir / "good").string()}, dir.path());
    EXPECT_EQ(good.exitStatus, 0) << good.output;
    EXPECT_NE(good.output.find("server.cs\n"), std::string::npos) << good.output;
    EXPECT_NE(good.output.find("extracted into"), std::string::npos) << good.output;
    EXPECT_EQ(test::readFile(dir / "good/bricks/blb/2x2.blb"), "2 2 3\nBRICK\n");

    auto bad = runProcess(QVL_INSPECT, {"zip", (zips / "bad_crc.zip").string(), (dir / "bad").string()}, dir.path());
    EXPECT_EQ(bad.exitStatus, 1) << bad.output;
    EXPECT_NE(bad.output.find("error: Brick_Sample/bricks/long.txt doesn't match its checksum"), std::string::npos)
        << bad.output;
    // A checksum failure must leave no target folder behind, not even a partly filled one.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad"));
}

} // namespace
} // namespace qvl
