/*
 * Checks how tab-indented settings text is read and written, judged by the resulting tree, the log
 * and the bytes on disk. Most tests write text to a file in a temporary folder, let a
 * SettingManager read it in its constructor, and look at the settings and logged messages; others
 * build a tree by hand and export it. The log storage outlives a single manager, so it is cleared
 * before a step whose messages are counted. The last tests let two managers work on one file,
 * empty the file between writes, or make a write fail.
 */
#include "core/SettingManager.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/Logger.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

// The text an exported file must start with. Tests compare whole files with it or cut at
// head.size(), so it has to match the writer's output character for character.
std::string const head = "#\tThis is a comment line, any line with a # will be ignored.\n"
                         "#\tBy default comments will be written over next time settings are saved.\n"
                         "#\tIt is not recomended to edit these settings files manually.\n"
                         "#\tThe formatting and whitespace is very specific and should not be changed\n";

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::getStorage()->clear();
        // lastDebug() finds nothing unless debug lines are recorded. The switch is not tied to
        // this fixture, so TearDown turns it off again for the tests that follow.
        Logger::setDebug(true);
    }
    void TearDown() override { Logger::setDebug(false); }

    std::shared_ptr<SettingManager> read(std::string const& text) {
        test::writeFile(file, text);
        // Cleared after the file is written and before it is read, so errors() holds just what the
        // constructor logs about this text.
        Logger::getStorage()->clear();
        return std::make_shared<SettingManager>(file.string());
    }
    // The storage is taken as newest first. Inserting each error at the front turns that round, so
    // errors()[0] is the oldest and errors().back() the latest.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        for (auto const& line : *Logger::getStorage())
            if (line.isError)
                found.insert(found.begin(), line.text);
        return found;
    }
    bool logged(std::string const& text) const {
        for (auto const& line : *Logger::getStorage())
            if (line.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Returns the first debug line met, which is the latest in a newest-first storage, or an empty
    // string if there is none.
    std::string lastDebug() const {
        for (auto const& line : *Logger::getStorage())
            if (line.isDebug)
                return line.text;
        return "";
    }

    // Must stay above file, whose initialiser uses it: members are initialised in the order of
    // their declaration.
    test::TempDir dir;
    std::filesystem::path file = dir / "Config/settings.txt";
};

TEST_F(SettingsFileTest, ReaderMessages) {
    struct Case {
        std::string text;
        std::string message; // the one error logged, empty for none
        std::string probe;   // a path that must (still) be there afterwards, or empty
    } const cases[] = {
        {"a\n\t\tx\tinteger\t1\tL\t0\t1\n", "Skipped a level of indentation at line 2", ""},
        {"\tx\tinteger\t1\tL\t0\t1\n",
         "Indentation - attempt to add to child node failed because no child node existed on line 1", ""},
        {"a\n\tb\n\t\tc\n\t\t\td\tboolean\ttrue\tL\n\t\t\t\n", "Unnamed node on line 5", "a/b/c/d"},
        {"a\n\tx\tinteger\t1\tL\t0\t1\n\t\ty\tboolean\ttrue\tL\n",
         "Indentation - attempt to add to child node failed because no child node existed on line 3", "a/x"},
        {"a\n\tnoname\n\t\tx\n", "", ""},
        {"x\n\tname\t\n", "Missing type parameter on line 2", ""},
        {"x\n\tname\tstring\tvalue\n", "Missing value parameter on line 2", ""},
        {"x\n\tn\tinteger\t5\tLabel\n", "Missing min value metadata on line 2", ""},
        {"x\n\tn\tinteger\t5\tLabel\t3\n", "Missing max value metadata on line 2", ""},
        {"x\n\tn\tDouble\t5\tLabel\n", "Invalid type double of line 2", ""},
        {"x\n\tn\tstring\tv\t\n\tm\tFloat\t0.5\tL\t0\t1\n", "", "x/m"},
    };
    for (Case const& c : cases) {
        auto settings = read(c.text);
        auto found = errors();
        if (c.message.empty()) {
            EXPECT_TRUE(found.empty()) << c.text << (found.empty() ? std::string() : found[0]);
            EXPECT_FALSE(settings->hadReadProblems());
        } else {
            // Ends the test if the count is wrong, since found[0] below must not be read from an
            // empty vector.
            ASSERT_EQ(found.size(), 1u) << c.text;
            EXPECT_EQ(found[0], c.message);
            EXPECT_TRUE(settings->hadReadProblems());
        }
        if (!c.probe.empty()) {
            EXPECT_NE(settings->getPreference(c.probe), nullptr) << c.probe;
        }
    }
}

TEST_F(SettingsFileTest, MissingNameForAPreferenceLineOfOnlyWhitespace) {
    // After its indentation the line holds a tab, so it is a preference line; trimmed, it is empty.
    auto settings = read("x\n\t \t\n\ty\tboolean\ttrue\tL\n");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Missing name parameter on line 2");
    EXPECT_TRUE(settings->getBool("x/y")); // a skipped line does not stop the reading
}

TEST_F(SettingsFileTest, CountsLinesLikeTheReaderReadsThem) {
    // The count is the line feeds plus one: empty text gives 1, and the two-line text below gives
    // 3, because the empty piece after its last line feed counts too.
    read("");
    EXPECT_EQ(lastDebug(), "Read 0 prefs from 1 lines");
    read("a\n\tx\tboolean\ttrue\tL\n");
    EXPECT_EQ(lastDebug(), "Read 1 prefs from 3 lines");
}

TEST_F(SettingsFileTest, MissingFileGivesEmptyTreeAndExportCreatesFolders) {
    // none.txt is never created, so the manager starts with an empty tree and one logged error,
    // yet it can still be filled and exported.
    auto settings = std::make_shared<SettingManager>((dir / "none.txt").string());
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Could not open preferences file " + (dir / "none.txt").string());
    settings->addBool("a/b", true, false, "B");
    // The Config folder does not exist yet here, as read() was not called, so the export has to
    // create it.
    ASSERT_TRUE(settings->exportToFile(file.string()));
    EXPECT_EQ(test::readFile(file), head + "a\n\tb\tboolean\ttrue\tB\n");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: reading and writing for the
    // owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, WriteReadWriteIsByteIdentical) {
    auto settings = std::make_shared<SettingManager>((dir / "none.txt").string());
    settings->addBool("rootflag", false, false, "Root");
    settings->addInt("graphics/openglmajor", 4, false, "OpenGL Version Major", 1, 4);
    settings->addFloat("graphics/big", 0.5f, false, "Big", 0, 1000000);
    settings->addEnum("graphics/quality", 2, "Quality", {"a", "b", "c"});
    settings->addString("hosting/password", "", false, "");
    settings->addColor("gui/textcolor", glm::vec4(1, 1, 1, 1), false, "Text");
    settings->addBool("hotbar/slot1/filled", true, false, "");
    // The maximum is written with six significant digits, so 1234567 becomes 1.23457e+06 and comes
    // back as 1234570. The second export gives the same text again, which is why the files can
    // still be identical.
    settings->addInt("hotbar/slot1/count", -3, false, "N", -10, 1234567);
    ASSERT_TRUE(settings->exportToFile(file.string()));
    std::string first = test::readFile(file);
    EXPECT_NE(first.find("graphics\n\topenglmajor\tinteger\t4\tOpenGL Version Major\t1\t4\n"), std::string::npos);
    EXPECT_NE(first.find("\tbig\tfloat\t0.500000\tBig\t0\t1e+06\n"), std::string::npos);
    EXPECT_NE(first.find("\tpassword\tstring\t\t\n"), std::string::npos);
    EXPECT_NE(first.find("hotbar\n\tslot1\n\t\tfilled\tboolean\ttrue\t\n"), std::string::npos);
    // A preference without a folder is expected directly after the header, with no indentation.
    // The 28 is the length of the expected line including its line feed.
    EXPECT_EQ(first.substr(head.size(), 28), "rootflag\tboolean\tfalse\tRoot\n");

    // Drops the error about none.txt, so that the check below sees only messages from reading the
    // exported file.
    Logger::getStorage()->clear();
    auto reread = std::make_shared<SettingManager>(file.string());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(errors().empty()) << errors().front();
    ASSERT_TRUE(reread->exportToFile(file.string()));
    EXPECT_EQ(test::readFile(file), first);
    EXPECT_EQ(reread->getPreference("hotbar/slot1/count")->maxValue, 1234570.0f); // six digits kept
}

TEST_F(SettingsFileTest, TypedValuesAreNormalisedOnWrite) {
    auto settings = read("g\n\tb\tboolean\tTRUE\tB\n\tf\tfloat\t0.5\tF\t0\t1\n");
    EXPECT_TRUE(settings->getPreference("g/b")->boolValue);
    // A preference holds both its text and a typed value. Reading "TRUE" sets boolValue, but
    // getBool() goes by the text, which becomes "true" only when the export rewrites it from the
    // typed value.
    EXPECT_FALSE(settings->getBool("g/b")); // the text is still TRUE
    EXPECT_EQ(settings->getString("g/f"), "0.5");
    // Changes the typed value alone; getString() returns the new number only after the export, in
    // the form with six decimals.
    settings->getPreference("g/f")->floatValue = 0.25f; // an editor's change
    settings->exportToFile(file.string());
    EXPECT_TRUE(settings->getBool("g/b"));
    EXPECT_EQ(settings->getString("g/f"), "0.250000");
}

TEST_F(SettingsFileTest, NamesAreLoweredButValuesAndLabelsKeepCase) {
    auto settings = read("Graphics\n\tDrawDistance\tInteger\tABC\tMy Label\t0\t1\n#\tcomment\n\t# not a comment\n");
    PreferencePair* preference = settings->getPreference("graphics/drawdistance");
    ASSERT_NE(preference, nullptr);
    EXPECT_EQ(preference->valueText, "ABC");
    EXPECT_EQ(preference->label, "My Label");
    // The two nodes are "graphics" and the indented "#" line. A "#" starts a comment only as the
    // very first character of a line.
    EXPECT_EQ(settings->getAllNodes().size(), 2u); // "# not a comment" is a node
}

TEST_F(SettingsFileTest, BadLineKeepsACopyOfTheOriginalBeforeWriteBack) {
    // The third line is indented by three tabs where two would be the deepest possible, so it is
    // skipped and would be lost in the rewritten file.
    std::string original = "a\n\tx\tinteger\t1\tL\t0\t1\n\t\t\tbroken\n\ty\tboolean\ttrue\tL\n";
    auto settings = read(original);
    EXPECT_TRUE(settings->hadReadProblems());
    ASSERT_TRUE(settings->exportToFile(file.string()));
    EXPECT_EQ(test::readFile(file.string() + ".bad"), original);
    // A clean file makes no copy.
    std::filesystem::remove(file.string() + ".bad");
    auto clean = read(test::readFile(file));
    clean->exportToFile(file.string());
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".bad"));
}

