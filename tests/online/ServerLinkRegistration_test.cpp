// Registering the game as the desktop's opener of "qvl://" links, with stand-in desktop tools.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "online/ServerLinks.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::online {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object (unset with nullopt).
class ScopedVariable {
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the string
    // literals passed here do.
    ScopedVariable(char const* name, std::optional<std::string> value) : name(name) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer hold it afterwards.
        if (char const* old = std::getenv(name))
            previous = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    char const* name;
    // Empty when the variable wasn't set at first, so the destructor unsets it instead of leaving
    // it set to an empty text.
    std::optional<std::string> previous;
};

TEST(ServerLinkRegistration, ExecArgumentsAreQuotedForTheDesktop) {
    // A desktop entry undoes escapes twice, first for the value as a string and then for the
    // quoted argument, so $x becomes "\\$x" with two backslashes and a lone backslash becomes
    // four. A percent sign is doubled because a single one starts a field code such as %u.
    struct Case {
        std::string text;
        std::string quoted;
    } const cases[] = {
        {"plain", "\"plain\""},     {"a b", "\"a b\""},  {"a\"b", "\"a\\\\\"b\""}, {"$x", "\"\\\\$x\""},
        {"`x`", "\"\\\\`x\\\\`\""}, {"50%", "\"50%%\""}, {"\\", "\"\\\\\\\\\""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(desktopExecArgument(c.text), c.quoted) << c.text;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "tools");
        fs::create_directories(dir / "bin");
        fs::create_directories(game);
        writeTool("xdg-mime", 0);
        writeTool("update-desktop-database", 0);
        writeExecutable(dir / "bin" / "quorvale", "");
        // The lambda captures the fixture, so TearDown has to clear the reader before the fixture
        // is destroyed.
        setExecutablePathReaderForTests([this](std::string& path) {
            path = (dir / "bin" / "quorvale").string();
            return true;
        });
    }
    void TearDown() override { setExecutablePathReaderForTests({}); }

    static void writeExecutable(fs::path const& path, std::string const& text) {
        test::writeFile(path, text);
        // Replaces the whole mode with read, write and execute for the owner; without the execute
        // bit a tool couldn't be run from PATH.
        fs::permissions(path, fs::perms::owner_all);
    }
    // A stand-in tool that logs its arguments to tools.log and exits with `status`.
    void writeTool(std::string const& name, int status) {
        // The script appends, so tools.log shows the calls in order, and $* joins the arguments
        // with spaces.
        writeExecutable(dir / "tools" / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" +
                                                  (dir / "tools.log").string() + "'\nexit " + std::to_string(status) +
                                                  "\n");
    }
    std::string toolLog() const { return fs::exists(dir / "tools.log") ? test::readFile(dir / "tools.log") : ""; }
    fs::path entry() const { return dir / "data" / "applications" / "quorvale-links.desktop"; }
    // Program and folder are quoted, but %u stays bare with its single percent sign, since the
    // desktop replaces it with the link.
    std::string expectedEntry(std::string const& program) const {
        return "[Desktop Entry]\nType=Application\nName=Quorvale\n"
               "Comment=Joins the Quorvale server a qvl:// link points to\n"
               "Exec=" +
               desktopExecArgument(program) + " -folder " + desktopExecArgument(game.string()) +
               " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/qvl;\n";
    }

    // Declared first because the initializers below build their paths from it.
    test::TempDir dir;
    // The space makes the -folder argument depend on quoting. Not const, as a failure case points
    // it elsewhere.
    fs::path game = dir / "my game";
    ScopedVariable path{"PATH", (dir / "tools").string() + ":/usr/bin:/bin"};
    ScopedVariable home{"HOME", (dir / "home").string()};
    ScopedVariable data{"XDG_DATA_HOME", (dir / "data").string()};
};

