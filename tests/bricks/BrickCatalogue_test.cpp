// Loading the brick-type catalogue from a game folder: roots, name list, brick scripts, the
// digests, the sorted order and every message.
#include <filesystem>
#include <gtest/gtest.h>

#include "bricks/BrickTypes.h"
#include "bricks/CatalogueLog.h"
#include "content/AddOns.h"
#include "support/TestSupport.h"

namespace qvl::bricks {
namespace {

namespace fs = std::filesystem;

struct CatalogueLoaded {
    std::vector<std::string> infos, errors, debugs;
};

// Loads the catalogue from "Assets/brick/types" and "Add-ons" of the current folder, as a fresh
// process would (the add-on list is read again).
CatalogueLoaded loadHere(BrickTypes& types, std::string const& addOns = "Add-ons") {
    content::resetAddOnsForTesting();
    test::CatalogueLog log;
    types.load("Assets/brick/types", addOns);
    return {log.infos, log.errors, log.debugs};
}

bool startsWith(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> withPrefix(std::vector<std::string> const& lines, std::string const& prefix) {
    std::vector<std::string> out;
    for (auto const& line : lines)
        if (startsWith(line, prefix))
            out.push_back(line);
    return out;
}

class CatalogueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(test::ourDataDir() / "bricks" / "catalog", dir.path(), fs::copy_options::recursive);
    }
    void TearDown() override { content::resetAddOnsForTesting(); }
    test::TempDir dir;
};

TEST_F(CatalogueFixture, LoadsNamesOrderAndMessages) {
    test::ScopedCurrentPath here(dir.path());
    BrickTypes types;
    CatalogueLoaded log = loadHere(types);

    // The add-on scan runs first: the list switches Brick_Off off and gains the two others.
    ASSERT_EQ(log.infos.size(), 4u);
    EXPECT_EQ(log.infos[0], "New add-on Brick_Pack, enabled in Add-ons/list.txt");
    EXPECT_EQ(log.infos[1], "New add-on Brick_Ready, enabled in Add-ons/list.txt");
    EXPECT_EQ(log.infos[2], "Wrote Add-ons/Brick_Pack/bricks.txt from the pack's own script");
    EXPECT_TRUE(startsWith(log.infos[3], "Loaded 6 basic and 11 special brick types in ")) << log.infos[3];
    EXPECT_EQ(log.errors, (std::vector<std::string>{
                              "Brick Ghost in Add-ons/Brick_Pack/server.cs names a missing file ./missing.blb",
                              "Brick Escape in Add-ons/Brick_Pack/server.cs names a missing file ../Brick_Off/off.blb",
                              "Add-ons/Brick_Pack/broken.blb has no faces",
                              "Invalid brick type file Assets/brick/types/bad.blb",
                              "Invalid brick type file Assets/brick/types/lower.blb",
                              "1 special brick files couldn't be loaded",
                          }));
    EXPECT_EQ(log.debugs,
              std::vector<std::string>{"Skipping a second brick named WEDGE from Assets/brick/types/wedgebase.blb"});

    struct Basic {
        std::string name;
        int width, height, length;
        std::string icon;
    };
    std::vector<Basic> const basics = {
        {"Plain 1x1", 1, 3, 1, ""}, {"Caf\xC3\xA9", 1, 1, 2, ""}, {"Flat 2x2", 2, 1, 2, ""},
        {"loose", 1, 1, 1, ""},     {"hidden", 1, 1, 1, ""},      {"big", 1, 255, 1, ""},
    };
    ASSERT_EQ(types.basics.size(), basics.size());
    for (size_t i = 0; i < basics.size(); i++) {
        EXPECT_EQ(types.basics[i].name, basics[i].name);
        EXPECT_EQ(types.basics[i].width, basics[i].width) << basics[i].name;
        EXPECT_EQ(types.basics[i].height, basics[i].height) << basics[i].name;
        EXPECT_EQ(types.basics[i].length, basics[i].length) << basics[i].name;
        EXPECT_EQ(types.basics[i].iconPath, basics[i].icon) << basics[i].name;
    }

    struct Special {
        std::string name, category, subcategory, blb, icon;
        bool inSelector;
        int vehiclePart;
        bool vehicleSpawn;
    };
    std::vector<Special> const specials = {
        {"Slope", "Alpha", "", "Add-ons/Brick_Pack/ramp.blb", "", true, 0, false},
        {"Arch 1x6", "Arches", "", "Assets/brick/types/addons/brick_arch/arch.blb", "", true, 0, false},
        {"2x2 Round", "Other", "", "Assets/brick/types/2x2round.blb", "Assets/brick/types/2x2round.png", true, 0,
         false},
        {"Numbered", "Other", "", "Add-ons/Brick_Pack/number.blb", "", false, 0, false},
        {"ramp", "Other", "", "Assets/brick/types/ramp2.blb", "", true, 0, false},
        {"Pack Child", "Pack", "Basics", "Add-ons/Brick_Pack/child.blb", "Add-ons/Brick_Pack/icons/base.png", true, 0,
         false},
        {"Ready", "Ready", "", "Add-ons/Brick_Ready/ready.blb", "", true, 0, false},
        {"Extra Round", "Rounds", "", "Add-ons/Brick_Pack/extra.blb", "", true, 0, false},
        {"Spawn Pad", "Special", "", "Add-ons/Brick_Pack/spawn.blb", "", true, 0, true},
        {"Pack Base", "Vehicle", "Wheels", "Add-ons/Brick_Pack/base.blb", "Add-ons/Brick_Pack/icons/base.png", true, 1,
         true},
        {"Wedge", "Wedges", "", "Add-ons/Brick_Pack/wedge.blb", "", true, 0, false},
    };
    ASSERT_EQ(types.specials.size(), specials.size());
    for (size_t i = 0; i < specials.size(); i++) {
        SpecialBrickType const& type = *types.specials[i];
        EXPECT_EQ(type.name, specials[i].name);
        EXPECT_EQ(type.category, specials[i].category) << type.name;
        EXPECT_EQ(type.subcategory, specials[i].subcategory) << type.name;
        EXPECT_EQ(type.blbPath, specials[i].blb) << type.name;
        EXPECT_EQ(type.iconPath, specials[i].icon) << type.name;
        EXPECT_EQ(type.inSelector, specials[i].inSelector) << type.name;
        EXPECT_EQ(type.vehiclePart, specials[i].vehiclePart) << type.name;
        EXPECT_EQ(type.vehicleSpawn, specials[i].vehicleSpawn) << type.name;
        EXPECT_FALSE(type.meshVertices.empty()) << type.name;
        EXPECT_NE(type.collisionShape, nullptr) << type.name;
    }
    // Sizes are the size line's first, third and second
    // numbers; the grid of 2x2round marks one cell empty.
    EXPECT_EQ(types.specials[4]->width, 1);
    EXPECT_EQ(types.specials[4]->height, 3);
    EXPECT_EQ(types.specials[4]->length, 2);
    EXPECT_EQ(types.specials[2]->occupancy.size(), 4u);

    // Lookups: a name, a file name with or without extension; the first type in sorted order
    // keeps a key that a later one also has.
    EXPECT_EQ(types.findSpecial("ramp"), 0);
    EXPECT_EQ(types.findSpecial("RAMP.BLB"), 0);
    EXPECT_EQ(types.findSpecial("ramp2"), 4);
    EXPECT_EQ(types.findSpecial("pack base"), 9);
    EXPECT_EQ(types.findSpecial("Wheel Again"), -1);
    int width, height, length;
    EXPECT_TRUE(types.getBasicSize("flat 2X2", width, height, length));
    EXPECT_EQ(width * 100 + height * 10 + length, 212);
    EXPECT_FALSE(types.getBasicSize("2x2round", width, height, length));
    EXPECT_EQ(types.loadCount, 1);

    // The digest is exactly the hand-written one; the
    // add-on that had one and the disabled add-on get none.
    EXPECT_EQ(test::readFile("Add-ons/Brick_Pack/bricks.txt"),
              test::readFile(test::ourDataDir() / "bricks" / "catalog_pack_digest.txt"));
    EXPECT_EQ(test::readFile("Add-ons/Brick_Ready/bricks.txt").substr(0, 16), "//Written by han");
    EXPECT_FALSE(fs::exists("Add-ons/Brick_Off/bricks.txt"));
    EXPECT_FALSE(fs::exists("Assets/brick/types/addons/brick_arch/bricks.txt"));
}

// A second load reads the digest it wrote, writes nothing and comes to the same catalogue.
TEST_F(CatalogueFixture, SecondLoadWritesNothing) {
    test::ScopedCurrentPath here(dir.path());
    BrickTypes first;
    loadHere(first);
    std::string digest = test::readFile("Add-ons/Brick_Pack/bricks.txt");
    auto folderBefore = std::distance(fs::directory_iterator("Add-ons/Brick_Pack"), fs::directory_iterator());

    BrickTypes second;
    CatalogueLoaded log = loadHere(second);
    EXPECT_TRUE(withPrefix(log.infos, "Wrote").empty());
    EXPECT_EQ(test::readFile("Add-ons/Brick_Pack/bricks.txt"), digest);
    EXPECT_EQ(std::distance(fs::directory_iterator("Add-ons/Brick_Pack"), fs::directory_iterator()), folderBefore);
    EXPECT_EQ(second.getSpecialNames(), first.getSpecialNames());
    ASSERT_EQ(second.basics.size(), first.basics.size());
    for (size_t i = 0; i < first.specials.size(); i++) {
        EXPECT_EQ(second.specials[i]->category, first.specials[i]->category);
        EXPECT_EQ(second.specials[i]->iconPath, first.specials[i]->iconPath);
        EXPECT_EQ(second.specials[i]->vehiclePart, first.specials[i]->vehiclePart);
        EXPECT_EQ(second.specials[i]->vehicleSpawn, first.specials[i]->vehicleSpawn);
    }
}

// A reload may reorder the special types: a body keeps its collision shape, and old type
// numbers translate by name to the new ones.
TEST_F(CatalogueFixture, ReloadKeepsShapesAndTranslatesNumbers) {
    test::ScopedCurrentPath here(dir.path());
    BrickTypes types;
    loadHere(types);
    std::vector<std::string> before = types.getSpecialNames();
    std::shared_ptr<btCollisionShape> heldByBody = types.specials[0]->collisionShape;

    // A new add-on type sorts in front of every other one.
    fs::create_directories("Add-ons/Brick_New");
    fs::copy_file("Add-ons/Brick_Pack/ramp.blb", "Add-ons/Brick_New/first.blb");
    test::writeFile("Add-ons/Brick_New/server.cs",
                    "datablock fxDTSBrickData(FirstData)\n{\n uiName = \"First\";\n brickFile = \"./first.blb\";\n"
                    " category = \"AAA\";\n};\n");
    fs::remove("Add-ons/Brick_Pack/extra.blb");
    loadHere(types);
    EXPECT_EQ(types.loadCount, 2);
    EXPECT_EQ(heldByBody.use_count(), 1); // the old type is gone, the body's reference is what is left
    EXPECT_NE(heldByBody.get(), types.specials[1]->collisionShape.get());

    std::vector<uint16_t> numbers = types.mapTypeNumbers(before);
    ASSERT_EQ(numbers.size(), before.size() + 1);
    EXPECT_EQ(numbers[0], 0);
    for (size_t old = 1; old < numbers.size(); old++) {
        if (before[old - 1] == "Extra Round") {
            EXPECT_EQ(numbers[old], 0) << "a type that is gone";
            continue;
        }
        ASSERT_GE(numbers[old], 1);
        EXPECT_EQ(types.getSpecial(numbers[old] - 1)->name, before[old - 1]);
    }
}

TEST(BrickCatalogue, RootsAndMissingFolders) {
    test::TempDir dir;
    test::ScopedCurrentPath here(dir.path());
    BrickTypes types;
    {
        CatalogueLoaded log = loadHere(types);
        EXPECT_EQ(log.errors, std::vector<std::string>{"Brick types folder Assets/brick/types not found"});
        EXPECT_EQ(types.loadCount, 1);
        EXPECT_TRUE(log.infos.empty());
    }
    fs::create_directories("Assets/brick/types");
    // One field a line: the reader takes a line's value from its first to its last quote.
    std::string const script = "datablock fxDTSBrickData(A)\n{\n uiName = \"A\";\n brickFile = \"./a.blb\";\n};\n";
    // Only the downloaded copy exists: it is the first add-on root and gets the digest.
    fs::create_directories("Downloads/Add-ons/Brick_A");
    test::writeFile("Downloads/Add-ons/Brick_A/a.cs", script);
    test::writeFile("Downloads/Add-ons/Brick_A/a.blb", "1 1 1\nBRICK\n");
    {
        CatalogueLoaded log = loadHere(types);
        EXPECT_EQ(log.errors, std::vector<std::string>{"Could not open Assets/brick/types/test.cs"});
        EXPECT_TRUE(fs::exists("Downloads/Add-ons/Brick_A/bricks.txt"));
        ASSERT_EQ(types.basics.size(), 1u);
        EXPECT_EQ(types.basics[0].name, "A");
    }
    // With the add-on folder present too, the copy never gets a digest.
    fs::remove("Downloads/Add-ons/Brick_A/bricks.txt");
    fs::create_directories("Add-ons/Brick_B");
    test::writeFile("Add-ons/Brick_B/b.cs", script);
    test::writeFile("Add-ons/Brick_B/a.blb", "1 1 1\nBRICK\n");
    test::writeFile("Assets/brick/types/test.cs", "");
    {
        CatalogueLoaded log = loadHere(types);
        EXPECT_TRUE(log.errors.empty());
        EXPECT_TRUE(fs::exists("Add-ons/Brick_B/bricks.txt"));
        EXPECT_FALSE(fs::exists("Downloads/Add-ons/Brick_A/bricks.txt"));
        // Same name from both roots: the add-on folder comes first in path order.
        ASSERT_EQ(types.basics.size(), 1u);
        EXPECT_EQ(types.basics[0].iconPath, "");
    }
    // No add-on folder argument: only the types folder, no digests.
    fs::remove("Add-ons/Brick_B/bricks.txt");
    {
        CatalogueLoaded log = loadHere(types, "");
        EXPECT_FALSE(fs::exists("Add-ons/Brick_B/bricks.txt"));
        EXPECT_TRUE(types.basics.empty());
    }
}

// A reference is checked where it leads once "." and ".." are worked out: a detour back into the
// add-on finds its file, one that leaves the game folder is refused with one line and no second
// "missing file" line.
TEST(BrickCatalogue, ReferencesAreCheckedWhereTheyLead) {
    test::TempDir dir;
    test::ScopedCurrentPath here(dir.path());
    fs::create_directories("Assets/brick/types");
    test::writeFile("Assets/brick/types/test.cs", "");
    fs::create_directories("Add-ons/Brick_X");
    test::writeFile("Add-ons/Brick_X/x.blb", "1 2 1\nBRICK\n");
    test::writeFile("Add-ons/Brick_X/y.blb", "1 3 1\nBRICK\n");
    test::writeFile(
        "Add-ons/Brick_X/bricks.txt",
        "datablock fxDTSBrickData(XData)\n{\n uiName = \"X\";\n brickFile = \"./../Brick_X/x\";\n};\n"
        "datablock fxDTSBrickData(YData)\n{\n uiName = \"Y\";\n brickFile = \"Add-Ons/Brick_X/../Brick_X/y.blb\";\n};\n"
        "datablock fxDTSBrickData(OutData)\n{\n uiName = \"Out\";\n brickFile = \"./../../../outside.blb\";\n};\n"
        "datablock fxDTSBrickData(OutToo)\n{\n uiName = \"Out Too\";\n brickFile = \"Add-Ons/../../x.blb\";\n};\n");
    BrickTypes types;
    CatalogueLoaded log = loadHere(types);
    EXPECT_EQ(log.errors, (std::vector<std::string>{
                              "Brick script Add-ons/Brick_X/bricks.txt names the path ./../../../outside.blb, "
                              "which leaves the game folder",
                              "Brick script Add-ons/Brick_X/bricks.txt names the path Add-Ons/../../x.blb, "
                              "which leaves the game folder",
                          }));
    int width, height, length;
    EXPECT_TRUE(types.getBasicSize("X", width, height, length));
    EXPECT_TRUE(types.getBasicSize("Y", width, height, length));
    EXPECT_FALSE(types.getBasicSize("Out", width, height, length));
}

// A digest whose writing fails partway is reported and leaves neither a digest nor a part of one
// behind, so the next load tries again; the catalogue does not depend on it.
TEST(BrickCatalogue, UnwritableDigest) {
    test::TempDir dir;
    test::ScopedCurrentPath here(dir.path());
    fs::create_directories("Assets/brick/types");
    test::writeFile("Assets/brick/types/test.cs", "");
    fs::create_directories("Add-ons/Brick_A");
    test::writeFile("Add-ons/Brick_A/a.cs",
                    "datablock fxDTSBrickData(A)\n{\n uiName = \"A\";\n brickFile = \"./a.blb\";\n};\n");
    test::writeFile("Add-ons/Brick_A/a.blb", "1 1 1\nBRICK\n");
    BrickTypes types;
    CatalogueLoaded log;
    {
        test::FileSizeLimit limit(64); // the header alone is longer
        log = loadHere(types);
    }
    EXPECT_EQ(log.errors, (std::vector<std::string>{"Could not write Add-ons/list.txt",
                                                    "Could not write Add-ons/Brick_A/bricks.txt"}));
    EXPECT_EQ(test::folderEntries("Add-ons/Brick_A"), (std::vector<std::string>{"a.blb", "a.cs"}));
    EXPECT_EQ(types.basics.size(), 1u);
    loadHere(types);
    EXPECT_TRUE(fs::exists("Add-ons/Brick_A/bricks.txt"));
}

// The two real add-ons: every named type with the name, icon and category its datablock gives.
TEST(BrickCatalogue, RealAddOns) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir dir;
    test::ScopedCurrentPath here(dir.path());
    fs::create_directories("Assets/brick/types");
    test::writeFile("Assets/brick/types/test.cs", "");
    fs::create_directories("Add-ons");
    for (char const* addOn : {"Brick_DemiansBB", "Brick_Illogic"})
        fs::copy(test::testdataDir() / "brickscripts" / addOn, fs::path("Add-ons") / addOn,
                 fs::copy_options::recursive);
    fs::permissions("Add-ons", fs::perms::owner_all, fs::perm_options::add);
    for (auto const& entry : fs::recursive_directory_iterator("Add-ons"))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);

    BrickTypes types;
    CatalogueLoaded log = loadHere(types);

    // DemiansBB: 27 plain boxes, named by their datablocks, icons named without an extension.
    size_t demians = 0;
    for (BasicBrickType const& basic : types.basics) {
        if (basic.iconPath.rfind("Add-ons/Brick_DemiansBB/", 0) != 0)
            continue;
        demians++;
        EXPECT_TRUE(fs::is_regular_file(basic.iconPath)) << basic.iconPath;
    }
    EXPECT_EQ(demians, 27u);
    auto basicNamed = [&](std::string const& name) -> BasicBrickType const* {
        for (BasicBrickType const& basic : types.basics)
            if (basic.name == name)
                return &basic;
        return nullptr;
    };
    ASSERT_NE(basicNamed("1x5"), nullptr);
    EXPECT_EQ(basicNamed("1x5")->iconPath, "Add-ons/Brick_DemiansBB/1x5x1.png");
    ASSERT_NE(basicNamed("1x32F"), nullptr);
    EXPECT_EQ(basicNamed("1x32F")->iconPath, "Add-ons/Brick_DemiansBB/1x32f.png");
    int width, height, length;
    ASSERT_TRUE(types.getBasicSize("1x5x5", width, height, length));
    EXPECT_EQ(width * 10000 + height * 100 + length, 1 * 10000 + 15 * 100 + 5); // the file says 1 5 15

    // Illogic: the gates are special types with their category, subcategory and icon; the
    // lower-case path finds the folder Brick_Illogic.
    int orGate = types.findSpecial("1x2f OR");
    ASSERT_GE(orGate, 0);
    SpecialBrickType const& gate = *types.getSpecial(orGate);
    EXPECT_EQ(gate.category, "Logic Bricks");
    EXPECT_EQ(gate.subcategory, "Gates");
    EXPECT_EQ(gate.iconPath, "Add-ons/Brick_Illogic/icons/OR.png");
    EXPECT_EQ(gate.blbPath, "Add-ons/Brick_Illogic/bricks/blb/1x2f_2i_1o.blb");
    EXPECT_TRUE(gate.canTakePrint());
    // A wire that inherits its file and category from another wire datablock.
    ASSERT_TRUE(types.getBasicSize("Wire 1x7f", width, height, length));
    EXPECT_EQ(width * 10000 + height * 100 + length, 1 * 10000 + 1 * 100 + 7);
    // Wires whose parent is a base-game datablock name no file of their own.
    EXPECT_FALSE(withPrefix(log.errors, "Brick Wire 1x1f in Add-ons/Brick_Illogic/bricks/wires.cs names a missing file")
                     .empty());
    for (std::string const& line : log.errors)
        EXPECT_NE(line.find("names a missing file"), std::string::npos) << line;
    EXPECT_EQ(withPrefix(log.infos, "Wrote ").size(), 3u); // DemiansBB, bricks/, bricks/gates/

    // The digests bring the same types back without the scripts' help on a client.
    for (char const* script : {"Add-ons/Brick_DemiansBB/server.cs", "Add-ons/Brick_Illogic/bricks/wires.cs",
                               "Add-ons/Brick_Illogic/bricks/gates/OR.cs", "Add-ons/Brick_Illogic/bricks/gates/NOT.cs",
                               "Add-ons/Brick_Illogic/bricks/gates/diode.cs"})
        fs::remove(script);
    BrickTypes client;
    CatalogueLoaded clientLog = loadHere(client);
    EXPECT_TRUE(clientLog.errors.empty()) << clientLog.errors.front();
    EXPECT_EQ(client.getSpecialNames(), types.getSpecialNames());
    ASSERT_EQ(client.basics.size(), types.basics.size());
    for (size_t i = 0; i < types.basics.size(); i++) {
        EXPECT_EQ(client.basics[i].name, types.basics[i].name);
        EXPECT_EQ(client.basics[i].iconPath, types.basics[i].iconPath);
    }
}

