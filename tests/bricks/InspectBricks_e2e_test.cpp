// qvl-inspect blb and catalog, run as the real tool on good and bad input.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;
using test::runProcess;

// Writes small brick files into a temporary folder and runs the tool on each, checking the exit
// status and a passage of the output.
TEST(InspectTool, Blb) {
    test::TempDir dir;
    // One face of four corners under TOP; the tool reports it as two triangles, hence "vertices 6"
    // and "top=6" below.
    std::string const quad =
        "TEX:TOP\nPOSITION:\n-1 -1 0.5\n-1 1 0.5\n1 1 0.5\n1 -1 0.5\nUV COORDS:\n0 1\n0 0\n1 0\n1 1\n"
        "NORMALS:\n0 0 1\n0 0 1\n0 0 1\n0 0 1\n";
    // The header gives width, length, height, while the tool prints width, height, length. One of
    // the four cells is "-", which gives "bits=4 empty=1", and the single 2 2 1 collision box
    // comes out as half extents 1, 0.2, 1.
    test::writeFile(dir / "plate.blb", "2 2 1\nSPECIAL\nb-\nbb\n1\n0 0 0\n2 2 1\nquads\n1\n" + quad);
    // CRLF line ends must read like plain ones. The unequal sizes show a swapped axis: 4 2 3 has
    // to print as width 4, height 3, length 2.
    test::writeFile(dir / "box.blb", "4 2 3\r\nBRICK\r\n");
    test::writeFile(dir / "faceless.blb", "2 2 1\nSPECIALBRICK\n");
    // A zero width is refused with the same message and status as a file that does not exist.
    test::writeFile(dir / "bad.blb", "0 2 1\nBRICK\n");
    struct Case {
        std::string file;
        int status;
        std::string output;
    } const cases[] = {
        {"plate.blb", 0,
         "kind SPECIAL\nsize width=2 height=1 length=2\nvertices 6\nfaces top=6 bottom=0 side=0 ramp=0 print=0\n"
         "print no\ntranslucent no\noccupancy bits=4 empty=1\ncollision box half=1,0.2,1\n"},
        {"box.blb", 0, "kind BRICK\nsize width=4 height=3 length=2\n"},
        {"faceless.blb", 1, "error: faceless.blb has no faces\n"},
        {"bad.blb", 1, "error: Invalid brick type file bad.blb\n"},
        {"missing.blb", 1, "error: Invalid brick type file missing.blb\n"},
    };
    for (Case const& c : cases) {
        // Run inside the folder with a bare file name, because the expected error messages repeat
        // the name as it was given.
        auto result = runProcess(QVL_INSPECT, {"blb", c.file}, dir.path());
        EXPECT_EQ(result.exitStatus, c.status) << c.file << "\n" << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << c.file << "\n" << result.output;
    }
    // Leaving out the file name gives status 2, apart from the 1 of a file that can't be used.
    EXPECT_EQ(runProcess(QVL_INSPECT, {"blb"}, dir.path()).exitStatus, 2);
}

// Real files may be accepted or refused, so both 0 and 1 pass; what matters is that no signal
// ended the tool.
TEST(InspectTool, BlbRealFilesNeverCrash) {
    QVL_REQUIRE_TESTDATA();
    for (auto const& entry : fs::recursive_directory_iterator(test::testdataDir() / "blb")) {
        // The comparison is exact, so a file ending in ".BLB" is passed over.
        if (entry.path().extension() != ".blb")
            continue;
        auto result = runProcess(QVL_INSPECT, {"blb", entry.path().string()}, test::testdataDir());
        EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << entry.path() << "\n" << result.output;
        EXPECT_EQ(result.signal, 0) << entry.path();
    }
}

// The shipped catalogue loads without an error and holds the vehicle parts with their parts.
TEST(InspectTool, ShippedCatalogueHasTheVehicleParts) {
    auto result = runProcess(QVL_INSPECT, {"catalog", "Assets/brick/types", "Add-ons"}, test::sourceDir() / "game");
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // Looks for the word anywhere in the output, so even a brick name containing "error" in lower
    // case would fail this.
    EXPECT_EQ(result.output.find("error"), std::string::npos) << result.output;
    struct Part {
        char const* start; // the line's beginning after "special N "
        char const* part;
    } const parts[] = {
        {"name=\"Small Wheel\" category=\"Special\" subcategory=\"Vehicles\" size=2x5x1", "vehiclePart=1"},
        {"name=\"Large Wheel\" category=\"Special\" subcategory=\"Vehicles\" size=4x10x2", "vehiclePart=1"},
        {"name=\"Steering Wheel\"", "vehiclePart=2"},
        {"name=\"Seat\"", "vehiclePart=3"},
    };
    for (Part const& part : parts) {
        size_t at = result.output.find(part.start);
        ASSERT_NE(at, std::string::npos) << part.start << "\n" << result.output;
        // Cuts out the rest of this one line, so that a vehiclePart value of another brick can't
        // satisfy the check. Without a line end, the cut runs to the end of the output.
        std::string line = result.output.substr(at, result.output.find('\n', at) - at);
        EXPECT_NE(line.find(part.part), std::string::npos) << line;
    }
}

