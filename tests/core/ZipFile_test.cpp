/*
 * Builds ZIP archives in memory, often with fields that contradict their data, and checks what the
 * reader unpacks, which error text it gives and what it leaves on disk. Most tests write such an
 * archive to a temporary folder and call extractZipFile through unpack(). One test calls the lower
 * steps itself, in the order they need: readZipMembers, then seekZipMemberData and writeMember for
 * each member. The last two tests use archives made by other programs, so the reader is not judged
 * by this fixture writer alone.
 */
#include "core/ZipFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A small ZIP writer for fixtures, independent of the reader: every field can be made to lie.
struct Entry {
    // An optional value left unset is worked out from the data by makeZip, so a test states only
    // the field that should be wrong. For example, {"a.txt", "hello", 8, std::nullopt, 4} keeps
    // the right checksum but claims 4 bytes for the 5 in the data.
    Entry(std::string name, std::string data, uint16_t method = 8, std::optional<uint32_t> crc = {},
          std::optional<uint32_t> size = {}, std::optional<uint32_t> packedSize = {},
          std::optional<uint32_t> headerOffset = {}, std::optional<std::string> packed = {})
        : name(std::move(name)), data(std::move(data)), method(method), crc(crc), size(size), packedSize(packedSize),
          headerOffset(headerOffset), packed(std::move(packed)) {}
    std::string name;
    std::string data;
    uint16_t method;
    std::optional<uint32_t> crc, size, packedSize, headerOffset;
    std::optional<std::string> packed; // member data as stored, in place of compressing `data`
};

// ZIP numbers are little-endian, so the low byte goes first. Bits above the lowest 16 are dropped.
void put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
// With the low half first, 0x04034B50 comes out as the bytes 50 4B 03 04, which begin with the
// letters PK.
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::string rawDeflate(std::string const& data) {
    z_stream stream{};
    // Negative window bits make zlib write a bare deflate stream, without its own header and
    // checksum, which is the form ZIP members are stored in.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the result can have, so the single deflate call with
    // Z_FINISH below can complete without a loop that enlarges the buffer.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the unused rest of the buffer. This has to come before deflateEnd, while the
    // stream's totals are still valid.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Settings for the archive as a whole. The defaults give a well-formed file; the signatures apply
// to all entries at once.
struct Layout {
    std::optional<uint32_t> entries; // the real count unless set
    std::optional<uint32_t> directoryOffset;
    std::string comment;
    uint32_t directorySignature = 0x02014B50;
    uint32_t localSignature = 0x04034B50;
};

// Fills two strings side by side: out gets a local header, the name and the data of each entry,
// directory gets the matching list record. The list is then appended, followed by the end record
// and the comment. Both headers of an entry carry the same checksum and sizes, so a false value is
// false in both places.
std::string makeZip(std::vector<Entry> const& entries, Layout const& layout = {}) {
    std::string out, directory;
    for (Entry const& e : entries) {
        // Given packed bytes win over compressing. The checksum and size below still come from the
        // plain data, so an entry can promise content that its stored bytes do not deliver.
        std::string packed = e.packed ? *e.packed : (e.method == 8 ? rawDeflate(e.data) : e.data);
        uint32_t crc = e.crc ? *e.crc
                             : static_cast<uint32_t>(crc32(0, reinterpret_cast<Bytef const*>(e.data.data()),
                                                           static_cast<uInt>(e.data.size())));
        uint32_t size = e.size ? *e.size : static_cast<uint32_t>(e.data.size());
        uint32_t packedSize = e.packedSize ? *e.packedSize : static_cast<uint32_t>(packed.size());
        // Taken before anything of this entry is appended, so it is the position of the entry's
        // local header.
        uint32_t offset = e.headerOffset ? *e.headerOffset : static_cast<uint32_t>(out.size());
        put32(out, layout.localSignature);
        // The fields after the signature are the version needed, the flags, the method, and the
        // time and date as one zero. Their order and widths are fixed by the format; the local
        // header comes to 30 bytes before the name.
        put16(out, 20), put16(out, 0), put16(out, e.method), put32(out, 0);
        put32(out, crc), put32(out, packedSize), put32(out, size);
        put16(out, static_cast<uint32_t>(e.name.size())), put16(out, 0);
        out += e.name + packed;
        put32(directory, layout.directorySignature);
        put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, e.method);
        put32(directory, 0), put32(directory, crc), put32(directory, packedSize), put32(directory, size);
        put16(directory, static_cast<uint32_t>(e.name.size())), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += e.name;
    }
    // Must be read before the list is appended, because the length of out at this point is where
    // the list starts.
    uint32_t directoryOffset = layout.directoryOffset ? *layout.directoryOffset : static_cast<uint32_t>(out.size());
    out += directory;
    uint32_t count = layout.entries ? *layout.entries : static_cast<uint32_t>(entries.size());
    // The count goes in twice, for this disk and for the whole archive. The record has 22 bytes
    // without its comment, so no archive can be shorter than that.
    put32(out, 0x06054B50), put16(out, 0), put16(out, 0), put16(out, count), put16(out, count);
    put32(out, static_cast<uint32_t>(directory.size())), put32(out, directoryOffset);
    put16(out, static_cast<uint32_t>(layout.comment.size()));
    return out + layout.comment;
}

