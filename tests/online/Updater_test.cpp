/*
 * Follows an update through planning, staging and applying, then through the restart. Planning
 * reduces a manifest to what differs from the game folder, finishing the staging checks the
 * downloads and writes Update/staged.json, and applying reads that list, moves the files in,
 * deletes and clears Update away. The steps work on relative paths, so tests that touch files
 * first make a temporary folder their working directory, which is state of the whole process. A
 * restart replaces the running process, so it is tried in a child and judged by exit status, log
 * and what a script wrote.
 */
#include "online/Updater.h"

#include <limits>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/Crypto.h"
#include "core/Json.h"
#include "core/Logger.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using namespace qvl::online;
namespace fs = std::filesystem;
using qvl::test::readFile;
using qvl::test::writeFile;

// Also serves as a well-formed hash for files that don't exist in the folder, where its value
// plays no part in the plan.
std::string const helloHash = qvl::sha256Hex("hello");

// Fetches the parser's own wording, so the expectations below follow it when it changes. The parse
// result is dropped because the callers pass text that fails.
std::string parserMessage(std::string const& text) {
    qvl::JsonValue value;
    std::string message;
    qvl::parseJson(text, value, message);
    return message;
}

// A game folder of plain files, the test's working directory while it lives.
struct GameFolder {
    // Declared before the path guard: members are destroyed in reverse, so the working directory
    // is left before the folder is removed.
    qvl::test::TempDir dir;
    qvl::test::ScopedCurrentPath inside{dir.path()};
};

// Two dots are refused wherever they stand, so even the plain name "a..b" fails. Backslashes,
// colons and the control bytes tried here fail too, while 0x7f and UTF-8 bytes pass. The limit
// counts bytes: 512 pass, 513 don't. The case with a NUL gives its length, since the string would
// otherwise end at "a".
TEST(Updater, SafePathsAreTheOnlyOnesActedOn) {
    struct Case {
        std::string path;
        bool safe;
    } const cases[] = {
        {"", false},
        {"/a", false},
        {"\\a", false},
        {"a/../b", false},
        {"a..b", false},
        {"..a", false},
        {"a\\b", false},
        {"c:d", false},
        {"a\tb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {std::string(513, 'a'), false},
        {std::string(512, 'a'), true},
        {"a/b/c.txt", true},
        {"./a", true},
        {"a//b", true},
        {"a/", true},
        {".hidden", true},
        {"Assets/\xc3\xa9t\xc3\xa9.png", true},
        {"\x7f", true},
    };
    for (Case const& c : cases)
        EXPECT_EQ(safeUpdatePath(c.path), c.safe) << c.path.size() << " bytes: " << c.path.substr(0, 20);
}

TEST(Updater, PlanningComparesTheManifestWithTheGameFolder) {
    GameFolder game;
    // The files named for deletion exist here, apart from missing.txt and ../x. When kept.txt or
    // refused.txt stays out of the deletions, that is because the manifest lists it and not
    // because there was nothing to delete.
    writeFile("current.txt", "hello");
    writeFile("old.txt", "x");
    writeFile("kept.txt", "x");
    writeFile("refused.txt", "x");
    // An upper-case hash must come out of the plan in lower case, the form sha256Hex gives. The
    // cast is there because toupper is undefined for negative values other than EOF.
    std::string upper = qvl::sha256Hex("new");
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The hashes of kept.txt and refused.txt are one digit short and one too long, 63 and 65
    // instead of 64. Such an entry isn't fetched, yet its path still counts as listed and shields
    // the file from the delete list. The 5 among the deletions is an entry that isn't text.
    std::string const manifest =
        R"({"game_version":67.9,"name":"Sixty-seven","files":[)"
        R"({"path":"current.txt","sha256":")" +
        helloHash +
        R"(","size":5},)"
        R"({"path":"a/b","sha256":")" +
        upper +
        R"(","size":3,"executable":true},)"
        R"({"path":"kept.txt","sha256":")" +
        std::string(63, 'a') +
        R"("},)"
        R"({"path":"refused.txt","sha256":")" +
        std::string(65, 'a') +
        R"("},)"
        R"({"path":"../x","sha256":")" +
        helloHash +
        R"("}],)"
        R"("delete":["old.txt","kept.txt","refused.txt","missing.txt","../x",5,"current.txt"]})";
    qvl::test::LogCapture log;
    UpdatePlan plan;
    std::string reason;
    ASSERT_TRUE(planUpdate(manifest, "https://u/67", plan, reason)) << reason;
    // The fraction is cut off, not rounded: 67.9 becomes 67.
    EXPECT_EQ(plan.gameVersion, 67);
    EXPECT_EQ(plan.name, "Sixty-seven");
    EXPECT_EQ(plan.filesBaseUrl, "https://u/67/");
    ASSERT_EQ(plan.files.size(), 1u) << "the current file is skipped";
    EXPECT_EQ(plan.files[0].path, "a/b");
    EXPECT_EQ(plan.files[0].sha256, qvl::sha256Hex("new")) << "lower-cased";
    EXPECT_TRUE(plan.files[0].executable);
    // Only what has to be fetched is added up: the 3 bytes of a/b, without the 5 of current.txt.
    EXPECT_EQ(plan.totalBytes, 3);
    EXPECT_EQ(plan.deletions, std::vector<std::string>{"old.txt"}) << "listed files are never deleted";
    // The comparison is exact, so it also shows that the dropped deletions, such as missing.txt,
    // ../x and the 5, are passed over without an error line.
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "Ignoring kept.txt in the update: it isn't a path and a hash we'd act on",
                                "Ignoring refused.txt in the update: it isn't a path and a hash we'd act on",
                                "Ignoring ../x in the update: it isn't a path and a hash we'd act on",
                            }));
}

