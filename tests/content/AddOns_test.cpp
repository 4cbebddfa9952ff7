// The add-on folder and its list: the name rule, the list file, the scan with its archives and
// requirements, switching add-ons and installing downloaded ones.
#include "content/AddOns.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "content/AddOnTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

namespace fs = std::filesystem;
using test::listHeader;
using Names = std::vector<std::string>;

// Lays down an add-on that consists of one file. The default "server.lua" is an entry script;
// passing "server.cs" or a ".blb" name makes the kinds that are listed but never run, or not
// listed at all. The path is relative, so a temporary game folder must already be the working
// directory.
void addOn(std::string const& name, std::string const& script = "", char const* file = "server.lua") {
    qvl::test::writeFile(addOnFolder(name) + "/" + file, script);
}

// Gives the list file byte for byte, so a comparison with it covers the header, the order of the
// lines and the line ends too.
std::string listFile() { return qvl::test::readFile(addOnsList); }

// Builds the exact text the game should have written: listOf({{"Cars", true}}) is the two header
// lines followed by "Cars true". The entries are a vector and not a map, so that order and
// repeated names survive.
std::string listOf(std::vector<std::pair<std::string, bool>> const& entries) {
    std::string text = listHeader;
    for (auto const& [name, on] : entries)
        text += name + (on ? " true\n" : " false\n");
    return text;
}

// The list as it stands in memory, as pairs that compare and print easily. It can differ from
// listFile(), for instance after a write that failed.
std::vector<std::pair<std::string, bool>> settings() {
    std::vector<std::pair<std::string, bool>> entries;
    for (AddOnSetting const& setting : getAddOnSettings())
        entries.emplace_back(setting.name, setting.enabled);
    return entries;
}