// Every path below `root`, relative to it, in sorted order.
std::set<std::string> listing(fs::path const& root) {
    std::set<std::string> names;
    // Folders get a trailing slash, so a folder and a file of the same name give different entries
    // in the set.
    for (auto const& entry : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

struct Unpacked {
    bool ok;
    std::string error;
};

Unpacked unpack(fs::path const& archive, fs::path const& target) {
    // Starts with text in the error string to prove that a successful call leaves it untouched.
    std::string error = "earlier text";
    bool ok = extractZipFile(archive.string(), target.string(), error);
    if (ok) {
        EXPECT_EQ(error, "earlier text");
    }
    return {ok, error};
}

TEST(ZipFile, UnpacksIntoTheTargetWithoutTheCommonTopFolder) {
    TempDir dir;
    writeFile(dir / "a.zip", makeZip({{"MyAddOn/", ""},
                                      {"MyAddOn/server.lua", "print(1)\n"},
                                      {"MyAddOn\\bricks\\b.blb", std::string(5000, 'x')},
                                      {"MyAddOn/stored.txt", "plain", 0},
                                      {"MyAddOn/empty.txt", "", 0},
                                      {"MyAddOn/folder/", ""},
                                      {"MyAddOn/server.lua", "print(2)\n"}}));
    // Since each name lies below MyAddOn, that folder is dropped. Backslashes count as separators,
    // a folder entry makes an empty folder, and the second server.lua replaces the first.
    Unpacked result = unpack(dir / "a.zip", dir / "out");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(listing(dir / "out"),
              (std::set<std::string>{"bricks/", "bricks/b.blb", "empty.txt", "folder/", "server.lua", "stored.txt"}));
    EXPECT_EQ(readFile(dir / "out/server.lua"), "print(2)\n");
    EXPECT_EQ(readFile(dir / "out/bricks/b.blb"), std::string(5000, 'x'));
    EXPECT_EQ(readFile(dir / "out/stored.txt"), "plain");
    // Lists the whole temporary folder, not just the target, so a scratch folder left beside it
    // would show up.
    EXPECT_EQ(listing(dir.path()),
              (std::set<std::string>{"a.zip", "out/", "out/bricks/", "out/bricks/b.blb", "out/empty.txt", "out/folder/",
                                     "out/server.lua", "out/stored.txt"}));
}

TEST(ZipFile, NoCommonTopFolderKeepsFullNames) {
    TempDir dir;
    // a.txt lies outside MyAddOn, so there is no folder common to all names and nothing may be cut
    // off.
    writeFile(dir / "a.zip", makeZip({{"a.txt", "a"}, {"MyAddOn/b.txt", "b"}}));
    ASSERT_TRUE(unpack(dir / "a.zip", dir / "out").ok);
    EXPECT_EQ(listing(dir / "out"), (std::set<std::string>{"a.txt", "MyAddOn/", "MyAddOn/b.txt"}));
}

TEST(ZipFile, EmptyArchiveWithLongCommentMakesTheFolder) {
    TempDir dir;
    Layout layout;
    // This is the longest comment its 16-bit length field can state. The end record then starts
    // 65557 bytes before the end of the file, its own 22 included, and the search has to reach
    // back that far.
    layout.comment = std::string(65535, 'c');
    // A fake end-record signature inside the comment is nearer the end and wins: it must still
    // not be read past the buffer.
    writeFile(dir / "empty.zip", makeZip({}, layout));
    // The target's parent folder does not exist either, so both levels have to be made even though
    // there is nothing to unpack.
    ASSERT_TRUE(unpack(dir / "empty.zip", dir / "deep/out").ok);
    EXPECT_TRUE(fs::is_directory(dir / "deep/out"));
    EXPECT_TRUE(fs::is_empty(dir / "deep/out"));
}

TEST(ZipFile, ExistingTargetKeepsItsOtherFiles) {
    TempDir dir;
    writeFile(dir / "Add-ons/Other/keep.txt", "other add-on");
    writeFile(dir / "Add-ons/Mine/old.txt", "old");
    writeFile(dir / "Add-ons/Mine/sub/replaced.txt", "before");
    // Both names share the top folder Mine, which is dropped, so the files land directly in the
    // target and merge with what is there.
    writeFile(dir / "a.zip", makeZip({{"Mine/sub/replaced.txt", "after"}, {"Mine/new.txt", "new"}}));
    ASSERT_TRUE(unpack(dir / "a.zip", dir / "Add-ons/Mine").ok);
    EXPECT_EQ(readFile(dir / "Add-ons/Mine/sub/replaced.txt"), "after");
    EXPECT_EQ(readFile(dir / "Add-ons/Mine/old.txt"), "old");
    EXPECT_EQ(readFile(dir / "Add-ons/Mine/new.txt"), "new");
    EXPECT_EQ(listing(dir / "Add-ons"), (std::set<std::string>{"Mine/", "Mine/new.txt", "Mine/old.txt", "Mine/sub/",
                                                               "Mine/sub/replaced.txt", "Other/", "Other/keep.txt"}));

    // Unpacking straight into the add-ons folder adds entries beside the others.
    writeFile(dir / "b.zip", makeZip({{"a.txt", "a"}, {"Third/x.txt", "x"}}));
    ASSERT_TRUE(unpack(dir / "b.zip", dir / "Add-ons/").ok);
    EXPECT_EQ(readFile(dir / "Add-ons/Third/x.txt"), "x");
    EXPECT_EQ(readFile(dir / "Add-ons/Other/keep.txt"), "other add-on");

    // A failed archive changes nothing in an existing target.
    auto before = listing(dir / "Add-ons");
    // The entry that would replace old.txt comes first and is intact, and only the second has a
    // wrong checksum. Files written to the target one at a time would therefore already have
    // changed old.txt.
    writeFile(dir / "c.zip", makeZip({{"Mine/old.txt", "changed"}, {"Mine/bad.txt", "data", 8, 1}}));
    EXPECT_FALSE(unpack(dir / "c.zip", dir / "Add-ons/Mine").ok);
    EXPECT_EQ(listing(dir / "Add-ons"), before);
    EXPECT_EQ(readFile(dir / "Add-ons/Mine/old.txt"), "old");
}

TEST(ZipFile, ExistingTargetWhoseShapeClashesIsRefusedWhole) {
    TempDir dir;
    writeFile(dir / "out/x", "a file where the archive has a folder");
    // The link points to a folder that does not exist. Neither following it nor creating its
    // destination is allowed, which the last check of this test confirms.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out/link");
    writeFile(dir / "a.zip", makeZip({{"new.txt", "n"}, {"x/y.txt", "y"}}));
    EXPECT_EQ(unpack(dir / "a.zip", dir / "out").error, "could not write " + (dir / "out").string() + "/x");
    writeFile(dir / "b.zip", makeZip({{"new.txt", "n"}, {"link/y.txt", "y"}}));
    EXPECT_EQ(unpack(dir / "b.zip", dir / "out").error, "could not write " + (dir / "out").string() + "/link");
    // new.txt comes first in both archives and clashes with nothing, so its absence shows that the
    // clash was found before anything was put into the target.
    EXPECT_FALSE(fs::exists(dir / "out/new.txt"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Each message of the reader, with the archive that causes it.
TEST(ZipFile, EveryMessage) {
    TempDir dir;
    std::string const target = (dir / "out").string();
    Layout badDirectorySignature;
    // Differs from the right signature only in its lowest bit, so the reader has to compare the
    // whole number.
    badDirectorySignature.directorySignature = 0x02014B51;
    Layout badLocalSignature;
    badLocalSignature.localSignature = 0x04034B51;
    Layout zip64Count;
    // The format sets a field to its highest value, 0xFFFF here and 0xFFFFFFFF for sizes and
    // offsets, to say that the real number is in a zip64 record.
    zip64Count.entries = 0xFFFF;
    Layout zip64Offset;
    zip64Offset.directoryOffset = 0xFFFFFFFF;
    Layout pastEnd;
    pastEnd.directoryOffset = 5000;
    Layout tooMany;
    // The list holds one record, so after reading it the reader meets the end record where a
    // second one should be.
    tooMany.entries = 40;
    Layout noEntriesPastEnd;
    // An archive without entries is exactly 22 bytes long, so this offset lies just behind its
    // last byte. It has to be refused although there is no record to read there.
    noEntriesPastEnd.directoryOffset = 22;

    // Each archive is meant to go wrong in one way, so the message shows which check caught it.
    // "MyAddOn//x" is refused because cutting off the top folder would leave the absolute path
    // "/x". The two entries over the cap state 0x30000000 bytes, or 768 MiB, each: together 1536
    // MiB, refused by the stated sizes although each holds one byte. Strings with a NUL inside are
    // built with their length, 10, because the plain constructor would stop at the NUL.
    struct Case {
        std::string label;
        std::string bytes;
        std::string message;
    } const cases[] = {
        {"tiny", std::string(21, 'P'), "file is too small to be a zip"},
        {"zeros", std::string(100, '\0'), "not a zip file"},
        {"zip64 count", makeZip({{"a", "a"}}, zip64Count), "zip64 archives aren't supported"},
        {"zip64 offset", makeZip({{"a", "a"}}, zip64Offset), "zip64 archives aren't supported"},
        {"zip64 size", makeZip({{"a", "a", 8, std::nullopt, 0xFFFFFFFF}}), "zip64 archives aren't supported"},
        {"zip64 header", makeZip({{"a", "a", 8, std::nullopt, std::nullopt, std::nullopt, 0xFFFFFFFF}}),
         "zip64 archives aren't supported"},
        {"list past end", makeZip({{"a", "a"}}, pastEnd), "the file list starts past the end of the file"},
        {"empty list past end", makeZip({}, noEntriesPastEnd), "the file list starts past the end of the file"},
        {"list signature", makeZip({{"a", "a"}}, badDirectorySignature), "the file list is damaged"},
        {"count too large", makeZip({{"a", "a"}}, tooMany), "the file list is damaged"},
        {"dotdot", makeZip({{"ok.txt", "x"}, {"../x", "x"}}), "../x isn't a path that can go in a folder"},
        {"inner dotdot", makeZip({{"a/../x", "x"}}), "a/../x isn't a path that can go in a folder"},
        {"absolute", makeZip({{"/etc/x", "x"}}), "/etc/x isn't a path that can go in a folder"},
        {"drive", makeZip({{"C:x", "x"}}), "C:x isn't a path that can go in a folder"},
        {"backslash dotdot", makeZip({{"a\\..\\..\\x", "x"}}), "a\\..\\..\\x isn't a path that can go in a folder"},
        {"double slash under top", makeZip({{"MyAddOn/a", "a"}, {"MyAddOn//x", "x"}}),
         "MyAddOn//x isn't a path that can go in a folder"},
        // A name that is fine but for the NUL, which would cut it short when the file is opened.
        {"nul", makeZip({{std::string("dir/a\0.txt", 10), "x"}}),
         std::string("dir/a\0.txt", 10) + " isn't a path that can go in a folder"},
        {"empty name", makeZip({{"", "x"}}), " isn't a path that can go in a folder"},
        {"local signature", makeZip({{"a.txt", "a"}}, badLocalSignature), "the header for a.txt is damaged"},
        {"header past end", makeZip({{"a.txt", "a", 8, std::nullopt, std::nullopt, std::nullopt, 4000}}),
         "the header for a.txt is damaged"},
        {"file over folder", makeZip({{"a", "a", 0}, {"a/b", "b", 0}}), "could not write " + target + "/a/b"},
        {"data past end", makeZip({{"a.txt", "hello", 0, std::nullopt, std::nullopt, 500}}),
         "the file ends in the middle of a.txt"},
        {"broken deflate",
         makeZip({{"a.txt", "hello", 8, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::string("\x07\x00\x00\x00", 4)}}),
         "a.txt is damaged"},
        {"deflated size 0", makeZip({{"a.txt", "hello", 8, std::nullopt, std::nullopt, 0}}), "a.txt is cut short"},
        {"deflate stream cut",
         makeZip({{"a.txt", std::string(3000, 'q') + "end", 8, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   rawDeflate(std::string(3000, 'q') + "end").substr(0, 4)}}),
         "a.txt is cut short"},
        {"method 12", makeZip({{"a.bz2", "x", 12}}), "a.bz2 is packed a way this can't read (method 12)"},
        {"bad crc stored", makeZip({{"a.txt", "hello", 0, 0x12345678}}), "a.txt doesn't match its checksum"},
        {"bad crc deflated", makeZip({{"a.txt", "hello", 8, 0x12345678}}), "a.txt doesn't match its checksum"},
        {"more than stated", makeZip({{"a.txt", "hello", 8, std::nullopt, 4}}),
         "a.txt unpacks to more than its stated size"},
        {"stored more than stated", makeZip({{"a.txt", "hello", 0, std::nullopt, 4}}),
         "a.txt unpacks to more than its stated size"},
        {"less than stated", makeZip({{"a.txt", "hello", 8, std::nullopt, 6}}),
         "a.txt unpacks to less than its stated size"},
        {"over the cap", makeZip({{"a", "a", 0, std::nullopt, 0x30000000}, {"b", "b", 0, std::nullopt, 0x30000000}}),
         "the files in it add up to more than 1024 MiB"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path archive = dir / "case.zip";
        // Each round overwrites the same archive, so the listing at the end of the round can
        // expect exactly this one name.
        writeFile(archive, c.bytes);
        Unpacked result = unpack(archive, target);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.message);
        // Nothing half-unpacked, and no scratch folder left beside the target.
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"case.zip"});
    }

    EXPECT_EQ(unpack(dir / "missing.zip", target).error, "no such file");
    writeFile(dir / "a.zip", makeZip({{"a", "a"}}));
    // A plain file stands where the target folder should be, and in the second check where the
    // target's parent should be.
    writeFile(dir / "file", "in the way");
    EXPECT_EQ(unpack(dir / "a.zip", dir / "file").error, "could not make the folder " + (dir / "file").string());
    EXPECT_EQ(unpack(dir / "a.zip", dir / "file/sub").error,
              "could not make the folder " + (dir / "file/sub").string());
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The Clang test
// needs an #if of its own, because a compiler without __has_feature could not parse the call even
// behind a defined() check.
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

TEST(ZipFile, ArchiveThatCannotBeOpened) {
    // The sanitizers' runtime needs file descriptors of its own while it checks the failing open.
    if (sanitized)
        GTEST_SKIP() << "needs every file descriptor taken, which the sanitizer runtime cannot bear";
    TempDir dir;
    // Has to be written before the limit is lowered, since after that no file can be opened.
    writeFile(dir / "a.zip", makeZip({{"a", "a"}}));

    // No file descriptor left: the archive can be measured but not opened.
    int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    // dup returns the lowest free number, and closing it frees that number again. If it was 3, a
    // limit of 3 allows only 0 to 2, which are all in use, so the next open fails.
    close(lowestFree);
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &tight);
    std::string error;
    bool ok = extractZipFile((dir / "a.zip").string(), (dir / "out").string(), error);
    // Restored before the first check, because reporting a failure or removing the temporary
    // folder may need descriptors again.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "could not open the file");
}

TEST(ZipFile, MessagesThatNeedAFailingStream) {
    std::string error;
    // A stream shorter than the size it claims.
    std::istringstream shortStream(std::string(30, 'x'));
    std::vector<ZipMember> members;
    EXPECT_FALSE(readZipMembers(shortStream, 100, members, error));
    EXPECT_EQ(error, "could not read the end of the file");

    // An output that refuses writes.
    std::string archive = makeZip({{"a.txt", "hello"}, {"b.txt", "hello", 0}});
    std::istringstream in(archive);
    ASSERT_TRUE(readZipMembers(in, archive.size(), members, error));
    // One member is deflated and the other stored, so a refused write is tried with both ways of
    // unpacking.
    for (ZipMember const& member : members) {
        // A stream without a buffer is in a failed state from the start, so every write to it
        // fails.
        std::ostream broken(nullptr);
        // Moves the input to the member's data, which is where writeMember starts reading. It has
        // to be done again for each member.
        ASSERT_TRUE(seekZipMemberData(in, archive.size(), member, error));
        EXPECT_FALSE(writeMember(in, member, broken, error));
        EXPECT_EQ(error, "could not write " + member.name);
    }
}

TEST(ZipFile, ArchivesMadeByTheZipTool) {
    TempDir dir;
    writeFile(dir / "src/Pack/readme.txt", "read me\n");
    writeFile(dir / "src/Pack/data/long.txt", std::string(200000, 'z') + "tail");
    std::string noisy;
    // A fixed start value gives the same bytes on each run. The multiplication wraps at 32 bits,
    // which is well defined for unsigned numbers, and the top 8 bits of each state become one
    // byte. Such data hardly compresses, unlike the long run of one letter above.
    uint32_t state = 12345;
    for (int i = 0; i < 70000; i++) {
        state = state * 1103515245 + 12345;
        noisy += static_cast<char>(state >> 24);
    }
    writeFile(dir / "src/Pack/data/random.bin", noisy);
    std::string zip = "/usr/bin/zip";
    if (!fs::exists(zip))
        GTEST_SKIP() << "the zip tool is not installed (scripts/install-deps.sh installs it)";
    // Runs in the src folder, so the stored names begin with "Pack/" and the archives land one
    // level up. The ASSERT inside leaves only the lambda, not the test; a failed run is still
    // recorded.
    auto run = [&](std::vector<std::string> const& arguments) {
        auto result = test::runProcess(zip, arguments, dir / "src");
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    };
    // The three archives hold the same files: deflated, stored without compression (-0), and with
    // zip64 records forced (-fz). Reading them back must give the same bytes or, for zip64, one
    // clear refusal.
    run({"-q", "-X", "-r", "../plain.zip", "Pack"});
    run({"-q", "-X", "-r", "-0", "../stored.zip", "Pack"});
    run({"-q", "-X", "-r", "-fz", "../forced64.zip", "Pack"});
    for (std::string name : {"plain.zip", "stored.zip"}) {
        SCOPED_TRACE(name);
        Unpacked result = unpack(dir / name, dir / ("out-" + name));
        ASSERT_TRUE(result.ok) << result.error;
        for (std::string file : {"readme.txt", "data/long.txt", "data/random.bin"})
            EXPECT_EQ(readFile(dir / ("out-" + name) / file), readFile(dir / "src/Pack" / file)) << file;
    }
    // Zip64 is refused as a whole, or read correctly; never half.
    Unpacked forced = unpack(dir / "forced64.zip", dir / "out-forced");
    if (forced.ok) {
        EXPECT_EQ(readFile(dir / "out-forced/data/long.txt"), readFile(dir / "src/Pack/data/long.txt"));
    } else {
        EXPECT_EQ(forced.error, "zip64 archives aren't supported");
    }
}

// Outside archives: each either unpacks right or is refused by name, and none writes anything
// outside its target folder.
TEST(ZipFile, OutsideArchives) {
    QVL_REQUIRE_TESTDATA();
    fs::path zips = test::testdataDir() / "zip";
    // An "@" in the error stands for the target path, which differs in each round. The names in
    // mustHold are checked as present, but further files are allowed.
    struct Case {
        std::string file;
        std::string error; // empty: must unpack
        std::set<std::string> mustHold;
    } const cases[] = {
        {"real/Brick_DemiansBB.zip", "", {}},
        {"real/Event_Vehicle.zip", "", {"server.cs"}},
        {"real/Sound_Blockland.zip", "", {}},
        {"made/stored_topfolder.zip",
         "",
         {"description.txt", "server.cs", "bricks/blb/2x2.blb", "bricks/long.txt", "icons/2x2.png"}},
        {"made/deflated_nodirentries.zip",
         "",
         {"description.txt", "server.cs", "bricks/blb/2x2.blb", "bricks/long.txt", "icons/2x2.png"}},
        {"made/mixed_root.zip",
         "",
         {"description.txt", "server.cs", "bricks/blb/2x2.blb", "bricks/long.txt", "icons/2x2.png"}},
        {"made/streamed_stdout.zip",
         "",
         {"description.txt", "server.cs", "bricks/blb/2x2.blb", "bricks/long.txt", "icons/2x2.png"}},
        {"made/streamed_stdin.zip", "", {"-"}},
        {"made/streamed_stdin_zip64.zip", "", {"-"}},
        {"made/7z_utf8_names.zip", "", {"45\xC2\xB0 Ramp.blb", "Beschreibung_\xC3\xA4\xC3\xB6\xC3\xBC.txt"}},
        {"made/empty.zip", "", {}},
        {"made/evil_symlink.zip", "", {"normal.txt", "passwd_link"}},
        {"made/zip64_forced.zip", "zip64 archives aren't supported", {}},
        {"made/truncated_no_eocd.zip", "not a zip file", {}},
        {"made/truncated_eocd.zip", "not a zip file", {}},
        {"made/bad_crc.zip", "Brick_Sample/bricks/long.txt doesn't match its checksum", {}},
        {"made/evil_dotdot.zip", "../evil.txt isn't a path that can go in a folder", {}},
        {"made/evil_absolute.zip", "/tmp/evil.txt isn't a path that can go in a folder", {}},
        {"made/evil_backslash.zip", "..\\evil.txt isn't a path that can go in a folder", {}},
        {"made/evil_symlink_dir.zip", "could not write @/linkdir/evil.txt", {}},
        {"made/bomb_size_understated.zip", "zeros.bin unpacks to more than its stated size", {}},
        {"made/size_overstated.zip", "the files in it add up to more than 1024 MiB", {}},
    };
    // The file may already be there for some other reason, so the test compares before and after
    // instead of demanding that it is absent.
    bool tmpEvilBefore = fs::exists("/tmp/evil.txt");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        // Lies three levels deep, so a name that climbs out with ".." still ends up inside the
        // temporary folder, where the listing below finds it.
        fs::path target = dir / "a/b/out";
        Unpacked result = unpack(zips / c.file, target);
        std::string expected = c.error;
        if (auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, target.string());
        EXPECT_EQ(result.ok ? "" : result.error, expected);
        // Apart from the two parent folders, every path must lie in the target. This also catches
        // scratch folders left beside it, after success as well as after a refusal.
        for (std::string const& path : listing(dir.path()))
            EXPECT_TRUE(path == "a/" || path == "a/b/" || path.starts_with("a/b/out/")) << path;
        if (!result.ok) {
            EXPECT_FALSE(fs::exists(target));
        }
        // symlink_status does not follow links, so a link pointing to a regular file would fail
        // here; the entry itself must be a file.
        for (std::string const& file : c.mustHold)
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / file))) << file;
        if (c.file == "made/evil_symlink.zip") {
            // A link in the archive is unpacked as a plain file whose content is the path it
            // pointed to, so nothing can be reached through it.
            EXPECT_EQ(readFile(target / "passwd_link"), "../../../../etc/passwd");
        }
        if (c.file == "made/stored_topfolder.zip") {
            EXPECT_EQ(readFile(target / "bricks/blb/2x2.blb"), "2 2 3\nBRICK\n");
            EXPECT_EQ(fs::file_size(target / "bricks/long.txt"), 9200u);
        }
        if (c.file == "made/streamed_stdin.zip") {
            EXPECT_EQ(fs::file_size(target / "-"), 9200u);
        }
        if (c.file == "real/Brick_DemiansBB.zip") {
            // Every file matches the copy that another tool unpacked.
            fs::path reference = test::testdataDir() / "brickscripts" / "Brick_DemiansBB";
            int compared = 0;
            for (auto const& entry : fs::recursive_directory_iterator(reference)) {
                if (!entry.is_regular_file())
                    continue;
                fs::path relative = fs::relative(entry.path(), reference);
                EXPECT_EQ(readFile(target / relative), readFile(entry.path())) << relative;
                compared++;
            }
            // Without a minimum, an empty reference folder would let the loop pass without
            // comparing anything.
            EXPECT_GE(compared, 50);
        }
    }
    EXPECT_EQ(fs::exists("/tmp/evil.txt"), tmpEvilBefore);
}

} // namespace
} // namespace qvl