// A version that is text or doesn't fit 32 bits reads as 0 and doesn't refuse the manifest: 3e9
// lies above 2147483647. Fractions are cut towards zero, so -2.5 gives -2. In the row without a
// file list the version and base URL are filled in although planning fails, so a caller has to go
// by the result and not by the fields.
TEST(Updater, ManifestFieldsAndRefusalsReadAsTheyShould) {
    GameFolder game;
    struct Case {
        char const* what;
        std::string manifest;
        std::string baseUrl;
        bool ok;
        std::string reason; // a prefix
        int32_t version;
        std::string expectedBase;
    } const cases[] = {
        {"empty files", R"({"files":[]})", "", true, "", 0, ""},
        {"version as text", R"({"game_version":"67","files":[]})", "https://u/", true, "", 0, "https://u/"},
        {"version past 32 bits", R"({"game_version":3e9,"files":[]})", "", true, "", 0, ""},
        {"negative version", R"({"game_version":-2.5,"files":[]})", "", true, "", -2, ""},
        {"no files", R"({"game_version":67,"files":{}})", "https://u", false, "The manifest didn't list any files.", 67,
         "https://u/"},
        {"not JSON", "files: none", "", false, parserMessage("files: none"), 0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        UpdatePlan plan;
        std::string reason;
        EXPECT_EQ(planUpdate(c.manifest, c.baseUrl, plan, reason), c.ok);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        EXPECT_EQ(plan.gameVersion, c.version);
        EXPECT_EQ(plan.filesBaseUrl, c.expectedBase);
    }
    // 1e19 is above the largest 64-bit value, about 9.22e18, and reads as 0; 7.9 is cut to 7.
    // Neither file exists in the folder, so both stay in the plan.
    UpdatePlan sizes;
    std::string reason;
    ASSERT_TRUE(planUpdate(R"({"files":[{"path":"a","sha256":")" + helloHash +
                               R"(","size":1e19},)"
                               R"({"path":"b","sha256":")" +
                               helloHash + R"(","size":7.9}]})",
                           "", sizes, reason));
    ASSERT_EQ(sizes.files.size(), 2u);
    EXPECT_EQ(sizes.files[0].size, 0) << "past 64 bits";
    EXPECT_EQ(sizes.files[1].size, 7);

    // Two sizes of 9e18 each fit, but their sum of 1.8e19 doesn't, so the total stops at the limit
    // instead of overflowing. The file of size -5 comes last to show that a negative size doesn't
    // pull the total down again.
    UpdatePlan huge;
    ASSERT_TRUE(planUpdate(R"({"files":[{"path":"a","sha256":")" + helloHash +
                               R"(","size":9e18},)"
                               R"({"path":"b","sha256":")" +
                               helloHash +
                               R"(","size":9e18},)"
                               R"({"path":"c","sha256":")" +
                               helloHash + R"(","size":-5}]})",
                           "", huge, reason));
    EXPECT_EQ(huge.totalBytes, std::numeric_limits<int64_t>::max()) << "the total stays at the largest";
}