// Every shipped special brick the selector lists is filed under a category of its own kind, none
// under "Other", and each keeps the name saves know it by.
TEST(InspectTool, ShippedSpecialBricksHaveTheirCategories) {
    // An assertion rather than an expectation: counts taken from a failed run would mean nothing.
    auto result = runProcess(QVL_INSPECT, {"catalog", "Assets/brick/types", "Add-ons"}, test::sourceDir() / "game");
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    std::map<std::string, int> counts;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // rfind from position 0 matches only at the line's beginning, and the blank after
        // "special" keeps out the closing "specials N" total.
        if (line.rfind("special ", 0) != 0 || line.find(" selector=yes") == std::string::npos)
            continue;
        // 11 is the length of the searched text, blank and quote included. The leading blank keeps
        // "subcategory" from matching. Each listed line must have the field, as the search result
        // is not checked.
        size_t const start = line.find(" category=\"") + 11;
        std::string const category = line.substr(start, line.find('"', start) - start);
        EXPECT_NE(category, "Other") << line;
        counts[category]++;
    }
    // The maps must be equal, so shipping, removing or refiling a listed special brick means
    // changing these numbers, and a new category needs its own entry. They add up to 86.
    std::map<std::string, int> const expected = {{"Arches", 5}, {"Prints", 7},   {"Ramps", 49},
                                                 {"Rounds", 8}, {"Special", 12}, {"Wedges", 5}};
    EXPECT_EQ(counts, expected);
    for (char const* known : {"name=\"45° Ramp 1x\" category=\"Ramps\"", "name=\"1x1 Round\" category=\"Rounds\"",
                              "name=\"Vehicle Spawn\" category=\"Special\" subcategory=\"Vehicles\""})
        EXPECT_NE(result.output.find(known), std::string::npos) << known;
}

// Runs on a copy of the test catalogue, so that anything the tool wrote would land in the
// temporary folder and be noticed there.
TEST(InspectTool, Catalog) {
    test::TempDir dir;
    fs::copy(test::ourDataDir() / "bricks" / "catalog", dir.path(), fs::copy_options::recursive);
    auto result = runProcess(QVL_INSPECT, {"catalog", "Assets/brick/types", "Add-ons"}, dir.path());
    // The catalogue holds a bad file, reported as an error line below, yet the status stays 0: one
    // unusable brick does not fail the whole load.
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The folder it looks at stays as it was: no digest for the add-on that has none.
    EXPECT_EQ(result.output.find("Wrote "), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(dir / "Add-ons/Brick_Pack/bricks.txt"));
    // Each entry is a passage to find, not the whole output. The "Loaded" line stops before the
    // time, which differs between runs. Numbering starts at 0, so special 10 is the last of 11.
    for (std::string const& line : {
             std::string("Loaded 6 basic and 11 special brick types in "),
             std::string("error: Invalid brick type file Assets/brick/types/bad.blb\n"),
             std::string("basic 0 name=\"Plain 1x1\" size=1x3x1 icon=\"\"\n"),
             std::string("special 1 name=\"Slope\" category=\"Alpha\" subcategory=\"\" size=1x3x2 "
                         "blb=\"Add-ons/Brick_Pack/ramp.blb\" icon=\"\" selector=yes vehiclePart=0 spawn=no "
                         "vertices=12 print=no collision=hull points=12\n"),
             std::string("special 10 name=\"Pack Base\" category=\"Vehicle\" subcategory=\"Wheels\""),
             std::string("basics 6\nspecials 11\n"),
         })
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;

    // A missing types folder, unlike a bad file in it, fails the run with status 1. It is not the
    // 2 of a missing argument, so the add-ons folder may be left out.
    auto missing = runProcess(QVL_INSPECT, {"catalog", "nowhere"}, dir.path());
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.output.find("error: Brick types folder nowhere not found"), std::string::npos) << missing.output;
}

} // namespace
} // namespace qvl