TEST_F(Registration, WritesTheEntryOnceAndRunsTheTools) {
    // The current directory is what should end up as the entry's -folder argument.
    test::ScopedCurrentPath inside(game);
    test::LogCapture log;
    registerServerLinkHandler();
    EXPECT_EQ(test::readFile(entry()), expectedEntry((dir / "bin" / "quorvale").string()));
    EXPECT_EQ(toolLog(), "xdg-mime default quorvale-links.desktop x-scheme-handler/qvl\n"
                         "update-desktop-database " +
                             (dir / "data" / "applications").string() + "\n");
    EXPECT_EQ(log.dump(), "i: qvl:// links from the browser open this copy of the game now\n");

    // Unchanged: nothing written, no tool run, nothing logged.
    auto const written = fs::last_write_time(entry());
    // Starts the tool log afresh, so that any call in the second registration would show.
    fs::remove(dir / "tools.log");
    log.clear();
    registerServerLinkHandler();
    EXPECT_EQ(fs::last_write_time(entry()), written);
    EXPECT_EQ(toolLog(), "");
    EXPECT_TRUE(log.lines.empty()) << log.dump();

    // A launcher script beside the executable takes its place.
    writeExecutable(dir / "bin" / "Quorvale.sh", "#!/bin/sh\n");
    registerServerLinkHandler();
    EXPECT_EQ(test::readFile(entry()), expectedEntry((dir / "bin" / "Quorvale.sh").string()));
}

TEST_F(Registration, FindsTheApplicationsFolderOnlyFromAbsolutePaths) {
    test::ScopedCurrentPath inside(game);
    {
        // Overrides the fixture's absolute value until the block ends; the relative one is passed
        // over and the entry goes under HOME instead.
        ScopedVariable relative("XDG_DATA_HOME", "data");
        registerServerLinkHandler();
        EXPECT_TRUE(fs::exists(dir / "home" / ".local" / "share" / "applications" / "quorvale-links.desktop"));
    }
    // Clears what the first part left, so the checks for absence below speak only of the second
    // registration.
    fs::remove_all(dir / "home");
    fs::remove(dir / "tools.log");
    ScopedVariable relativeData("XDG_DATA_HOME", "data");
    ScopedVariable relativeHome("HOME", std::nullopt);
    test::LogCapture log;
    registerServerLinkHandler();
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    EXPECT_EQ(toolLog(), "");
    EXPECT_FALSE(fs::exists(dir / "home"));
    EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(Registration, FailuresAreLoggedAndStopTheRestOfTheWork) {
    std::string const mimeFailed =
        "e: Wrote " + entry().string() + " but xdg-mime couldn't make it what opens qvl:// links\n";
    // The written column tells how far the work got: xdg-mime runs after the entry is written, so
    // its failure leaves the file there, while a bad folder or unknown executable stops before
    // that. A missing update-desktop-database still counts as success.
    struct Case {
        char const* what;
        std::function<void()> prepare;
        std::string logged;
        std::string tools;
        bool written;
    } const cases[] = {
        {"a line feed in the folder", [&] { game = dir / "line\nfeed"; },
         "e: Couldn't register the game to open qvl:// links from where it is\n", "", false},
        {"xdg-mime fails", [&] { writeTool("xdg-mime", 1); }, mimeFailed,
         "xdg-mime default quorvale-links.desktop x-scheme-handler/qvl\n", true},
        {"no update-desktop-database", [&] { fs::remove(dir / "tools" / "update-desktop-database"); },
         "i: qvl:// links from the browser open this copy of the game now\n",
         "xdg-mime default quorvale-links.desktop x-scheme-handler/qvl\n", true},
        {"the executable cannot be found", [&] { setExecutablePathReaderForTests([](std::string&) { return false; }); },
         "e: Couldn't find where the game is to open qvl:// links with it\n", "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Run again for each row to put back the tools and the path reader that an earlier row's
        // prepare changed.
        SetUp();
        // An unchanged entry from the row before would make registration do nothing, and would
        // also spoil the check of whether it was written.
        fs::remove_all(dir / "data");
        fs::remove(dir / "tools.log");
        c.prepare();
        // Comes after prepare because the first row names a folder that doesn't exist yet, and it
        // must exist to be entered.
        fs::create_directories(game);
        test::ScopedCurrentPath inside(game);
        test::LogCapture log;
        registerServerLinkHandler();
        EXPECT_EQ(log.dump(), c.logged);
        EXPECT_EQ(toolLog(), c.tools);
        EXPECT_EQ(fs::exists(entry()), c.written);
        // Undoes the line feed case, which would otherwise make the later rows fail for that
        // reason.
        game = dir / "my game";
    }
}

} // namespace
} // namespace qvl::online