TEST(Updater, StagingChecksEveryDownloadAndWritesTheList) {
    GameFolder game;
    UpdatePlan plan;
    plan.gameVersion = 67;
    plan.name = "67";
    plan.files.push_back({"a/b", helloHash, 5, true});
    plan.deletions.push_back("old.txt");
    // The download has to lie at its staged path before the staging is finished, since that step
    // checks it against the plan.
    writeFile(stagedPathFor("a/b"), "hello");
    EXPECT_EQ(stagedPathFor("Assets/x.png"), "Update/files/Assets/x.png");

    std::string reason;
    ASSERT_TRUE(finishStagedUpdate(plan, reason)) << reason;
    // The list holds no hash or size: the bytes are checked before it is written, so its presence
    // marks a complete staging.
    EXPECT_EQ(readFile("Update/staged.json"),
              R"({"files":[{"path":"a/b","executable":true}],"delete":["old.txt"],"version":67,"name":"67"})");
    EXPECT_TRUE(haveStagedUpdate());

    // Still 5 bytes, so the size agrees and only the hash can tell that the contents are wrong.
    // The whole Update folder goes, including the list written by the success above, and nothing
    // half right is left to apply.
    writeFile(stagedPathFor("a/b"), "hellO");
    EXPECT_FALSE(finishStagedUpdate(plan, reason));
    EXPECT_EQ(reason, "a/b didn't come down in one piece");
    EXPECT_FALSE(fs::exists("Update"));

    // The failure above removed Update, so this also shows that finishing creates the folder when
    // no download has done so.
    UpdatePlan deletionsOnly;
    deletionsOnly.deletions = {"old.txt"};
    ASSERT_TRUE(finishStagedUpdate(deletionsOnly, reason)) << reason;
    EXPECT_EQ(readFile("Update/staged.json"), R"({"files":[],"delete":["old.txt"],"version":0,"name":""})");
}

// Puts a staging list and its staged files into the current game folder.
void stage(std::string const& list, std::vector<std::pair<std::string, std::string>> const& files = {}) {
    // The list and the files are independent, so a case can list a path whose file was never
    // staged.
    writeFile("Update/staged.json", list);
    for (auto const& [path, bytes] : files)
        writeFile(stagedPathFor(path), bytes);
}

