/*
 * Tests the path checks, path splitting, checksums and file sizes that file access relies on. One
 * guard judges a path by its text alone, while the resolving functions follow links on disk and
 * then decide whether the place reached lies in the game folder, which is the current folder.
 * Tests that need real files build them in a temporary folder of their own.
 */
#include "core/FileFunctions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "support/TestSupport.h"

namespace qvl {
namespace {

using test::TempDir;
using test::writeFile;

TEST(FileFunctions, PathGuardRefusesWhatCouldLeaveTheFolder) {
    // Only a whole part named ".." is refused, so "..a/a.." passes, and so does "..\x", where the
    // backslash is an ordinary character of the name. "a/../b" is refused although it would end up
    // inside. Paths with a zero byte are given their length so that the bytes after it reach the
    // guard.
    struct Case {
        std::string path;
        bool inside;
    } const cases[] = {
        {"Assets/brick/a.png", true},
        {"", true},
        {"./x", true},
        {"a//b", true},
        {"..\\x", true},
        {"..a/a..", true},
        {"/etc/x", false},
        {"..", false},
        {"a/../b", false},
        {"a/b/..", false},
        {"../x", false},
        {std::string("..\0x", 4), false},
        {std::string("a\0b", 3), false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(isPathInsideGameFolder(c.path), c.inside) << c.path;
}

// Links inside a game folder lead into it, out of it, nowhere yet, or round in a circle: the
// resolved path is where the kernel would land, and only what lands inside passes.
TEST(FileFunctions, ResolvedPathsFollowEveryLink) {
    TempDir dir;
    // The temporary folder may itself be reached through a link. Resolved paths have no links
    // left, so the expected ones must start from the real location too.
    std::filesystem::path const root = std::filesystem::canonical(dir.path());
    std::filesystem::path const game = root / "game";
    std::filesystem::path const outside = root / "outside";
    writeFile(game / "a.txt", "a");
    writeFile(game / "sub/b.txt", "b");
    writeFile(outside / "secret.txt", "secret");
    // A relative target is read from the folder that holds the link: "sub/back" pointing to
    // "../sub" leads to game/sub again. Targets need not exist, which is how "dangle" and "loop"
    // can be made.
    for (auto const& [link, target] : std::initializer_list<std::pair<char const*, std::string>>{
             {"in", "sub"},
             {"inAbs", (game / "sub").string()},
             {"sub/back", "../sub"},
             {"chain", "in/b.txt"},
             {"out", outside.string()},
             {"outRel", "../outside"},
             {"toOut", "out/secret.txt"},
             {"dangle", (outside / "new.txt").string()},
             {"up", ".."},
             {"loop", "loop"},
         })
        std::filesystem::create_symlink(target, game / link);
    // Relative paths start from the current folder, so game has to be current before anything is
    // resolved.
    test::ScopedCurrentPath here(game);

    // A path may resolve and still be refused, so the resolved place and the verdict are listed
    // separately. For "sub/back/back/b.txt" each "back" returns to game/sub, which leaves
    // game/sub/b.txt.
    struct Case {
        std::string path;
        bool followLast;
        std::string resolved; // under the temporary folder; empty: no resolved path
        bool inside;
    } const cases[] = {
        {"a.txt", true, "game/a.txt", true},
        {"./sub//b.txt", true, "game/sub/b.txt", true},
        {"new/x.txt", true, "game/new/x.txt", true},
        {"in/b.txt", true, "game/sub/b.txt", true},
        {"inAbs/b.txt", true, "game/sub/b.txt", true},
        {"sub/back/back/b.txt", true, "game/sub/b.txt", true},
        {"chain", true, "game/sub/b.txt", true},
        {"up/game/a.txt", true, "game/a.txt", true},
        {"out/secret.txt", true, "outside/secret.txt", false},
        {"outRel/secret.txt", true, "outside/secret.txt", false},
        {"toOut", true, "outside/secret.txt", false},
        {"out/new/x.txt", true, "outside/new/x.txt", false},
        {"dangle", true, "outside/new.txt", false},
        {"up", true, "", false},
        // Removing or renaming a link acts on the link, inside; the folders above it still count.
        {"dangle", false, "game/dangle", true},
        {"out", false, "game/out", true},
        {"out/secret.txt", false, "outside/secret.txt", false},
        // The kernel's "..": after a link, from the folder it led to; past a missing part, nothing.
        {"in/../a.txt", true, "game/a.txt", false},
        {"new/../a.txt", true, "", false},
        {"loop", true, "", false},
        {"loop/x", true, "", false},
        {"a.txt/x", true, "", false},
        {"", true, "", false},
        {(game / "a.txt").string(), true, "game/a.txt", false},
        {std::string("a.txt\0/../../x", 14), true, "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path + (c.followLast ? "" : " (last link kept)"));
        std::string const resolved = resolvePath(c.path, c.followLast);
        // "up" leads to the temporary folder itself. The table cannot say so, because an empty
        // entry there means no resolved path, so this case is compared apart.
        if (c.path == "up")
            EXPECT_EQ(resolved, root.string());
        else
            EXPECT_EQ(resolved, c.resolved.empty() ? std::string() : (root / c.resolved).string());
        // A refusal is an empty string. Landing inside is not enough: "in/../a.txt" and the
        // absolute path of a.txt both resolve to game/a.txt, yet both are refused for the way they
        // are written.
        EXPECT_EQ(resolveInsideGameFolder(c.path, c.followLast), c.inside ? resolved : std::string());
    }
    EXPECT_TRUE(isPathWithin("/a/b", "/a"));
    EXPECT_TRUE(isPathWithin("/a", "/a"));
    EXPECT_TRUE(isPathWithin("/a", "/"));
    // Whole folder names are compared, not just leading characters: "/ab" starts with "/a" but
    // does not lie in it.
    EXPECT_FALSE(isPathWithin("/ab", "/a"));
    EXPECT_FALSE(isPathWithin("/a", "/a/b"));
}

TEST(FileFunctions, OkayFilePathShapes) {
    // Lengths from 2 to 64 pass, so 64 letters are fine while 1 or 65 are not. A single dot before
    // an extension is allowed, but not a leading dot or a second one.
    struct Case {
        std::string path;
        bool okay;
    } const cases[] = {
        {"ab", true},
        {"maps/x.txt", true},
        {"Brick_a-1/B.blb", true},
        {"a", false},
        {std::string(65, 'a'), false},
        {std::string(64, 'a'), true},
        {".hidden", false},
        {"/abs", false},
        {"\\abs", false},
        {"x.tar.gz", false},
        {"run.exe", false},
        {"lib.dll", false},
        {"a b", false},
        {"caf\xC3\xA9", false},
        {"a:b", false},
        // The bytes after a NUL would be dropped when the file is opened.
        {std::string("ab\0$$", 5), false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(okayFilePath(c.path), c.okay) << c.path;
}

TEST(FileFunctions, FileAndFolderParts) {
    struct Case {
        std::string path, file, folder;
    } const cases[] = {
        {"Assets/x/a.png", "a.png", "Assets/x/"},
        {"a.png", "a.png", ""},
        {"Assets/x/", "", "Assets/x/"},
        {"/", "", "/"},
        {"/a", "a", "/"},
        {"a/b", "b", "a/"},
        {"", "", ""},
    };
    // The cut comes right after the last slash, which stays with the folder, so folder and file
    // joined give the path again.
    for (Case const& c : cases) {
        EXPECT_EQ(getFileFromPath(c.path), c.file) << c.path;
        EXPECT_EQ(getFolderFromPath(c.path), c.folder) << c.path;
    }
}

TEST(FileFunctions, AddSuffixGoesBeforeTheLastDot) {
    EXPECT_EQ(addSuffixToFile("shot.png", "_2"), "shot_2.png");
    EXPECT_EQ(addSuffixToFile("a.b/shot", "_2"), "a_2.b/shot");
    // Without a dot the suffix simply goes at the end.
    EXPECT_EQ(addSuffixToFile("shot", "_2"), "shot_2");
}

TEST(FileFunctions, Crc32StandardValues) {
    // 0xCBF43926 is the usual check value of CRC-32 for these nine digits.
    EXPECT_EQ(getBufferChecksum("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(getBufferChecksum("abc", 3), 0x352441C2u);
    // A null buffer gives 0 whatever length is claimed, so the length must not lead to a read.
    EXPECT_EQ(getBufferChecksum(nullptr, 5), 0u);
    EXPECT_EQ(getBufferChecksum("abc", 0), 0u);

    TempDir dir;
    writeFile(dir / "digits", "123456789");
    EXPECT_EQ(getFileChecksum((dir / "digits").string()), 0xCBF43926u);
    EXPECT_EQ(getFileChecksum((dir / "missing").c_str()), 0u);
    // The cast picks the overload that takes a C string; a bare nullptr could also mean
    // std::string.
    EXPECT_EQ(getFileChecksum(static_cast<char const*>(nullptr)), 0u);

    // Longer than one 2048-byte piece, not a multiple of it.
    std::string bytes;
    // 5000 bytes make pieces of 2048, 2048 and 904. The odd step runs through all 256 byte values
    // before repeating, so a lost or swapped piece changes the checksum.
    for (int i = 0; i < 5000; i++)
        bytes += static_cast<char>((i * 7919) & 0xff);
    writeFile(dir / "pieces", bytes);
    EXPECT_EQ(getFileChecksum((dir / "pieces").string()), getBufferChecksum(bytes.data(), bytes.size()));
}

TEST(FileFunctions, ExistenceAndSizes) {
    TempDir dir;
    writeFile(dir / "empty", "");
    writeFile(dir / "five", "12345");
    writeFile(dir / "sub/a", std::string(1000, 'a'));
    writeFile(dir / "sub/deeper/b", std::string(234, 'b'));
    EXPECT_TRUE(doesFileExist((dir / "empty").string()));
    EXPECT_TRUE(doesFileExist((dir / "sub").string()));
    EXPECT_FALSE(doesFileExist((dir / "missing").string()));
    EXPECT_EQ(GetFileSize((dir / "five").string()), 5u);
    EXPECT_EQ(GetFileSize((dir / "empty").string()), 0u);
    EXPECT_EQ(GetFileSize((dir / "missing").string()), 0u);
    // A folder is the sum of the files below it, not the end position of a folder stream.
    EXPECT_EQ(GetFileSize((dir / "sub").string()), 1234u);
    // The sum takes in both levels and the loose files: 1000 + 234 + 5 + 0 = 1239.
    EXPECT_EQ(GetFileSize(dir.str()), 1239u);

    // A named pipe without a writer must not block the check.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(doesFileExist((dir / "pipe").string()));
    EXPECT_EQ(GetFileSize((dir / "pipe").string()), 0u);
}

} // namespace
} // namespace qvl
