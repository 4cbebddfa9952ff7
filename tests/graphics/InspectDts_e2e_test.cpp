// qvl-inspect dts, run as the real tool on real, damaged and foreign files.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

using test::runProcess;

TEST(InspectDts, RealAndRefusedShapes) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir dir;
    auto shapes = test::testdataDir() / "dts" / "megadump";
    std::string broom = test::readFile(shapes / "Gamemode_Rising_Lava/res/shapes/pushbroom.dts");
    // Keeps the start of the file, so the header is intact but describes data beyond the new end.
    test::writeFile(dir / "cut.dts", broom.substr(0, broom.size() / 2));
    std::string lying = broom;
    // In little-endian order these bytes are 0x7fffffff, or 2147483647, the number the message
    // must quote. Four bytes replace four, so everything after them keeps its position.
    lying.replace(16, 4, "\xff\xff\xff\x7f"); // the node count
    test::writeFile(dir / "lying.dts", lying);
    // The version 110 expected below is the character code of the leading n, read as if it were
    // the version byte.
    test::writeFile(dir / "text.dts", "not a shape at all");
    struct Case {
        std::string file;
        int status;
        std::vector<std::string> lines;
    } const cases[] = {
        {(shapes / "Gamemode_Rising_Lava/res/shapes/pushbroom.dts").string(),
         0,
         {"version 24\nmeshes 5\n", "mesh 4 name=\"Collision\"", "collision yes\n", "nodes 5\n", "materials 4\n",
          "material 0 name=\"black75\" texture=\"black75.png\"\n", "sequences 2\n",
          "sequence 1 name=\"ready\" start=7 end=8 ", "animation none\n"}},
        {(shapes / "Weapon_Melee_Extended/PIPE_WRENCH.dts").string(),
         0,
         {"version 24\nmeshes 3\n", "bones=2\n", "collision no\n", "sequence 1 name=\"fire\" start=8 end=18 ",
          "animation name=\"DtsSequences\" duration=19 "}},
        {(dir / "cut.dts").string(), 1, {"has a DTS header that points outside of the file", "was refused\n"}},
        {(dir / "lying.dts").string(), 1, {"a nonsense number of nodes (2147483647)", "was refused\n"}},
        {(dir / "text.dts").string(), 1, {"is a version 110 DTS shape, only version 24 can be read"}},
        {(dir / "missing.dts").string(), 1, {"Could not open DTS file"}},
    };
    for (Case const& c : cases) {
        auto result = runProcess(QVL_INSPECT, {"dts", c.file}, dir.path());
        EXPECT_EQ(result.exitStatus, c.status) << c.file << "\n" << result.output;
        // Searches for substrings, so the order of the output and any extra lines are not checked.
        // A trailing newline in an entry pins the end of the value: "nodes 5" followed by a
        // newline does not match "nodes 50".
        for (std::string const& line : c.lines)
            EXPECT_NE(result.output.find(line), std::string::npos) << c.file << ": " << line << "\n" << result.output;
    }
    // A missing file argument is a usage error with status 2, distinct from the 1 for a shape that
    // cannot be read.
    EXPECT_EQ(runProcess(QVL_INSPECT, {"dts"}, dir.path()).exitStatus, 2);
}

} // namespace
} // namespace qvl