TEST(Updater, ApplyingPutsStagedFilesInPlaceAndRemovesTheStaging) {
    struct Case {
        char const* what;
        std::function<void()> prepare;
        bool changed;
        std::vector<std::string> lines; // every log line, in order
        std::function<void()> check;
    } const cases[] = {
        {"no staging list",
         [] { writeFile("Update/files/a.txt", "half"); },
         false,
         {},
         [] { EXPECT_TRUE(fs::exists("Update/files/a.txt")); }},
        {"a list that is not JSON",
         [] { stage("{\"files\":"); },
         false,
         {"The staged update couldn't be read (" + parserMessage("{\"files\":") + "), throwing it away"},
         [] {}},
        {"folders that do not exist",
         [] {
             // Without a version number in the list, the log line still says 67: it takes the
             // name.
             stage(R"({"files":[{"path":"a/b/c.txt"}],"name":"67"})", {{"a/b/c.txt", "new"}});
         },
         true,
         {"Putting version 67 in place", "Update applied"},
         [] { EXPECT_EQ(readFile("a/b/c.txt"), "new"); }},
        {"an executable replaced",
         [] {
             // The replaced file moves to run.old and takes the place of the older copy there, so
             // one earlier version is kept.
             writeFile("run", "old");
             writeFile("run.old", "older");
             stage(R"({"files":[{"path":"run","executable":true}],"name":"67"})", {{"run", "new"}});
         },
         true,
         {"Putting version 67 in place", "Update applied"},
         [] {
             EXPECT_EQ(readFile("run"), "new");
             EXPECT_EQ(readFile("run.old"), "old");
             // Masked down to the three execute bits, so the read and write bits may be whatever
             // the system gives.
             EXPECT_EQ(fs::status("run").permissions() & fs::perms::all &
                           (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
                       fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
         }},
        {"deletions only",
         [] {
             // An empty folder can be deleted like a file. The path leading out with ".." is
             // skipped without a log line, as the exact list of lines shows.
             writeFile("old.txt", "x");
             fs::create_directories("empty");
             stage(R"({"files":[],"delete":["old.txt","empty","../outside"],"name":"67"})");
         },
         true,
         {"Putting version 67 in place", "Update applied"},
         [] {
             EXPECT_FALSE(fs::exists("old.txt"));
             EXPECT_FALSE(fs::exists("empty"));
         }},
        {"nothing there to change",
         [] {
             // gone.txt was never staged, /etc/x is absolute and missing.txt isn't there. Nothing
             // changes, so the result is false and "Update applied" stays out of the log, yet the
             // staging is still removed so that the next start doesn't try it again.
             stage(
                 R"({"files":[{"path":"gone.txt"},{"path":"/etc/x"}],"delete":["missing.txt"],"version":67,"name":"67"})");
         },
         false,
         {"Putting version 67 in place"},
         [] { EXPECT_FALSE(fs::exists("gone.txt")); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so no file from an earlier one can satisfy a check. It must
        // outlive the check at the end of the loop, which reads relative paths.
        GameFolder game;
        c.prepare();
        // Starts after the preparation, so only lines from applying are compared.
        qvl::test::LogCapture log;
        EXPECT_EQ(applyStagedUpdate(), c.changed);
        std::vector<std::string> lines;
        for (auto const& line : log.lines)
            lines.push_back(line.text);
        EXPECT_EQ(lines, c.lines);
        // Files without a list are an unfinished staging and stay where they are. In the other
        // cases Update goes, whether or not anything changed. The row is told apart by its text,
        // so renaming it means changing this line too.
        if (std::string(c.what) != "no staging list") {
            EXPECT_FALSE(fs::exists("Update"));
        }
        c.check();
    }
}

// A game folder holding a link to a folder outside it ("Add-ons/linkdir"), a link to a file
// outside ("Add-ons/linkfile") and a player's folder of saves. The outside folder is a sibling.
struct LinkedGameFolder {
    qvl::test::TempDir dir;
    fs::path const outside = dir.path() / "outside";
    fs::path const game = dir.path() / "game";
    // Optional because the game folder must exist before it can become the working directory, and
    // the constructor body creates it. As the last member it is destroyed first, before the
    // temporary folder goes.
    std::optional<qvl::test::ScopedCurrentPath> inside;
    LinkedGameFolder() {
        fs::create_directories(outside);
        fs::create_directories(game / "Add-ons");
        writeFile(outside / "victim.txt", "theirs");
        fs::create_directory_symlink(outside, game / "Add-ons/linkdir");
        fs::create_symlink(outside / "victim.txt", game / "Add-ons/linkfile");
        writeFile(game / "Saves/world.bls", "my world");
        inside.emplace(game);
    }
};

// Nothing the update writes or deletes lands outside the game folder, whatever links lie on the
// way, and no folder is set aside for a file; plain paths beside them still go in.
TEST(Updater, LinksAndFoldersKeepAnUpdateInsideTheGameFolder) {
    LinkedGameFolder folder;
    // Covers a new and an existing file behind a linked folder, a path that is itself a link, and
    // a path where a folder stands. Add-ons/plain.txt is the one entry that may go in, and it
    // alone makes the result true.
    stage(R"({"files":[{"path":"Add-ons/linkdir/evil.txt"},{"path":"Add-ons/linkdir/victim.txt"},)"
          R"({"path":"Add-ons/linkfile"},{"path":"Saves"},{"path":"Add-ons/plain.txt"}],)"
          R"("delete":["Add-ons/linkdir/victim.txt","Add-ons/linkfile"],"name":"67"})",
          {{"Add-ons/linkdir/evil.txt", "evil"},
           {"Add-ons/linkdir/victim.txt", "evil"},
           {"Add-ons/linkfile", "evil"},
           {"Saves", "evil"},
           {"Add-ons/plain.txt", "new"}});
    qvl::test::LogCapture log;
    EXPECT_TRUE(applyStagedUpdate());
    EXPECT_FALSE(fs::exists(folder.outside / "evil.txt"));
    EXPECT_EQ(readFile(folder.outside / "victim.txt"), "theirs");
    EXPECT_EQ(readFile("Saves/world.bls"), "my world");
    EXPECT_FALSE(fs::exists("Saves.old"));
    // The link itself survives both the attempt to replace it and the attempt to delete it.
    EXPECT_TRUE(fs::is_symlink("Add-ons/linkfile"));
    EXPECT_EQ(readFile("Add-ons/plain.txt"), "new");
    // Six paths are refused, four files and two deletions. The first five get a line of their own
    // and the rest are summed up, so deleting Add-ons/linkfile is the "1 more".
    for (char const* line : {"Not putting Add-ons/linkdir/evil.txt in place: it leads outside the game folder",
                             "Not putting Add-ons/linkdir/victim.txt in place: it leads outside the game folder",
                             "Not putting Add-ons/linkfile in place: it leads outside the game folder",
                             "Not putting Saves in place: a folder is there",
                             "Not deleting Add-ons/linkdir/victim.txt: it leads outside the game folder",
                             "1 more files of the update were left alone the same way"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.dump();
}

// The same paths are left out of the plan, so nothing is downloaded for them.
TEST(Updater, PlanningLeavesOutPathsThroughLinksAndFolders) {
    // The refusals happen while planning, before any staging exists. The third path holds a blank,
    // which is accepted in a path and matters only for the URL below.
    LinkedGameFolder folder;
    std::string const manifest = R"({"files":[)"
                                 R"({"path":"Add-ons/linkdir/evil.txt","sha256":")" +
                                 helloHash +
                                 R"("},)"
                                 R"({"path":"Saves","sha256":")" +
                                 helloHash +
                                 R"("},)"
                                 R"({"path":"Add-ons/my map.txt","sha256":")" +
                                 helloHash +
                                 R"("}],)"
                                 R"("delete":["Add-ons/linkdir/victim.txt"]})";
    qvl::test::LogCapture log;
    UpdatePlan plan;
    std::string reason;
    ASSERT_TRUE(planUpdate(manifest, "https://u/67", plan, reason)) << reason;
    ASSERT_EQ(plan.files.size(), 1u) << log.dump();
    EXPECT_TRUE(plan.deletions.empty());
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{
                  "Ignoring Add-ons/linkdir/evil.txt in the update: it leads outside the game folder",
                  "Ignoring Saves in the update: a folder is there",
                  "Not deleting Add-ons/linkdir/victim.txt in the update: it leads outside the game folder",
              }));
    // Blanks and other bytes a URL cannot hold as they are are percent-encoded, folders kept.
    EXPECT_EQ(updateFileUrl(plan, plan.files[0]), "https://u/67/Add-ons/my%20map.txt");
    // Left as they are, "?" would start a query, "#" a fragment and "%" an escape. The two bytes
    // of the accented letter are encoded one by one as %C3%A9, while "~", "_", "-" and "." stay.
    EXPECT_EQ(updateFileUrl(plan, {"a?b#c%d/\xc3\xa9~_-.txt", helloHash}), "https://u/67/a%3Fb%23c%25d/%C3%A9~_-.txt");
}

