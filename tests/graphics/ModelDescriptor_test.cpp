// The model descriptor: one table of lines with what each does and says, then the messages of
// whole loads (server constructor, no display).
#include "graphics/ModelDescriptor.h"

#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "ModelTestSupport.h"
#include "graphics/Model.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::LogCapture;

// One descriptor line, the side it is read on and the outcome. The same line can appear for both
// sides, because some keys are read on the client only and then give neither effect nor error on
// the server.
struct LineCase {
    char const* line;
    bool serverSide;
    char const* error; // the one error expected, "" for none
    // Looks at the descriptor after the line was applied; null when only the errors matter.
    std::function<void(ModelDescriptor const&)> check;
};

TEST(ModelDescriptor, LinesTakeEffectOrReportTheirProblem) {
    // Builds a check for one flag value. The number is captured by copy because the returned
    // function is called long after this one has ended.
    auto flags = [](unsigned expected) {
        return [expected](ModelDescriptor const& d) { EXPECT_EQ(d.flags, expected); };
    };
    // A line splits at its first tab, so a later tab stays in the value, as in "red.txt\tmore".
    // Flag names must match in case, but "true" need not, and another value such as "yes" sets
    // nothing and logs nothing. File names are joined to the descriptor's folder and keep a
    // trailing carriage return, while hide and fixedcolor names are trimmed and put in lower case.
    // A decal area is refused when its corners share a coordinate: 0 0 0 1 has no width and 0 1 1
    // 1 has no height. 1e999 is refused because it overflows a float.
    LineCase const cases[] = {
        {"", false, "", flags(0)},
        {"# Triangulate\ttrue", false, "", flags(0)},
        {"no tab here", false, "Malformed model import text file: no tab here", flags(0)},
        {"Triangulate\tTRUE", false, "", flags(0x8)},
        {"Triangulate\tyes", false, "", flags(0)},
        {"triangulate\ttrue", false, "Invalid process flag: triangulate", flags(0)},
        {"GenBoundingBoxes\ttrue", true, "", flags(0x80000000)},
        {"unknown key\tvalue", true, "Invalid process flag: unknown key", flags(0)},
        {"file\tbox.gltf\r", false, "", [](ModelDescriptor const& d) { EXPECT_EQ(d.file, "Assets/m/box.gltf\r"); }},
        {"file\tsub/box.gltf", true, "", [](ModelDescriptor const& d) { EXPECT_EQ(d.file, "Assets/m/sub/box.gltf"); }},
        {"hide\tHead \t\r", false, "",
         [](ModelDescriptor const& d) { EXPECT_EQ(d.hideNames, std::set<std::string>{"head"}); }},
        {"fixedcolor\tTorso\r", true, "",
         [](ModelDescriptor const& d) { EXPECT_EQ(d.fixedColorNames, std::set<std::string>{"torso"}); }},
        {"singlematerial\tAssets/x/material.txt", false, "",
         [](ModelDescriptor const& d) { EXPECT_EQ(d.singleMaterial, "Assets/x/material.txt"); }},
        {"singlematerial\tAssets/x/material.txt", true, "",
         [](ModelDescriptor const& d) { EXPECT_EQ(d.singleMaterial, ""); }},
        {"material\tRed\tred.txt\tmore", false, "",
         [](ModelDescriptor const& d) { EXPECT_EQ(d.materialOverrides.at("Red"), "red.txt\tmore"); }},
        {"material\tRed", false, "material line needs 2 arguments",
         [](ModelDescriptor const& d) { EXPECT_TRUE(d.materialOverrides.empty()); }},
        {"material\tRed", true, "", nullptr},
        {"decalarea\tFace 0 0.25 1 0.75", false, "",
         [](ModelDescriptor const& d) { EXPECT_EQ(d.decalAreas.at("face"), glm::vec4(0, 0.25f, 1, 0.75f)); }},
        {"decalarea\tface 0 0 0 1", false,
         "decalarea line needs a mesh name and two corners that aren't in line: face 0 0 0 1", nullptr},
        {"decalarea\tface 0 1 1 1", false,
         "decalarea line needs a mesh name and two corners that aren't in line: face 0 1 1 1", nullptr},
        {"decalarea\tface 0 0 1", false,
         "decalarea line needs a mesh name and two corners that aren't in line: face 0 0 1", nullptr},
        {"decalarea\tface 0 0 1e999 1", false,
         "decalarea line needs a mesh name and two corners that aren't in line: face 0 0 1e999 1", nullptr},
        {"decalarea\tface 0 0 0 1", true, "", nullptr},
    };
    for (LineCase const& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.serverSide ? " (server)" : " (client)"));
        // A new log and a new descriptor for each case keep flags, names and messages from
        // carrying over into the next one.
        LogCapture log;
        ModelDescriptor descriptor("Assets/m/model.txt", c.serverSide);
        // The second argument is the handler for attach lines; these cases have none, so null is
        // passed.
        descriptor.applyLine(c.line, nullptr);
        std::vector<std::string> expected;
        if (*c.error)
            expected.push_back(c.error);
        // The whole list is compared, so a case that expects no error also fails on an unexpected
        // message.
        EXPECT_EQ(log.errors(), expected);
        if (c.check)
            c.check(descriptor);
    }
}

