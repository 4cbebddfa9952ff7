// qvl-inspect save and bls, run as the real tool on our fixtures and on real Blockland saves.
#include <filesystem>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;
using test::runProcess;

TEST(InspectTool, Save) {
    fs::path saves = test::ourDataDir() / "saves";
    struct Case {
        std::string file;
        int status;
        std::vector<std::string> lines;
    } const cases[] = {
        {"mixed_v6.qvl",
         0,
         {"version 6\n", "name \"Mixed\"\n", "picture 4 bytes\n", "brick count 2\n", "bricks read 1\n",
          "skipped missing type 1\n", "missing type \"2x2 Round\"\n", "complete yes\n",
          "brick pos=3,2,-4 size=2x3x4 angle=1 type=0 color=200,100,50,255 material=4 colliding=1 print=0 name=\"door\"\n"}},
        {"version1.qvl", 0, {"version 1\n", "complete yes\n"}},
        {"truncated_v6.qvl", 1, {"complete no\n", "error: truncated_v6.qvl ended early\n"}},
        {"magic_high.qvl", 1, {"error: magic_high.qvl is not a Quorvale binary save\n"}},
        {"missing.qvl", 1, {"error: could not open missing.qvl\n"}},
    };
    for (Case const& c : cases) {
        // No catalogue in the test folder: the special type is missing.
        auto result = runProcess(QVL_INSPECT, {"save", c.file, "--bricks", "--types", "none"}, saves);
        EXPECT_EQ(result.exitStatus, c.status) << c.file << "\n" << result.output;
        for (std::string const& line : c.lines)
            EXPECT_NE(result.output.find(line), std::string::npos) << c.file << ": " << line << "\n" << result.output;
    }
    EXPECT_EQ(runProcess(QVL_INSPECT, {"save"}, saves).exitStatus, 2);
}

TEST(InspectTool, Bls) {
    QVL_REQUIRE_TESTDATA();
    fs::path types = test::sourceDir() / "game" / "Assets" / "brick" / "types";
    fs::path folder = test::testdataDir() / "bls" / "BlocklandImporter";
    auto house = runProcess(QVL_INSPECT, {"bls", "House.bls", "--types", types.string(), "--bricks"}, folder);
    EXPECT_EQ(house.exitStatus, 0) << house.output;
    EXPECT_NE(house.output.find("skipped invalid 0\n"), std::string::npos) << house.output;
    EXPECT_NE(house.output.find("unknown type bricks "), std::string::npos) << house.output;
    EXPECT_NE(house.output.find("brick pos="), std::string::npos) << house.output;
    // From outside the game folder the tool finds the catalogue of the game folder it was built
    // beside, and reads every brick; a folder named that is not there is said to be missing.
    auto beside = runProcess(QVL_INSPECT, {"bls", "House.bls"}, folder);
    EXPECT_NE(beside.output.find("bricks read 150\nskipped invalid 0\nunknown type bricks 0\n"), std::string::npos)
        << beside.output;
    auto missing = runProcess(QVL_INSPECT, {"bls", "House.bls", "--types", "no-such-folder"}, folder);
    EXPECT_EQ(missing.output.rfind("types none (no folder no-such-folder; run in the game folder or name one with "
                                   "--types DIR, or bricks of its types are not read)\n",
                                   0),
              0u)
        << missing.output;
    auto empty = runProcess(
        QVL_INSPECT,
        {"bls", (test::testdataDir() / "bls" / "megadump" / "Gamemode_Crumbling_Arena" / "save.bls").string()}, folder);
    EXPECT_EQ(empty.exitStatus, 1);
    EXPECT_NE(empty.output.find("ended before its color palette did"), std::string::npos) << empty.output;
}

} // namespace
} // namespace qvl