// A file that cannot be put in place keeps its old version at its path, and the rest still goes
// in. The tests run as root, so the failure comes through the placing seam.
TEST(Updater, AFileThatCannotBePutInPlaceKeepsItsOldVersion) {
    GameFolder game;
    writeFile("a.txt", "old a");
    writeFile("b.txt", "old b");
    stage(R"({"files":[{"path":"a.txt"},{"path":"b.txt"}],"name":"67"})", {{"a.txt", "new a"}, {"b.txt", "new b"}});
    // Stands in for the step that moves a staged file to its target. It reports a full disk for
    // a.txt and does a real rename for the rest, so the test doesn't depend on permissions, which
    // root passes over.
    setStagedFilePlacerForTests([](fs::path const& staged, fs::path const& target, std::error_code& problem) {
        if (target == "a.txt") {
            problem = std::make_error_code(std::errc::no_space_on_device);
            return;
        }
        fs::rename(staged, target, problem);
    });
    qvl::test::LogCapture log;
    bool changed = applyStagedUpdate();
    // The placer is shared by the whole process, so it is reset before the checks; otherwise later
    // tests would fail on their own a.txt.
    setStagedFilePlacerForTests({});
    EXPECT_TRUE(changed);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Couldn't put a.txt in place: " +
                                                     std::make_error_code(std::errc::no_space_on_device).message()});
    // The path must hold the old contents after the failure, not be left empty with the old file
    // under another name.
    EXPECT_EQ(readFile("a.txt"), "old a");
    EXPECT_EQ(readFile("b.txt"), "new b");
    EXPECT_EQ(readFile("b.txt.old"), "old b");
    // The staging goes even though one file failed, so the next start doesn't find it and try
    // again.
    EXPECT_FALSE(fs::exists("Update"));
}