// The last file line and the last decal area win, but the first material for a name stays. Flags
// are combined as bits, so a repeated Triangulate gives 0x8 again, where adding would give 0x10.
// None of these repeats is reported.
TEST(ModelDescriptor, RepeatedLinesFollowTheirOwnRules) {
    LogCapture log;
    ModelDescriptor descriptor("Assets/m/model.txt", false);
    std::istringstream text("file\ta.gltf\nfile\tb.gltf\nTriangulate\ttrue\nTriangulate\ttrue\n"
                            "material\tRed\tfirst.txt\nmaterial\tRed\tsecond.txt\n"
                            "decalarea\tface 0 0 1 1\ndecalarea\tface 0 0 0.5 0.5\n");
    descriptor.read(text, nullptr);
    EXPECT_EQ(descriptor.file, "Assets/m/b.gltf");
    EXPECT_EQ(descriptor.flags, 0x8u);
    EXPECT_EQ(descriptor.materialOverrides.at("Red"), "first.txt");
    EXPECT_EQ(descriptor.decalAreas.at("face"), glm::vec4(0, 0, 0.5f, 0.5f));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST(ModelDescriptor, AttachLinesGoToTheModelBeforeProcessFlags) {
    std::vector<std::string> taken;
    // Stands in for the model's own handler. True means the line was taken and the descriptor
    // leaves it alone; false hands it back to be read as a descriptor key or process flag, which
    // is how Triangulate still sets 0x8. Without this first look, "attach" would be treated as a
    // flag name.
    auto attach = [&](std::string const& key, std::string const& value) {
        if (key.rfind("attach", 0) != 0)
            return false;
        taken.push_back(key + "=" + value);
        return true;
    };
    ModelDescriptor descriptor("m.txt", true);
    std::istringstream text("attach\tHand\nattachscale\t2\nTriangulate\ttrue\n");
    descriptor.read(text, attach);
    EXPECT_EQ(taken, (std::vector<std::string>{"attach=Hand", "attachscale=2"}));
    EXPECT_EQ(descriptor.flags, 0x8u);
}

TEST(ModelDescriptor, ProcessMapHasAssimpsFlags) {
    // The combined value below has 31 bits set, as many as there are names. With one bit to a
    // name, no two names can share a bit, and a duplicate or a lost entry would show up in one of
    // the two checks.
    EXPECT_EQ(aiProcessMap.size(), 31u);
    unsigned all = 0;
    for (auto const& [name, flag] : aiProcessMap)
        all |= flag;
    EXPECT_EQ(all, 0xFFFFBFFFu) << "every bit but 0x4000";
}

TEST(ModelDescriptor, DtsPathStandsForItsOwnDescriptor) {
    // Only the part after the last slash is kept, with its case unchanged, since a file line is
    // resolved against the descriptor's own folder.
    EXPECT_EQ(ModelDescriptor::fileOnlyDescriptorText("Add-ons/Item_X/shapes/Broom.DTS"), "file\tBroom.DTS");
}

// Whole loads on the server: what each descriptor says and whether the model loads.
struct LoadCase {
    char const* name;
    char const* descriptor; // written to Assets/m/model.txt; null: no file at all
    // In the order they are logged. The bad-lines case shows that this is the order of the lines
    // in the file, and that such errors do not stop the load.
    std::vector<std::string> errors;
    bool loaded;
};

TEST(ModelDescriptor, LoadMessagesOnTheServer) {
    QVL_REQUIRE_TESTDATA();
    test::GameFolder game;
    // The box's files are copied once and shared by all cases; only model.txt changes between
    // them.
    test::copyModelFolder("gltf/Box", game / "Assets/m");
    LoadCase const cases[] = {
        {"missing descriptor", nullptr, {"Could not open file Assets/m/model.txt"}, false},
        {"no file line", "Triangulate\ttrue\n", {"No 'file' line specified to point to the actual model file!"}, false},
        {"only a file line", "file\tBox.gltf\n", {}, true},
        {"bad lines do not stop loading",
         "file\tBox.gltf\nno tab\nfoo\tbar\nattachoffset\t1 2\nattachrotation\ta b c\nattachscale\t-1\n",
         {"Malformed model import text file: no tab", "Invalid process flag: foo",
          "attachoffset line needs three numbers: 1 2", "attachrotation line needs three angles in degrees: a b c",
          "attachscale line needs one number above zero: -1"},
         true},
        {"client-only lines are skipped silently", "file\tBox.gltf\nmaterial\tRed\ndecalarea\tx\n", {}, true},
        {"hide names that no mesh has are not reported on the server", "file\tBox.gltf\nhide\tnothing\n", {}, true},
        {"a carriage return stays in the file name",
         "file\tBox.gltf\r\n",
         {"Problem loaded model file Assets/m/Box.gltf\r"},
         false},
    };
    for (LoadCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the descriptor of the case before, so that a case with a null one really finds no
        // file wherever it stands in the table. Removing a file that is not there is no error.
        std::filesystem::remove(game / "Assets/m/model.txt");
        if (c.descriptor)
            test::writeFile(game / "Assets/m/model.txt", c.descriptor);
        // The capture has to exist before the model, because the constructor does the whole load
        // and logs along the way.
        LogCapture log;
        Model model("Assets/m/model.txt", true, glm::vec3(1.0f));
        EXPECT_EQ(model.loaded, c.loaded);
        // A copy, so that one trailing message can be taken off. That happens only when the load
        // failed, the first error starts with "Problem loaded" and there is exactly one more error
        // than expected; two extra messages still fail the case.
        std::vector<std::string> errors = log.errors();
        // The importer's own text follows a failed import; only ours is compared.
        if (!c.loaded && errors.size() == c.errors.size() + 1 && errors[0].rfind("Problem loaded", 0) == 0)
            errors.pop_back();
        EXPECT_EQ(errors, c.errors) << log.dump();
    }
}

TEST(ModelDescriptor, FlagsReachTheImporterAsWritten) {
    QVL_REQUIRE_TESTDATA();
    test::GameFolder game;
    test::copyModelFolder("gltf/Box", game / "Assets/m");
    test::writeFile(game / "Assets/m/plain.txt", "file\tBox.gltf\n");
    test::writeFile(game / "Assets/m/flags.txt",
                    "file\tBox.gltf\nTriangulate\ttrue\nFlipUVs\tTrue\nTriangulate\ttrue\n");
    LogCapture log;
    Model plain("Assets/m/plain.txt", true, glm::vec3(1.0f));
    Model flagged("Assets/m/flags.txt", true, glm::vec3(1.0f));
    // No flags are added when the descriptor names none.
    EXPECT_TRUE(log.has("Loading model Assets/m/plain.txt with flags 0"));
    // The log shows the flags in decimal: 0x8 | 0x800000 is 8388616. The second Triangulate line
    // does not change the sum, and "True" counts like "true".
    EXPECT_TRUE(log.has("Loading model Assets/m/flags.txt with flags " + std::to_string(0x8 | 0x800000)));
}

// This constructor is for the server only. Called with false it logs one error and leaves the
// model without meshes and not loaded, so callers have to check loaded, as no exception is
// expected here.
TEST(ModelDescriptor, ServerConstructorCalledWithFalseLeavesAnEmptyRecord) {
    LogCapture log;
    Model model("Assets/cube/cube.txt", false, glm::vec3(1.0f));
    EXPECT_FALSE(model.loaded);
    EXPECT_TRUE(model.meshes.empty());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Server-side constructor called from client possibly?"});
}

} // namespace
} // namespace qvl::graphics