// The length limit is inclusive: 128 bytes pass and 129 fail. Dots are refused only as the whole
// names "." and "..", so "..." and ".hidden" pass.
TEST(AddOnNames, Rule) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Some literals are split in two because a hex escape swallows every hex digit that follows,
    // and "e" and "b" are hex digits. The name with a zero byte needs its length of 3 given, or
    // the string would end after "a".
    Case const cases[] = {
        {"Weapons", true},
        {"a", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {".hidden", true},
        {"My Add-on", true},
        {"Weapons (v2), final!", true},
        {"Stra\xc3\x9f"
         "e",
         true},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        // Bytes that would split or blur a line of the list, and blanks that its reader trims.
        {"a\nb", false},
        {"a\rb", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x01", false},
        {"a\x1f"
         "b",
         false},
        {"a\x7f", false},
        {" Weapons", false},
        {"Weapons ", false},
        {"\tWeapons", false},
        {"Weapons\t", false},
        {" ", false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(isAddOnFolderName(c.name), c.valid) << '"' << c.name << '"';
}

// These texts are shown to people: no comma stands before "and", and only a count of exactly 1
// takes the singular.
TEST(AddOnNames, Messages) {
    EXPECT_EQ(addOnNameList({}), "");
    EXPECT_EQ(addOnNameList({"Alpha"}), "Alpha");
    EXPECT_EQ(addOnNameList({"Alpha", "Beta"}), "Alpha and Beta");
    EXPECT_EQ(addOnNameList({"Alpha", "Beta", "Gamma"}), "Alpha, Beta and Gamma");
    EXPECT_EQ(addOnNameList({"A", "B", "C", "D"}), "A, B, C and D");
    EXPECT_EQ(requiredAddOnsEnabledNote(0), "Enabled 0 required add-ons");
    EXPECT_EQ(requiredAddOnsEnabledNote(1), "Enabled 1 required add-on");
    EXPECT_EQ(requiredAddOnsEnabledNote(3), "Enabled 3 required add-ons");
}

// The last word of a line is the state and everything before it the name, which is how "My Add-on
// true" keeps its blank. The reader returns repeated names as they come; dropping them is left to
// the scan.
TEST(AddOnList, Reader) {
    struct Case {
        char const* text;
        std::vector<std::pair<std::string, bool>> entries;
        Names errors;
    };
    // "true", "yes", "1" and "on" switch on in either case, and any other last word, such as
    // "enabled", reads as off without an error. Only a line with no second word or with a bad name
    // is skipped and reported. Carriage returns and a missing final line feed do no harm.
    Case const cases[] = {
        {"Weapons TRUE\nWeapons Yes\nWeapons 1\nWeapons on\n",
         {{"Weapons", true}, {"Weapons", true}, {"Weapons", true}, {"Weapons", true}},
         {}},
        {"Weapons false\nWeapons 0\nWeapons no\nWeapons OFF\nWeapons enabled\n",
         {{"Weapons", false}, {"Weapons", false}, {"Weapons", false}, {"Weapons", false}, {"Weapons", false}},
         {}},
        {"Weapons\n", {}, {"Skipping \"Weapons\" in Add-ons/list.txt: expected a name then true or false"}},
        {"a/b true\n", {}, {"Skipping \"a/b\" in Add-ons/list.txt: that isn't an add-on name"}},
        {"  \n#note\n;note\n  # indented note\n\n", {}, {}},
        {"My Add-on true\n", {{"My Add-on", true}}, {}},
        {"\t Spaced \t  on \t\r\n", {{"Spaced", true}}, {}},
        {"Alpha true\r\nBeta false\r\n", {{"Alpha", true}, {"Beta", false}}, {}},
        {"Alpha true", {{"Alpha", true}}, {}},
        {"Ctrl\x01Name true\n", {}, {"Skipping \"Ctrl\x01Name\" in Add-ons/list.txt: that isn't an add-on name"}},
    };
    for (Case const& c : cases) {
        // A fresh folder for each case, so that no list file or remembered state carries over from
        // the case before.
        test::GameFolder game;
        qvl::test::writeFile(addOnsList, c.text);
        qvl::test::LogCapture log;
        std::vector<std::pair<std::string, bool>> entries;
        for (AddOnSetting const& setting : readAddOnList())
            entries.emplace_back(setting.name, setting.enabled);
        EXPECT_EQ(entries, c.entries) << c.text;
        EXPECT_EQ(log.errors(), c.errors) << c.text;
    }
    // With no list file at all the reader gives an empty list and stays silent, since that is the
    // normal state of a new game folder.
    test::GameFolder game;
    qvl::test::LogCapture log;
    EXPECT_TRUE(readAddOnList().empty());
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

TEST(AddOnScan, NoAddOnFolder) {
    test::GameFolder game;
    qvl::test::LogCapture log;
    installAddOns();
    // The second call must add nothing to the log: the single line expected below stands for both
    // calls.
    installAddOns();
    EXPECT_EQ(log.texts('i'), Names{"No Add-ons folder, so no add-ons to load"});
    EXPECT_FALSE(fs::exists(addOnsFolder));
    // A name that the list does not hold counts as on, even when there is no list.
    EXPECT_TRUE(addOnEnabled("Anything"));

    // A download installed later in the same run makes the folder and a list holding it.
    fs::path archive = game.path() / "Downloads" / "Cars.zip.download";
    test::makeZip(archive, {{"server.lua", "-- cars"}});
    std::string problem;
    // Starts as the opposite of the expected answer, so the check below proves that the call set
    // it. This archive holds only a script and no brick shapes.
    bool shapes = true;
    EXPECT_TRUE(installDownloadedAddOn("Cars", archive.string(), problem, shapes)) << problem;
    EXPECT_FALSE(shapes);
    EXPECT_EQ(listFile(), listOf({{"Cars", true}}));
    EXPECT_TRUE(log.has("Installed the add-on Cars, enabled in Add-ons/list.txt"));
    // A download that was installed is used up: its archive is deleted.
    EXPECT_FALSE(fs::exists(archive));
}

TEST(AddOnScan, NewFoldersJoinInNameOrder) {
    test::GameFolder game;
    // Made in the opposite of name order, so the sorted result can't come from the order of
    // creation.
    addOn("Beta");
    addOn("Alpha");
    addOn("Bricks only", "", "brick.blb"); // no script: never listed, counts as on
    addOn("Blockland", "", "server.cs");   // listed, never run
    qvl::test::LogCapture log;
    installAddOns();
    EXPECT_EQ(log.texts('i'),
              (Names{"New add-on Alpha, enabled in Add-ons/list.txt", "New add-on Beta, enabled in Add-ons/list.txt",
                     "New add-on Blockland, enabled in Add-ons/list.txt"}));
    EXPECT_EQ(listFile(), listOf({{"Alpha", true}, {"Beta", true}, {"Blockland", true}}));
    EXPECT_TRUE(addOnEnabled("Bricks only"));
}

// Follows one hand-edited list through the scan. Lines that still apply keep their place and
// state, and an add-on without a line is appended as on.
TEST(AddOnScan, KeepsListedOrderAndState) {
    test::GameFolder game;
    for (char const* name : {"Alpha", "Beta", "Gamma", "Delta"})
        addOn(name);
    addOn("Blockland", "", "server.cs");
    addOn("Shapes", "", "x.blb");
    // "Gone" has no folder, the second "Beta" repeats a name, and "Shapes" has no script, so these
    // three lines drop out. Beta, Alpha, Blockland and Delta stay in that order, and Gamma, which
    // has no line, goes last.
    qvl::test::writeFile(addOnsList, "Beta false\nAlpha true\nGone true\nBeta true\nBlockland off\nShapes false\n"
                                     "Delta false\n");
    qvl::test::LogCapture log;
    installAddOns();
    // The first line of a name wins, lines for missing or unlisted folders drop out silently.
    EXPECT_EQ(settings(),
              (std::vector<std::pair<std::string, bool>>{
                  {"Beta", false}, {"Alpha", true}, {"Blockland", false}, {"Delta", false}, {"Gamma", true}}));
    // The file is rewritten to match memory, which also turns the hand-written "off" into "false".
    EXPECT_EQ(listFile(), listOf(settings()));
    EXPECT_EQ(log.texts('i'), Names{"New add-on Gamma, enabled in Add-ons/list.txt"});
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_FALSE(addOnEnabled("Beta"));
    EXPECT_FALSE(addOnEnabled("Blockland"));
    EXPECT_TRUE(addOnEnabled("beta")); // exact names only
    // The file said false for this one, but its line was dropped because shapes alone are never
    // listed, so it counts as on.
    EXPECT_TRUE(addOnEnabled("Shapes"));
}

TEST(AddOnScan, FoldersWithBadNamesAreNotListed) {
    test::GameFolder game;
    addOn("Good");
    addOn(" Lead");
    addOn("Trail ");
    addOn("Tab\tName");
    // Written to the list, this name would break its line in two, and the second half would read
    // back as an entry of its own.
    addOn("Line\nBreak true");
    installAddOns();
    EXPECT_EQ(listFile(), listOf({{"Good", true}}));
    // Read back, the list gives the same add-ons.
    resetAddOnsForTesting();
    qvl::test::LogCapture log;
    installAddOns();
    EXPECT_EQ(settings(), (std::vector<std::pair<std::string, bool>>{{"Good", true}}));
    // An empty log shows that the second scan neither skipped a line nor took a folder for a new
    // one.
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

// A write that fails partway (a full disk) keeps the whole old list: a cut list would switch
// every add-on it lost back on at the next start.
TEST(AddOnScan, FailedWriteKeepsTheOldList) {
    test::GameFolder game;
    addOn("Alpha");
    addOn("Beta");
    std::string const old = listOf({{"Alpha", false}});
    // The old list must be on disk before the size limit applies, and it leaves out Beta so that
    // the scan has a reason to write.
    qvl::test::writeFile(addOnsList, old);
    qvl::test::LogCapture log;
    {
        // Lives in its own block so that the limit is lifted again before the checks run.
        qvl::test::FileSizeLimit limit(64); // the header alone is longer
        installAddOns();
    }
    EXPECT_EQ(log.errors(), Names{"Could not write Add-ons/list.txt"});
    EXPECT_EQ(listFile(), old);
    // Also shows that the failed write leaves no half-written file beside the list.
    EXPECT_EQ(qvl::test::folderEntries(addOnsFolder), (Names{"Alpha", "Beta", "list.txt"}));
    // The list in memory is the new one all the same.
    EXPECT_EQ(settings(), (std::vector<std::pair<std::string, bool>>{{"Alpha", false}, {"Beta", true}}));
}

TEST(AddOnScan, UnchangedListIsNotWritten) {
    test::GameFolder game;
    addOn("Alpha");
    // Exactly the text the game itself would write, so the scan finds no difference between the
    // file and its own list.
    qvl::test::writeFile(addOnsList, listOf({{"Alpha", true}}));
    // Far enough in the past that any rewrite would show in the file time, however coarse the file
    // system's clock is.
    auto const old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(addOnsList, old);
    installAddOns();
    EXPECT_EQ(fs::last_write_time(addOnsList), old);
}

TEST(AddOnScan, Requirements) {
    test::GameFolder game;
    // "weapons" is in lower case on purpose: requirements find their add-on whatever the case, and
    // the log then uses the folder's own spelling.
    addOn("Alpha", "requireAddOn('Beta') requireAddOn('weapons')");
    // Requiring Alpha closes a cycle, which the walk has to survive.
    addOn("Beta", "requireAddOn('Gamma')\nrequireAddOn('Alpha')");
    addOn("Weapons", "requireAddOn('Gamma')");
    // Zed is off in the list and nothing needs it, so its own need for Gamma must not lead to a
    // message.
    addOn("Zed", "requireAddOn('Gamma')");
    addOn("Blockland", "", "server.cs");
    qvl::test::writeFile("Add-ons/Blockland/extra.lua", "requireAddOn('Missing')"); // no entry script: not read
    qvl::test::writeFile(addOnsList, "Alpha true\nBeta false\nWeapons false\nZed false\nBlockland true\n");
    qvl::test::LogCapture log;
    installAddOns();
    // Weapons comes from Alpha's own list, Beta's Gamma gap is found while Alpha's pass expands.
    EXPECT_EQ(log.texts('i'), Names{"Turned on Beta and Weapons in Add-ons/list.txt, which Alpha needs"});
    // Beta and Weapons both lack Gamma, yet it is reported once, under Alpha, the add-on whose
    // needs switched the two on.
    EXPECT_EQ(log.errors(), Names{"Alpha needs the add-on Gamma, which isn't in the Add-ons folder"});
    EXPECT_EQ(listFile(),
              listOf({{"Alpha", true}, {"Beta", true}, {"Weapons", true}, {"Zed", false}, {"Blockland", true}}));
}

// Runs the walk on a listing made by hand, with no files involved. The second field of each entry
// is whether it is enabled.
TEST(AddOnRequirementWalk, CasesCyclesAndOwnName) {
    std::vector<AddOnListing> listing = {
        {"Alpha", true, true, false, {"beta", "Nowhere"}},
        {"Beta", false, true, false, {"ALPHA", "Gamma", "Nowhere"}},
        {"Gamma", false, true, false, {"Beta", "Elsewhere"}},
        {"Off", false, true, false, {}},
    };
    // Gamma is named here already while its entry is still off. From "alpha" the walk turns on
    // Beta and appends it, then reaches Gamma through Beta and turns it on without naming it
    // again. Both Alpha and Beta ask for "Nowhere", which is noted once.
    Names enabled{"Gamma"}, missing;
    enableAddOnRequirements(listing, "alpha", enabled, missing);
    EXPECT_EQ(enabled, (Names{"Gamma", "Beta"})); // appended to, never cleared; each name once
    EXPECT_EQ(missing, (Names{"Nowhere", "Elsewhere"}));
    EXPECT_TRUE(listing[1].enabled && listing[2].enabled);
    EXPECT_FALSE(listing[3].enabled);

    // The add-on asked about is never switched on itself, even when a requirement cycle leads back.
    listing[0].enabled = false;
    listing[1].enabled = listing[2].enabled = false;
    enabled.clear();
    // Alpha is off this time, and its requirements are followed all the same. With the names
    // cleared, both Beta and Gamma are now reported.
    enableAddOnRequirements(listing, "Alpha", enabled, missing);
    EXPECT_EQ(enabled, (Names{"Beta", "Gamma"}));
    EXPECT_FALSE(listing[0].enabled);

    enabled.clear();
    // A name that is not in the listing has nothing to follow, so nothing is switched on.
    enableAddOnRequirements(listing, "Unknown", enabled, missing);
    EXPECT_TRUE(enabled.empty());
}

TEST(AddOnListing, DescribesAndSwitches) {
    test::GameFolder game;
    addOn("Alpha", "requireAddOn('Beta')");
    addOn("Beta");
    // The shape file sits in a subfolder and has its extension in capitals; it must count all the
    // same.
    qvl::test::writeFile("Add-ons/Beta/bricks/Ramp.BLB", "1 1 1\nBRICK\n");
    // The Lua call inside "server.cs" must not be taken for a requirement, since that file is
    // never run.
    addOn("Blockland", "requireAddOn('Beta')", "server.cs");
    qvl::test::writeFile(addOnsList, "Alpha true\nBeta false\nBlockland true\n");
    qvl::test::LogCapture log;
    // No installAddOns() comes before this: asking for the listing runs the scan itself.
    std::vector<AddOnListing> listing = getAddOnListing();
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].requirements, Names{"Beta"});
    EXPECT_TRUE(listing[0].hasScript && !listing[0].hasShapes);
    EXPECT_TRUE(listing[1].hasShapes && listing[1].enabled); // the scan turned it on for Alpha
    EXPECT_FALSE(listing[2].hasScript);
    EXPECT_TRUE(listing[2].requirements.empty());

    // Applying an unchanged listing touches nothing.
    log.clear();
    std::string const before = listFile();
    EXPECT_FALSE(setAddOnsEnabled(listing));
    EXPECT_TRUE(log.lines.empty()) << log.dump();

    // A changed one logs each change and keeps lines of the file that the list does not know.
    qvl::test::writeFile(addOnsList, before + "Elsewhere true\n");
    listing[1].enabled = false;
    listing[2].enabled = false;
    // An entry for an add-on that the list does not hold is passed over: it is neither logged nor
    // written.
    listing.push_back({"Stranger", false, false, false, {}});
    EXPECT_TRUE(setAddOnsEnabled(listing));
    // Beta goes off although Alpha, still on, needs it. This call applies the listing as given and
    // does not follow requirements.
    EXPECT_EQ(log.texts('i'), (Names{"Disabled the add-on Beta in Add-ons/list.txt",
                                     "Disabled the add-on Blockland in Add-ons/list.txt"}));
    EXPECT_EQ(listFile(), listOf({{"Alpha", true}, {"Beta", false}, {"Blockland", false}, {"Elsewhere", true}}));
    EXPECT_FALSE(addOnEnabled("Beta"));

    // Turning Alpha's requirements on through the list switches Beta back on.
    Names enabled, missing;
    // Works on the list in memory and on the file together, and again leaves the "Elsewhere" line
    // alone.
    enableAddOnRequirementsInList("Alpha", enabled, missing);
    EXPECT_EQ(enabled, Names{"Beta"});
    EXPECT_TRUE(addOnEnabled("Beta"));
    EXPECT_EQ(listFile(), listOf({{"Alpha", true}, {"Beta", true}, {"Blockland", false}, {"Elsewhere", true}}));
}

// Each archive here stands for one rule of unpacking: the extension in any case, only the last
// extension cut off ("a.b.zip" gives "a.b"), a single top folder left out, unfinished downloads
// ignored, and existing folders and bad names refused.
TEST(AddOnArchives, UnpackedAndListed) {
    test::GameFolder game;
    test::makeZip("Add-ons/Weapons.ZIP", {{"server.lua", "-- weapons"}, {"sounds/shot.wav", "RIFF"}});
    test::makeZip("Add-ons/a.b.zip", {{"server.cs", ""}});
    test::makeZip("Add-ons/Shapes.zip", {{"Shapes/ramp.blb", "1 1 1\nBRICK\n"}}); // one top folder, left out
    test::makeZip("Add-ons/Half.zip.download", {{"server.lua", ""}});
    addOn("Taken");
    test::makeZip("Add-ons/Taken.zip", {{"server.lua", "-- other"}});
    test::makeZip("Add-ons/Trail .zip", {{"server.lua", ""}});
    qvl::test::LogCapture log;
    installAddOns();
    // Compared as a set, so the test does not depend on the order in which the archives are
    // unpacked.
    std::set<std::string> infos;
    for (std::string const& line : log.texts('i'))
        infos.insert(line);
    for (char const* line :
         {"Unpacked the add-on Weapons out of Weapons.ZIP", "Unpacked the add-on a.b out of a.b.zip",
          "Unpacked the add-on Shapes out of Shapes.zip", "New add-on Weapons, enabled in Add-ons/list.txt"})
        EXPECT_TRUE(infos.count(line)) << line << "\n" << log.dump();
    Names const errorLines = log.errors();
    std::set<std::string> errors(errorLines.begin(), errorLines.end());
    EXPECT_EQ(errors, (std::set<std::string>{
                          "Not unpacking Add-ons/Taken.zip: Add-ons/Taken is already there. Delete one or the other",
                          "Can't unpack Add-ons/Trail .zip: \"Trail \" isn't an add-on name"}));
    // Archives that were unpacked are gone, while the refused ones and the unfinished download
    // remain. The names are in byte order, capitals before small letters.
    EXPECT_EQ(qvl::test::folderEntries(addOnsFolder),
              (Names{"Half.zip.download", "Shapes", "Taken", "Taken.zip", "Trail .zip", "Weapons", "a.b", "list.txt"}));
    EXPECT_EQ(qvl::test::readFile("Add-ons/Weapons/sounds/shot.wav"), "RIFF");
    EXPECT_TRUE(fs::is_regular_file("Add-ons/Shapes/ramp.blb"));
    // Shapes was unpacked but is missing here because it holds no script.
    EXPECT_EQ(listFile(), listOf({{"Taken", true}, {"Weapons", true}, {"a.b", true}}));

    // The archive whose folder exists is reported again at the next start.
    resetAddOnsForTesting();
    log.clear();
    installAddOns();
    EXPECT_EQ(log.count("Not unpacking Add-ons/Taken.zip: Add-ons/Taken is already there. Delete one or the other"), 1);
}

// The real add-ons that Blockland players downloaded hold "server.cs": they unpack and are
// listed, and nothing of them runs.
TEST(AddOnArchives, RealAddOns) {
    QVL_REQUIRE_TESTDATA();
    test::GameFolder game;
    // The folder has to exist first, as copy_file does not create the folders of its target.
    fs::create_directories(addOnsFolder);
    Names const names = {"Brick_DemiansBB", "Event_Vehicle", "Sound_Blockland"};
    for (std::string const& name : names)
        fs::copy_file(qvl::test::testdataDir() / "zip" / "real" / (name + ".zip"), "Add-ons/" + name + ".zip");
    qvl::test::LogCapture log;
    installAddOns();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    for (std::string const& name : names) {
        EXPECT_TRUE(log.has("Unpacked the add-on " + name + " out of " + name + ".zip")) << log.dump();
        EXPECT_TRUE(fs::is_regular_file(addOnFolder(name) + "/server.cs")) << name;
        EXPECT_FALSE(hasEntryScript(name));
    }
    EXPECT_EQ(qvl::test::folderEntries(addOnsFolder),
              (Names{"Brick_DemiansBB", "Event_Vehicle", "Sound_Blockland", "list.txt"}));
    EXPECT_EQ(listFile(), listOf({{"Brick_DemiansBB", true}, {"Event_Vehicle", true}, {"Sound_Blockland", true}}));
    // Unpacked byte for byte: the same files as the folder extracted by other tools.
    fs::path reference = qvl::test::testdataDir() / "brickscripts" / "Brick_DemiansBB";
    for (auto const& entry : fs::recursive_directory_iterator(reference)) {
        if (!entry.is_regular_file())
            continue;
        // Swaps the reference folder at the front of the path for the unpacked one and keeps the
        // rest, so files in subfolders are compared with their counterparts.
        fs::path mine = fs::path("Add-ons/Brick_DemiansBB") / entry.path().lexically_relative(reference);
        EXPECT_EQ(qvl::test::readFile(mine), qvl::test::readFile(entry.path())) << mine;
    }
    std::vector<AddOnListing> listing = getAddOnListing();
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_TRUE(listing[0].hasShapes);
    // Event_Vehicle shows that "server.cs" alone gets an add-on listed without counting as a
    // script that runs.
    EXPECT_FALSE(listing[1].hasShapes || listing[1].hasScript);
}

// Real Blockland add-on folders: the one with "server.cs" is listed, the one with only brick
// shapes and scripts is not, and counts as on.
TEST(AddOnScan, RealAddOnFolders) {
    QVL_REQUIRE_TESTDATA();
    test::GameFolder game;
    fs::create_directories(addOnsFolder);
    for (char const* name : {"Brick_DemiansBB", "Brick_Illogic"})
        fs::copy(qvl::test::testdataDir() / "brickscripts" / name, addOnFolder(name), fs::copy_options::recursive);
    // The shared copies are read-only; ours must be removable.
    for (auto const& entry : fs::recursive_directory_iterator(addOnsFolder))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    qvl::test::LogCapture log;
    // This also runs the scan that writes the list checked below.
    std::vector<AddOnListing> listing = getAddOnListing();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].name, "Brick_DemiansBB");
    EXPECT_TRUE(listing[0].hasShapes);
    EXPECT_FALSE(listing[0].hasScript);
    EXPECT_EQ(listFile(), listOf({{"Brick_DemiansBB", true}}));
    EXPECT_TRUE(addOnEnabled("Brick_Illogic"));
    EXPECT_TRUE(hasBrickShapes("Brick_Illogic"));
}

// Archives that are damaged or try to write outside their folder: each is refused with its path
// and the reason, stays where it is, and leaves nothing behind, inside "Add-ons" or outside it.
TEST(AddOnArchives, HostileArchives) {
    QVL_REQUIRE_TESTDATA();
    qvl::test::TempDir outside;
    // The game folder lies one level down, so a file that lands beside it is still inside the
    // temporary folder, where the checks below can find it.
    fs::path const gameFolder = outside / "game";
    fs::create_directories(gameFolder / addOnsFolder);
    Names const refused = {"bad_crc",           "bomb_size_understated", "evil_absolute",   "evil_backslash",
                           "evil_dotdot",       "evil_symlink_dir",      "size_overstated", "truncated_eocd",
                           "truncated_no_eocd", "zip64_forced"};
    std::set<std::string> made;
    for (auto const& entry : fs::directory_iterator(qvl::test::testdataDir() / "zip" / "made")) {
        made.insert(entry.path().stem().string());
        fs::copy_file(entry.path(), gameFolder / addOnsFolder / entry.path().filename());
    }
    // Makes sure each expected sample was really copied, so that one that is absent from the test
    // data fails here with its name.
    for (std::string const& name : refused)
        ASSERT_TRUE(made.count(name)) << name;
    // These two paths lie outside the temporary folder and may be left from something else. If
    // either exists already, the check after the scan would prove nothing and is skipped.
    bool const evilExisted = fs::exists("/tmp/evil.txt") || fs::exists("/tmp/evil2.txt");

    // This test does not use GameFolder, so it has to forget the process-wide add-on list itself,
    // before and after the scan.
    resetAddOnsForTesting();
    qvl::test::LogCapture log;
    {
        // The working directory changes only for the scan; the checks afterwards use full paths.
        qvl::test::ScopedCurrentPath here(gameFolder);
        installAddOns();
    }
    resetAddOnsForTesting();

    EXPECT_EQ(qvl::test::folderEntries(outside.path()), Names{"game"});
    EXPECT_EQ(qvl::test::folderEntries(gameFolder), Names{"Add-ons"});
    if (!evilExisted) {
        EXPECT_FALSE(fs::exists("/tmp/evil.txt") || fs::exists("/tmp/evil2.txt"));
    }
    Names entries = qvl::test::folderEntries(gameFolder / addOnsFolder);
    for (std::string const& name : refused) {
        std::string const prefix = "Could not unpack Add-ons/" + name + ".zip: ";
        int lines = 0;
        // Counts the lines that begin with the prefix and go on after it, so an error that gives
        // no reason does not count.
        for (std::string const& line : log.errors())
            lines += line.rfind(prefix, 0) == 0 && line.size() > prefix.size();
        EXPECT_EQ(lines, 1) << name << "\n" << log.dump();
        EXPECT_TRUE(std::count(entries.begin(), entries.end(), name + ".zip")) << name;
        EXPECT_FALSE(std::count(entries.begin(), entries.end(), name)) << name;
    }
    // The samples that are not named in the refused list must unpack without any error.
    EXPECT_EQ(log.errors().size(), refused.size()) << log.dump();
    // No scratch folder is left behind.
    for (std::string const& entry : entries)
        EXPECT_NE(entry[0], '.') << entry;
    // A member that was a symbolic link arrives as a plain file holding the link's text.
    EXPECT_FALSE(fs::is_symlink(gameFolder / "Add-ons/evil_symlink/passwd_link"));
    EXPECT_EQ(qvl::test::readFile(gameFolder / "Add-ons/evil_symlink/passwd_link"), "../../../../etc/passwd");
}

TEST(AddOnDownloads, Install) {
    test::GameFolder game;
    addOn("Alpha");
    installAddOns();
    std::string problem;
    // Set to true so that the refusal below is seen to reset it.
    bool shapes = true;
    // No such archive exists. Here and in the next call the message is about the name or the
    // folder, which shows that both are checked before the archive is opened.
    EXPECT_FALSE(installDownloadedAddOn("a:b", "Downloads/x.zip", problem, shapes));
    EXPECT_EQ(problem, "\"a:b\" isn't an add-on name.");
    EXPECT_FALSE(shapes);
    EXPECT_FALSE(installDownloadedAddOn("Alpha", "Downloads/x.zip", problem, shapes));
    EXPECT_EQ(problem, "Add-ons/Alpha is already there.");

    // A damaged download leaves no folder behind and stays.
    qvl::test::writeFile("Add-ons/Broken.zip.download", "PK not really");
    // Cleared so that the text found afterwards can only come from this call.
    problem.clear();
    EXPECT_FALSE(installDownloadedAddOn("Broken", "Add-ons/Broken.zip.download", problem, shapes));
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(fs::exists("Add-ons/Broken"));
    EXPECT_TRUE(fs::exists("Add-ons/Broken.zip.download"));

    test::makeZip("Add-ons/Cars.zip.download", {{"server.lua", ""}, {"bricks/car.blb", "1 1 1\nBRICK\n"}});
    // Changed on disk after the scan, with Cars off and listed twice. The install must turn on
    // both lines, because the first line of a name decides at the next scan; it keeps the repeat
    // where a scan would drop it.
    qvl::test::writeFile(addOnsList, listHeader + "Alpha true\nCars false\nCars false\n");
    EXPECT_TRUE(installDownloadedAddOn("Cars", "Add-ons/Cars.zip.download", problem, shapes));
    EXPECT_TRUE(shapes);
    EXPECT_FALSE(fs::exists("Add-ons/Cars.zip.download"));
    EXPECT_EQ(listFile(), listOf({{"Alpha", true}, {"Cars", true}, {"Cars", true}}));
    EXPECT_TRUE(addOnEnabled("Cars"));

    // Only shapes: not an add-on of the list, and on all the same.
    test::makeZip("Add-ons/Ramps.zip.download", {{"ramp.blb", "1 1 1\nBRICK\n"}});
    EXPECT_TRUE(installDownloadedAddOn("Ramps", "Add-ons/Ramps.zip.download", problem, shapes));
    EXPECT_TRUE(shapes);
    // The list is the same as before, since an add-on with only shapes gets no line.
    EXPECT_EQ(listFile(), listOf({{"Alpha", true}, {"Cars", true}, {"Cars", true}}));
    EXPECT_TRUE(addOnEnabled("Ramps"));
}

} // namespace
} // namespace qvl::content