// Runs relaunchAfterUpdate in a child process whose recorded executable is a script that writes
// its arguments and QVL_UPDATED to `out`. Returns the child's log lines (when it returned) or
// what the script wrote.
struct Relaunch {
    // True when the child ended with status 0, as the script does. A relaunch that returns ends
    // with 42 instead.
    bool relaunched = false;
    std::string written;
    std::string logged;
};

Relaunch relaunchInChild(qvl::test::TempDir const& dir, std::optional<std::string> updated,
                         std::vector<std::string> arguments, bool justApplied) {
    fs::path const program = dir / "program.sh";
    fs::path const out = dir / "out.txt";
    fs::path const log = dir / "log.txt";
    // Callers reuse one folder for several runs, and a leftover file would pass for the result of
    // a run that never started the script.
    fs::remove(out);
    fs::remove(log);
    // The first redirection starts the file afresh and the second appends. "$@" leaves out the
    // program's own name, and each argument gets its own line.
    writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out.string() +
                           "'\necho \"QVL_UPDATED=$QVL_UPDATED\" >> '" + out.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    // A successful relaunch replaces the process that asks for it, which would end the test run.
    // In the child, the changes to the environment, log files and recorded path also stay away
    // from the other tests.
    pid_t child = fork();
    if (child == 0) {
        if (updated)
            setenv("QVL_UPDATED", updated->c_str(), 1);
        else
            unsetenv("QVL_UPDATED");
        qvl::Logger::setInfoFile(log.string());
        qvl::Logger::setErrorFile(log.string());
        setRecordedExecutablePath(program.string());
        // The pointers refer into the strings of `arguments`, which must not change from here on.
        // The null at the end is what execv reads as the end of the list, and it isn't part of the
        // count.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        relaunchAfterUpdate(static_cast<int>(arguments.size()), argv.data(), justApplied);
        // _exit runs no destructors or exit handlers, so buffered lines would be lost without
        // this. It is used so that the child doesn't run the cleanup of the test program it was
        // copied from.
        qvl::Logger::flush();
        _exit(42);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Relaunch result;
    // A child killed by a signal has no exit status and counts as not relaunched.
    result.relaunched = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (fs::exists(out))
        result.written = readFile(out);
    if (fs::exists(log))
        result.logged = readFile(log);
    return result;
}

// The new program gets the old count plus one, and at 2 there is no further relaunch, which stops
// a loop when an update keeps applying. Text that isn't a number counts as 0 and so gives 1, while
// -5 is taken as it is and gives -4.
TEST(Updater, RelaunchesCountThemselvesAndStartTheRecordedProgram) {
    qvl::test::TempDir dir;
    std::vector<std::string> const arguments = {"quorvale", "dedicated", "qvl://host:1"};
    struct Case {
        std::optional<std::string> updated;
        char const* count; // nullptr: no relaunch
    } const cases[] = {
        {std::nullopt, "1"}, {"0", "1"}, {"1", "2"}, {"2", nullptr}, {"word", "1"}, {"-5", "-4"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.updated.value_or("unset"));
        Relaunch run = relaunchInChild(dir, c.updated, arguments, true);
        // The child came back from the call, so the script never ran and there is no file to read.
        if (!c.count) {
            EXPECT_FALSE(run.relaunched);
            EXPECT_EQ(run.written, "");
            EXPECT_NE(run.logged.find("The update doesn't seem to be sticking, carrying on with what's here"),
                      std::string::npos)
                << run.logged;
            continue;
        }
        EXPECT_TRUE(run.relaunched) << run.logged;
        // The link is still among the arguments here: after an update that was just applied, the
        // new program gets all of them.
        EXPECT_EQ(run.written, "dedicated\nqvl://host:1\nQVL_UPDATED=" + std::string(c.count) + "\n");
    }
}

TEST(Updater, ARestartLeavesOutLinksAndFlushesItsLog) {
    qvl::test::TempDir dir;
    // With justApplied false the count goes back to 0, although it was 1, and the link is dropped
    // even with its scheme in capitals. The other arguments keep their order.
    Relaunch run = relaunchInChild(dir, "1", {"quorvale", "-folder", "G", "QVL://host"}, false);
    EXPECT_TRUE(run.relaunched);
    EXPECT_EQ(run.written, "-folder\nG\nQVL_UPDATED=0\n");
    // execv keeps no buffers: the line must be in the file before it.
    EXPECT_NE(run.logged.find("Starting the updated game"), std::string::npos) << run.logged;
}

// A process that put an update in place and cannot start the new version must not look like a
// normal stop, or a supervisor would leave the server down.
TEST(UpdaterDeathTest, AFailedRelaunchEndsTheProcessWithAFailure) {
    // In this style the child starts the test program anew and runs this test up to the
    // EXPECT_EXIT, instead of carrying on from a fork, which is unreliable once threads are
    // running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With a status of 0 the check below would pass for an ordinary stop, so the build refuses
    // that value.
    static_assert(relaunchFailedStatus != 0);
    std::string program = "/nonexistent/quorvale";
    std::string dedicated = "dedicated";
    // Built like the arguments of main: writable strings and a null at the end, with the count of
    // 2 leaving the null out. The program path leads to no file, so the start is bound to fail.
    char* arguments[] = {program.data(), dedicated.data(), nullptr};
    setRecordedExecutablePath("");
    EXPECT_EXIT(relaunchAfterUpdateOrExit(2, arguments), ::testing::ExitedWithCode(relaunchFailedStatus), "");
}

} // namespace