// Every real shape file as a types folder of its own: boxes by their size line, special shapes
// with faces and collision, the two header-less fragments refused.
TEST(BrickCatalogue, RealShapeFiles) {
    QVL_REQUIRE_TESTDATA();
    test::TempDir dir;
    fs::create_directories(dir / "Assets/brick/types");
    for (auto const& entry : fs::recursive_directory_iterator(test::testdataDir() / "blb"))
        if (entry.path().extension() == ".blb")
            fs::copy_file(entry.path(), dir / "Assets/brick/types" / entry.path().filename());
    test::writeFile(dir / "Assets/brick/types/test.cs", "");
    test::ScopedCurrentPath here(dir.path());
    BrickTypes types;
    CatalogueLoaded log = loadHere(types, "");
    EXPECT_EQ(log.errors,
              (std::vector<std::string>{"Invalid brick type file Assets/brick/types/1x1x5spike.blb",
                                        "Invalid brick type file Assets/brick/types/gatemaker_output2.blb"}));
    EXPECT_TRUE(startsWith(log.infos.back(), "Loaded 4 basic and 9 special brick types in ")) << log.infos.back();
    struct Size {
        char const* name;
        int width, height, length;
    } const sizes[] = {{"1x1", 1, 3, 1}, {"64x64F", 64, 1, 64}, {"64x Cube", 64, 160, 64}, {"1x1x128", 1, 128, 1}};
    for (Size const& size : sizes) {
        int width, height, length;
        ASSERT_TRUE(types.getBasicSize(size.name, width, height, length)) << size.name;
        EXPECT_EQ(width, size.width) << size.name;
        EXPECT_EQ(height, size.height) << size.name;
        EXPECT_EQ(length, size.length) << size.name;
    }
    for (auto const& type : types.specials) {
        EXPECT_EQ(type->category, "Other");
        EXPECT_FALSE(type->meshVertices.empty()) << type->name;
        EXPECT_NE(type->collisionShape, nullptr) << type->name;
    }
    int ramp = types.findSpecial("-45\xC2\xB0 Ramp 2x Print.blb");
    ASSERT_GE(ramp, 0);
    EXPECT_EQ(types.getSpecial(ramp)->height, 3);
    EXPECT_TRUE(types.getSpecial(ramp)->canTakePrint());
}

