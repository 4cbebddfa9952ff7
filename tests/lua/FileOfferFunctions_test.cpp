// addServerFile and addServerFolder as scripts call them, in a game folder made for the test.
#include <algorithm>
#include <filesystem>

#include "lua/ScriptTestSupport.h"
#include "server/ServerFileOffers.h"
#include "support/TestSupport.h"

namespace qvl::lua {
namespace {

namespace fs = std::filesystem;

// Runs script calls through `eval` and compares three things: the printed return value, the error
// lines in `log`, and the paths left in `pd.offeredFiles`. Files written by `makeFile` land in a
// temporary folder that is also the current directory, so the relative paths in the scripts find
// them. Offers and log lines pile up from call to call: a test either clears them before the next
// call or relies on the pile to show that later calls added nothing.
class FileOffers : public test::ScriptFixture {
protected:
    void makeFile(std::string const& path, std::string const& bytes = "x") {
        qvl::test::writeFile(game.path() / path, bytes);
    }
    // The offered paths, sorted (a folder is walked in the file system's order).
    std::vector<std::string> offered() const {
        std::vector<std::string> paths;
        for (auto const& offer : pd.offeredFiles)
            paths.push_back(offer.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Has to stay above `inGame`, whose initialiser reads `game.path()`. Members are destroyed in
    // reverse, so the current path guard ends while the folder object still exists.
    qvl::test::TempDir game;
    qvl::test::ScopedCurrentPath inGame{game.path()};
};

// The reason given for a path of no accepted kind. `addServerFile(7)` reaches it because Lua lets
// a number pass as the string "7", which has no extension; the kind is judged before the file is
// looked for, since no file 7 exists either.
constexpr char const* noKind =
    "clients only take sounds, models, textures, model descriptors, videos, brick shapes and sky images";

TEST_F(FileOffers, AddServerFileOffersOneFileOrSaysWhyNot) {
    makeFile("Add-ons/Foo/a.png");
    // `errors` is compared whole, so an accepted call must log nothing and a refused one exactly
    // its one line.
    struct Case {
        char const* call;
        char const* result;
        std::vector<std::string> errors;
    } const cases[] = {
        {"addServerFile('Add-ons/Foo/a.png')", "true", {}},
        {"addServerFile()", "false", {"Expected 1 string argument, a file path"}},
        {"addServerFile(nil)", "false", {"Expected 1 string argument, a file path"}},
        {"addServerFile('Add-ons/Foo/a.png', 'b')", "false", {"Expected 1 string argument, a file path"}},
        {"addServerFile({})", "false", {"Expected 1 string argument, a file path"}},
        {"addServerFile(7)", "false", {std::string("Can't offer 7 to clients: ") + noKind}},
        {"addServerFile('Add-ons/Foo/b.png')", "false", {"Can't offer Add-ons/Foo/b.png to clients: no such file"}},
        // The zero byte stays in the path, which is refused rather than opened short.
        {"addServerFile('Add-ons/Foo/a.png\\0.png')",
         "false",
         {"Can't offer Add-ons/Foo/a.png\\x00.png to clients: file has to be inside the game's folder"}},
    };
    for (auto const& c : cases) {
        log.clear();
        EXPECT_EQ(eval(c.call), c.result) << c.call;
        EXPECT_EQ(log.errors(), c.errors) << c.call;
    }
    // Offers aren't cleared between the cases, so one path here shows that the seven refused calls
    // left no entry behind.
    EXPECT_EQ(offered(), std::vector<std::string>{"Add-ons/Foo/a.png"});
}

// A folder tree's content files, all or only those of some extensions; what the walk skips it
// skips silently.
TEST_F(FileOffers, AddServerFolderOffersTheContentFilesOfATree) {
    // The upper-case endings are accepted like the lower-case ones. `server.lua`,
    // `description.txt` and `noextension` are passed over, the second although `f.txt` is offered,
    // and `Other/g.wav` lies outside the walked tree.
    for (char const* path : {"Add-ons/Foo/a.WAV", "Add-ons/Foo/b.png", "Add-ons/Foo/c.Png", "Add-ons/Foo/sub/d.wav",
                             "Add-ons/Foo/e.ogg", "Add-ons/Foo/f.txt", "Add-ons/Foo/server.lua",
                             "Add-ons/Foo/description.txt", "Add-ons/Foo/noextension", "Add-ons/Other/g.wav"})
        makeFile(path);
    // A link to a folder inside the game is not descended into, so no `linked/g.wav` is expected.
    // The dangling link is dropped without an error, while the link to a real file is offered
    // under its own name, `h.wav`.
    fs::create_directory_symlink(game.path() / "Add-ons/Other", game.path() / "Add-ons/Foo/linked");
    fs::create_symlink(game.path() / "Add-ons/Foo/missing.wav", game.path() / "Add-ons/Foo/broken.wav");
    fs::create_symlink(game.path() / "Add-ons/Other/g.wav", game.path() / "Add-ons/Foo/h.wav");
    std::vector<std::string> const everything{"Add-ons/Foo/a.WAV",    "Add-ons/Foo/b.png", "Add-ons/Foo/c.Png",
                                              "Add-ons/Foo/e.ogg",    "Add-ons/Foo/f.txt", "Add-ons/Foo/h.wav",
                                              "Add-ons/Foo/sub/d.wav"};
    // Leaving the second argument out means no filter, but an explicit nil is refused with this
    // message, so the number of arguments matters and not just their values.
    std::string const usage = "Expected a folder, and optionally a table of file extensions to keep to";
    // Filter entries match in either case and with or without a dot: `{'WAV', '.Png'}` keeps five
    // files. Strings count under whatever key they have, the other values are skipped, and an
    // empty table filters nothing.
    struct Case {
        std::string call;
        std::vector<std::string> paths;
        std::vector<std::string> errors;
    } const cases[] = {
        {"addServerFolder('Add-ons/Foo', {'WAV', '.Png'})",
         {"Add-ons/Foo/a.WAV", "Add-ons/Foo/b.png", "Add-ons/Foo/c.Png", "Add-ons/Foo/h.wav", "Add-ons/Foo/sub/d.wav"},
         {}},
        {"addServerFolder('Add-ons/Foo', {})", everything, {}},
        {"addServerFolder('Add-ons/Foo')", everything, {}},
        {"addServerFolder('Add-ons/Foo/')", everything, {}},
        {"addServerFolder('Add-ons//Foo///', {x = 'ogg', [5] = true, {}})", {"Add-ons/Foo/e.ogg"}, {}},
        // The filter narrows the content kinds, never widens them.
        {"addServerFolder('Add-ons/Foo', {'lua', 'TXT'})", {"Add-ons/Foo/f.txt"}, {}},
        {"addServerFolder('Add-ons/Foo', 'wav')", {}, {usage}},
        {"addServerFolder('Add-ons/Foo', nil)", {}, {usage}},
        {"addServerFolder()", {}, {usage}},
        {"addServerFolder({})", {}, {usage}},
        {"addServerFolder('../Foo')", {}, {"Can't offer ../Foo to clients: folder has to be inside the game's folder"}},
        {"addServerFolder('/tmp')", {}, {"Can't offer /tmp to clients: folder has to be inside the game's folder"}},
        {"addServerFolder('Add-ons/Foo/b.png')", {}, {"Can't offer Add-ons/Foo/b.png to clients: no such folder"}},
        {"addServerFolder('Add-ons/None')", {}, {"Can't offer Add-ons/None to clients: no such folder"}},
    };
    for (auto const& c : cases) {
        pd.offeredFiles.clear();
        log.clear();
        // The call returns how many files it offered, so the length of the expected list serves as
        // the expected result, and a refused folder gives 0.
        EXPECT_EQ(eval(c.call), std::to_string(c.paths.size())) << c.call;
        // "Add-ons/" takes up positions 0 to 7, so erasing the character at 8 turns
        // "Add-ons//Foo/e.ogg" into "Add-ons/Foo/e.ogg", the form used in the case.
        std::vector<std::string> paths = offered();
        // "Add-ons//Foo///" is the script's own spelling: its slashes stay, but for the last.
        for (auto& path : paths)
            if (path.rfind("Add-ons//Foo/", 0) == 0)
                path.erase(8, 1);
        EXPECT_EQ(paths, c.paths) << c.call;
        EXPECT_EQ(log.errors(), c.errors) << c.call;
    }
}

TEST_F(FileOffers, AFolderOffersWhatItCanAndCountsIt) {
    makeFile("Add-ons/Foo/a.wav");
    makeFile("Add-ons/Foo/b.wav");
    makeFile("Add-ons/Foo/large.wav");
    // Grows the file to one byte over the limit, which leaves its size as the one thing that sets
    // it apart from `a.wav` and `b.wav`. Its refusal doesn't stop the walk or enter the count.
    fs::resize_file(game.path() / "Add-ons/Foo/large.wav", content::largestOfferedFile + 1);
    EXPECT_EQ(eval("addServerFolder('Add-ons/Foo')"), "2");
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{
                  "Can't offer Add-ons/Foo/large.wav to clients: files have to be between 1 byte and 64 Mb"});
    EXPECT_EQ(offered(), (std::vector<std::string>{"Add-ons/Foo/a.wav", "Add-ons/Foo/b.wav"}));
}

// A walk of the whole game folder offers the add-ons' files and passes the settings, the logs
// and links out of their folder by, one line each; those folders cannot be walked on their own.
TEST_F(FileOffers, TheSettingsTheLogsAndLinksOutAreNeverOffered) {
    // The settings and logs end in .txt, an accepted kind, so it is their folder that keeps them
    // back and not their extension.
    for (char const* path : {"Add-ons/Foo/a.png", "Config/settings.txt", "Config/state.txt", "Logs/log.txt",
                             "Logs/error.txt", "Logs/old/log.txt"})
        makeFile(path);
    fs::create_directory_symlink("/etc", game.path() / "Add-ons/Foo/etc");
    fs::create_symlink("/etc/passwd", game.path() / "Add-ons/Foo/passwd.txt");
    EXPECT_EQ(eval("addServerFolder('.')"), "1");
    EXPECT_EQ(offered(), std::vector<std::string>{"./Add-ons/Foo/a.png"});
    std::vector<std::string> errors = log.errors();
    // Errors come in the order of the walk, which the file system decides, so they are sorted
    // before the comparison. `Config` holds two files but gives one line, because the folder is
    // refused as a whole.
    std::sort(errors.begin(), errors.end());
    std::string const secret = " to clients: files in Config/, Logs/ and Downloads/ are never offered";
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Can't offer ./Add-ons/Foo/etc to clients: folder has to be inside the game's folder",
                          "Can't offer ./Add-ons/Foo/passwd.txt to clients: file has to be inside the game's folder",
                          "Can't offer ./Config" + secret,
                          "Can't offer ./Logs" + secret,
                      }));
    // A folder below `Logs` and another spelling of `Logs` are refused just like the plain name.
    for (char const* folder : {"Config", "Logs/old", "./Logs"}) {
        log.clear();
        EXPECT_EQ(eval("addServerFolder('" + std::string(folder) + "')"), "0") << folder;
        EXPECT_EQ(log.errors(), std::vector<std::string>{"Can't offer " + std::string(folder) + secret}) << folder;
    }
    EXPECT_EQ(eval("addServerFolder('Add-ons/Foo/etc')"), "0");
    // Nothing was cleared since the walk of ".", so the single path shows that the calls naming a
    // folder directly added none.
    EXPECT_EQ(offered(), std::vector<std::string>{"./Add-ons/Foo/a.png"});
}

TEST_F(FileOffers, AServerOffersAtMost4096Files) {
    for (int index = 1; index <= 4097; index++)
        makeFile("f/" + std::to_string(index) + ".png");
    // Counts the accepted calls in a script global, which the next `eval` reads back; the last of
    // the 4097 calls is the one refused.
    run("offered = 0 for i = 1, 4097 do if addServerFile('f/' .. i .. '.png') then offered = offered + 1 end end");
    EXPECT_EQ(eval("offered"), "4096");
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Can't offer f/4097.png to clients: a server can only offer 4096 files"});
    // What is offered already may be offered again.
    EXPECT_EQ(eval("addServerFile('f/1.png')"), "true");
    EXPECT_EQ(eval("addServerFolder('f')"), "4096");
    // The folder call returned 4096 although the list was already full: files offered before count
    // again but are not entered a second time.
    EXPECT_EQ(pd.offeredFiles.size(), 4096u);
}

} // namespace
} // namespace qvl::lua
