#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace qvl {

// One entry of an archive's central directory.
struct ZipMember {
    std::string name;    // exactly as stored; "/" or a backslash separate folders
    uint16_t method = 0; // 0 stored, 8 deflate
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0; // the member must unpack to exactly this many bytes
    uint32_t headerOffset = 0;     // of the local header, from the start of the archive
    uint32_t crc = 0;              // CRC-32 of the unpacked bytes
};

// What one archive may unpack to in all (its members' stated sizes added up); more is refused
// before anything is written.
constexpr uint64_t zipOutputLimit = uint64_t(1) << 30;

// Unpacks the ZIP archive at `archivePath` into `targetFolder` (stored and deflated members of
// ordinary, not zip64, archives). When every member sits under one common top folder, that
// folder is left out. Members are unpacked into a temporary folder beside the target and moved
// in only when all of them succeeded, so a refused archive leaves nothing behind; files already
// in the target that the archive does not hold stay. Returns true with `error` untouched, or
// false with `error` replaced by one short sentence (member names are refused when they could
// leave the folder; each member is checked against its stated size and CRC-32).
// Opens the log scope "extractZipFile" but writes no log line itself.
bool extractZipFile(std::string const& archivePath, std::string const& targetFolder, std::string& error);

// The pieces of extractZipFile, usable on any stream (the fuzzer feeds them from memory).

// Reads the end record and the central directory of an archive of `archiveSize` bytes.
// False with `error` set when they are damaged, zip64, or state more than zipOutputLimit.
bool readZipMembers(std::istream& archive, uint64_t archiveSize, std::vector<ZipMember>& members, std::string& error);

// Bytes to cut off every name for the archive's common top folder; 0 when there is none.
size_t zipCommonTopFolderLength(std::vector<ZipMember> const& members);

// The path below the target folder where `member` goes, with backslashes turned into "/" and
// the common top folder cut off; empty for the top folder's own entry. False with `error` set
// when the name could leave the folder (absolute, "..", ":", a NUL byte).
bool zipMemberPath(ZipMember const& member, size_t topFolderLength, std::string& path, std::string& error);

// Reads the member's local header and leaves the stream at the start of its data.
bool seekZipMemberData(std::istream& archive, uint64_t archiveSize, ZipMember const& member, std::string& error);

// Copies or inflates one member from the archive's current position to `output`, stopping as
// soon as it would exceed its stated size, and checks its length and CRC-32 at the end.
bool writeMember(std::istream& archive, ZipMember const& member, std::ostream& output, std::string& error);

} // namespace qvl