TEST_F(SettingsFileTest, TabsAndLineFeedsInValuesCannotInjectSettings) {
    auto settings = std::make_shared<SettingManager>((dir / "none.txt").string());
    // Each tab and line feed must become one space, which gives the two spaces after "Evil".
    // Written as it is, the value would end its line early, and the rest would be read back as a
    // boolean setting hosting/admin.
    settings->addString("hosting/servername", "Evil\n\tadmin\tboolean\ttrue\tx", false, "Name\twith tab");
    settings->exportToFile(file.string());
    Logger::getStorage()->clear();
    auto reread = std::make_shared<SettingManager>(file.string());
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(reread->getPreference("hosting/admin"), nullptr);
    EXPECT_EQ(reread->getString("hosting/servername"), "Evil  admin boolean true x");
    EXPECT_EQ(reread->getPreference("hosting/servername")->label, "Name with tab");
}

// Two copies of the game in one folder (a dedicated server and a client) each read the file at
// their start and write it back later: what the other changed in between survives, setting by
// setting, and only where both changed the same setting does the later writer's value win.
TEST_F(SettingsFileTest, WriteBackKeepsWhatAnotherWriterChangedSinceTheRead) {
    auto mine = read("graphics\n\tdrawdistance\tinteger\t100\tD\t0\t1000\n\tvsync\tboolean\ttrue\tV\n"
                     "\tfov\tfloat\t90\tF\t1\t179\naccount\n\ttoken\tstring\tsecret\t\n"
                     "hosting\n\tport\tinteger\t8000\tP\t1024\t65535\n");
    // Must read the file before either manager exports, so that both start from the same values.
    auto theirs = std::make_shared<SettingManager>(file.string());
    theirs->getPreference("graphics/drawdistance")->intValue = 500;
    theirs->addString("hosting/servername", "Their server", false, "Name");
    theirs->remove("account"); // logged out there
    theirs->getPreference("hosting/port")->intValue = 9000;
    ASSERT_TRUE(theirs->exportToFile(file.string()));

    mine->getPreference("graphics/vsync")->boolValue = false;
    mine->getPreference("hosting/port")->intValue = 7000;
    Logger::getStorage()->clear();
    // Merges three states: what this manager read, what it holds now and what the file holds now.
    // The distance, the server name and the removed account changed only in the file and are
    // taken, which makes 3; the port changed on both sides, so 7000 beats 9000. The fov went from
    // "90" to "90.000000" in the file, which does not count as a change.
    ASSERT_TRUE(mine->exportToFile(file.string()));

    SettingManager after(file.string());
    EXPECT_EQ(after.getInt("graphics/drawdistance"), 500);
    EXPECT_EQ(after.getString("hosting/servername"), "Their server");
    EXPECT_EQ(after.getPreference("account/token"), nullptr);
    EXPECT_FALSE(after.getBool("graphics/vsync"));
    EXPECT_EQ(after.getInt("hosting/port"), 7000);
    EXPECT_EQ(after.getString("graphics/fov"), "90.000000");
    // The tree that wrote holds what it took, so the program goes on with the other's values.
    EXPECT_EQ(mine->getInt("graphics/drawdistance"), 500);
    EXPECT_EQ(mine->getPreference("graphics/drawdistance")->intValue, 500);
    EXPECT_TRUE(logged("Config/settings.txt was changed by another program since this one read it: took 3 of its "
                       "changes, kept this one's value of 1 that both changed"));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Its own write is no change by another: writing again takes nothing back.
    Logger::getStorage()->clear();
    // The comparison now has to start from the last write. Measured against the 100 of the first
    // read, the 500 in the file would look like another program's change.
    mine->getPreference("graphics/drawdistance")->intValue = 250;
    ASSERT_TRUE(mine->exportToFile(file.string()));
    EXPECT_FALSE(logged("was changed by another program"));
    EXPECT_EQ(SettingManager(file.string()).getInt("graphics/drawdistance"), 250);

    // A file emptied meanwhile (cut off, not another copy's write) takes nothing away.
    std::ofstream(file, std::ios::trunc).close();
    mine->getPreference("graphics/fov")->floatValue = 80.0f;
    ASSERT_TRUE(mine->exportToFile(file.string()));
    // Compared setting by setting, an empty file would look as if the other program had removed
    // everything. The values must instead come back from the tree in memory, including the server
    // name taken earlier.
    SettingManager kept(file.string());
    EXPECT_EQ(kept.getInt("graphics/drawdistance"), 250);
    EXPECT_EQ(kept.getString("hosting/servername"), "Their server");
    EXPECT_EQ(kept.getInt("hosting/port"), 7000);
}

// Writing the settings over their own file fails partway: the old file stays byte for byte,
// nothing is left beside it, and the failure is reported.
TEST_F(SettingsFileTest, FailedWriteKeepsTheOldFileAndReportsIt) {
    auto settings = read("a\n\tb\tboolean\ttrue\tB\n");
    std::string before = test::readFile(file);
    settings->addString("a/long", std::string(200, 'x'), false, "Long");
    bool written;
    {
        // The old file has 20 bytes, so the limit is 28, and the new text with its 200-character
        // value cannot fit. The limit lives only in this block, so the checks below run without
        // it.
        test::FileSizeLimit limit(before.size() + 8);
        written = settings->exportToFile(file.string());
    }
    EXPECT_FALSE(written);
    ASSERT_FALSE(errors().empty());
    // rfind with position 0 tests only the beginning, so the message may go on after this text.
    EXPECT_EQ(errors().back().rfind("Could not open file " + file.string() + " for exporting preferences.", 0), 0u);
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(test::folderEntries(file.parent_path()), std::vector<std::string>{"settings.txt"});
}

} // namespace
} // namespace qvl
