// The datablock extractor of the brick-script stage on its own: what it takes out of a text, what
// it skips, what it keeps of each datablock, and its fuzzer's seeds.
#include <filesystem>
#include <gtest/gtest.h>

#include "bricks/BrickScriptReader.h"
#include "bricks/CatalogueLog.h"
#include "support/TestSupport.h"

namespace qvl::bricks {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(BrickScriptReader& reader, std::string const& raw) {
    std::vector<std::string> names;
    for (BrickDatablock const& datablock : reader.parseDatablocks(stripScriptComments(raw)))
        names.push_back(datablock.name + "=" + BrickScriptReader::getField(datablock, "uiname"));
    return names;
}

TEST(BrickScriptReader, WhichDatablocksAreRead) {
    struct Case {
        char const* text;
        std::vector<std::string> names;
    } const cases[] = {
        {"datablock fxDTSBrickData ( A ) { uiName = \"a\"; };", {"a=a"}},
        // A delimiter missing after a keyword ends the scan: none can follow a later one either.
        {"datablock fxDTSBrickData(A) { uiName = \"a\";", {}},
        {"datablock datablock datablock fxDTSBrickData(A) { uiName = \"a\"; }", {"a=a"}},
        {"datablock fxDTSBrickData(A) { uiName = \"a\"; }\ndatablock fxDTSBrickData(B) { uiName = \"b\";", {"a=a"}},
        // Delimiters out of order skip this keyword only.
        {"datablock fxDTSBrickData }{ )(\ndatablock fxDTSBrickData(B) { uiName = \"b\"; };", {"b=b"}},
        // Another class, or the class name running on into more letters.
        {"datablock AudioProfile(S) { uiName = \"s\"; };\ndatablock fxDTSBrickDatablock(T) { uiName = \"t\"; };", {}},
        {"datablock fxDTSBrickData fxDTSBrickData(A) { uiName = \"a\"; };", {}},
        // The keyword inside a quoted value is seen like any other.
        {"datablock fxDTSBrickData(A) { uiName = \"datablock fxDTSBrickData(B) {\"; };",
         {"a=datablock fxDTSBrickData(B) {"}},
        // Comments are cut first, also inside quotes: the value's closing quote goes with them.
        {"// datablock fxDTSBrickData(C) { uiName = \"c\"; };\ndatablock fxDTSBrickData(D)\n{\n uiName = \"d//x\";\n};",
         {"d="}},
    };
    for (Case const& c : cases) {
        BrickTypeScan scan;
        BrickScriptReader reader(scan);
        EXPECT_EQ(namesIn(reader, c.text), c.names) << c.text;
    }
}

// Only the keys the catalogue reads are kept, values up to a bound; a child shares its parent's
// values instead of copying them, so many one-line children of one parent stay cheap.
TEST(BrickScriptReader, KeptFieldsAndInheritance) {
    BrickTypeScan scan;
    BrickScriptReader reader(scan);
    std::string const longest(maxDatablockValueBytes, 'L');
    std::vector<BrickDatablock> found = reader.parseDatablocks(stripScriptComments(
        "datablock fxDTSBrickData(Parent)\n{\n uiName = \"" + longest + "\";\n category = \"" + longest +
        "x\";\n BrickFile = \"./p.blb\";\n colorShiftColor = \"1 1 1 1\";\n};\n"
        "datablock fxDTSBrickData(Child : PARENT) { };\n"
        "datablock fxDTSBrickData(Grandchild:child)\n{\n uiName = \"G\";\n};\n"));
    ASSERT_EQ(found.size(), 3u);
    BrickDatablock const& parent = found[0];
    EXPECT_EQ(BrickScriptReader::getField(parent, "uiname"), longest);
    EXPECT_EQ(BrickScriptReader::getField(parent, "category"), ""); // one byte too long: line ignored
    EXPECT_EQ(BrickScriptReader::getField(parent, "brickfile"), "./p.blb");
    EXPECT_EQ(BrickScriptReader::getField(parent, "colorshiftcolor"), "");

    size_t uiName = 1, brickFile = 0;
    ASSERT_EQ(brickDatablockKeys[uiName], "uiname");
    ASSERT_EQ(brickDatablockKeys[brickFile], "brickfile");
    EXPECT_EQ(found[1].fields[uiName].get(), parent.fields[uiName].get());
    EXPECT_EQ(found[2].fields[brickFile].get(), parent.fields[brickFile].get());
    EXPECT_EQ(BrickScriptReader::getField(found[2], "uiname"), "G");
}

// A script flooded with the keyword costs one pass, not one pass per keyword: keywords with a
// delimiter missing after them, with all four after them but out of order, or followed by the
// class name only once at the very end.
TEST(BrickScriptReader, KeywordFloodIsScannedInOnePass) {
    std::string flood;
    for (int i = 0; i < 6000; i++)
        flood += "datablock ";
    struct Case {
        std::string text;
        size_t datablocks;
    } const cases[] = {
        {flood, 0},
        {flood + "( ) {", 0},
        {flood + "} { ) (", 0},
        {flood + "fxDTSBrickData(A) { uiName = \"a\"; };", 1},
    };
    for (Case const& c : cases) {
        BrickTypeScan scan;
        BrickScriptReader reader(scan);
        DatablockScanCost cost;
        EXPECT_EQ(reader.parseDatablocks(c.text, &cost).size(), c.datablocks) << c.text.substr(flood.size());
        // The keyword search and each delimiter's search step over the text once at most.
        EXPECT_LE(cost.bytesSearched, 5 * c.text.size()) << c.text.substr(flood.size());
        EXPECT_GE(cost.bytesSearched, c.text.size()) << c.text.substr(flood.size());
    }
}

// A pack whose datablocks name files that earlier ones named already: each is merged into the
// candidates of its own file, found through an index, not by walking every candidate there is.
TEST(BrickScriptReader, RepeatedFilesAreMergedWithoutWalkingEveryCandidate) {
    constexpr int files = 2000, repeats = 3000;
    test::TempDir dir;
    BrickTypeScan scan;
    scan.roots = {dir / "types", dir / "Add-ons"};
    scan.isAddOnRoot = {false, true};
    scan.fileIndex.resize(2);
    std::string script;
    for (int i = 0; i < files; i++) {
        std::string name = "b" + std::to_string(i) + ".blb";
        scan.fileIndex[1]["pack/" + name] = (dir / "Add-ons/pack" / name).string();
        script += "datablock fxDTSBrickData(B" + std::to_string(i) + ") {\n brickFile = \"./" + name +
                  "\";\n uiName = \"B\";\n};\n";
    }
    scan.fileIndex[1]["pack/wheel.png"] = (dir / "Add-ons/pack/wheel.png").string();
    for (int i = 0; i < repeats; i++)
        script +=
            "datablock fxDTSBrickData(R" + std::to_string(i) +
            ") {\n brickFile = \"./b7\";\n uiName = \"R\";\n iconName = \"./wheel\";\n vehiclePart = \"Wheel\";\n};\n";
    fs::path scriptPath = dir / "Add-ons/pack/server.cs";
    test::writeFile(scriptPath, script);
    scan.scripts = {scriptPath};
    scan.scriptRoot[scriptPath.string()] = 1;

    BrickScriptReader reader(scan, false);
    reader.run();
    ASSERT_EQ(scan.namedFiles.size(), size_t(files));
    EXPECT_EQ(reader.mergedCandidateCount(), size_t(repeats));
    NamedFile const& merged = scan.namedFiles[7];
    EXPECT_EQ(merged.path, dir / "Add-ons/pack/b7.blb");
    EXPECT_EQ(merged.iconPath, (dir / "Add-ons/pack/wheel.png").string());
    EXPECT_EQ(merged.vehiclePart, 1);
    EXPECT_EQ(scan.namedFiles[8].vehiclePart, 0);
}

// The fuzzer's seeds: each gives the datablocks it was made for, on both passes of the target
// (the second pass inherits from the first).
TEST(FuzzCorpus, BrickScript) {
    std::map<std::string, size_t> const expected = {
        {"pack.cs", 12},       {"keywords.txt", 0},  {"unordered.cs", 1},   {"inherit.cs", 3},
        {"missing_end.cs", 0}, {"long_value.cs", 1}, {"other_class.cs", 0},
    };
    size_t seen = 0;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz" / "corpus" / "brick_script")) {
        std::string name = entry.path().filename().string();
        auto wanted = expected.find(name);
        ASSERT_NE(wanted, expected.end()) << name << " is not listed here";
        seen++;
        BrickTypeScan scan;
        BrickScriptReader reader(scan);
        std::string text = stripScriptComments(test::readFile(entry.path()));
        for (int pass = 0; pass < 2; pass++)
            EXPECT_EQ(reader.parseDatablocks(text).size(), wanted->second) << name << " pass " << pass;
    }
    EXPECT_EQ(seen, expected.size());
}

} // namespace
} // namespace qvl::bricks