// The brick types the game ships load without a single error line.
TEST(BrickCatalogue, ShippedContent) {
    test::TempDir dir;
    fs::create_directories(dir / "Assets/brick");
    fs::copy(test::sourceDir() / "game" / "Assets" / "brick" / "types", dir / "Assets/brick/types",
             fs::copy_options::recursive);
    test::ScopedCurrentPath here(dir.path());
    BrickTypes types;
    CatalogueLoaded log = loadHere(types);
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    EXPECT_TRUE(log.debugs.empty()) << log.debugs.front();
    ASSERT_FALSE(log.infos.empty());
    EXPECT_TRUE(startsWith(log.infos.back(), "Loaded 65 basic and 86 special brick types in ")) << log.infos.back();

    for (BasicBrickType const& basic : types.basics)
        EXPECT_TRUE(fs::is_regular_file(basic.iconPath)) << basic.name;
    int width, height, length;
    ASSERT_TRUE(types.getBasicSize("16x16 Base", width, height, length));
    EXPECT_EQ(width * 10000 + height * 100 + length, 16 * 10000 + 1 * 100 + 16);
    ASSERT_TRUE(types.getBasicSize("1x2x5", width, height, length));
    EXPECT_EQ(width * 10000 + height * 100 + length, 1 * 10000 + 15 * 100 + 2);

    size_t printable = 0;
    for (auto const& type : types.specials) {
        EXPECT_TRUE(fs::is_regular_file(type->iconPath)) << type->name;
        EXPECT_NE(type->collisionShape, nullptr) << type->name;
        EXPECT_GT(type->faceVertexCount[faceTop] + type->faceVertexCount[faceRamp] + type->faceVertexCount[facePrint],
                  0u)
            << type->name;
        EXPECT_GT(type->faceVertexCount[faceBottom], 0u) << type->name;
        printable += type->canTakePrint() ? 1 : 0;
    }
    EXPECT_EQ(printable, 7u);
    int steps = types.findSpecial("2x2steps.blb");
    ASSERT_GE(steps, 0);
    EXPECT_EQ(types.getSpecial(steps)->collisionChildren.size(), 2u);
    EXPECT_FALSE(types.getSpecial(steps)->isCellFilled(0, 5, 0)); // the step's front upper half is open
    EXPECT_TRUE(types.getSpecial(steps)->isCellFilled(0, 5, 1));
    int ramp = types.findSpecial("45\xC2\xB0 Ramp 2x");
    ASSERT_GE(ramp, 0);
    EXPECT_EQ(types.getSpecial(ramp)->length, 2);
    EXPECT_GT(types.getSpecial(ramp)->faceVertexCount[faceRamp], 0u);
    // The Vehicle Spawn brick is special, so that its datablock can give it the spawn flag.
    int spawn = types.findSpecial("Vehicle Spawn");
    ASSERT_GE(spawn, 0);
    EXPECT_TRUE(types.getSpecial(spawn)->vehicleSpawn);
    EXPECT_EQ(types.getSpecial(spawn)->width * 100 + types.getSpecial(spawn)->length, 808);
}

} // namespace
} // namespace qvl::bricks
