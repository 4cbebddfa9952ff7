/*
 * Unpacks an archive in three stages: readZipMembers finds the end record and turns the directory
 * into a list, extractZipFile unpacks the listed members into a scratch folder, and moveIntoPlace
 * renames or merges that folder into the target. For one member, zipMemberPath settles the path,
 * seekZipMemberData places the stream, and writeMember copies or inflates the data through a
 * MemberSink that checks size and CRC-32. They share the archive's stream position, so
 * seekZipMemberData has to come right before writeMember. A failure travels up as false with its
 * sentence in `error`.
 */
#include "core/ZipFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <zlib.h>

#include "core/ByteReader.h"
#include "core/Crypto.h"
#include "core/Logger.h"

namespace qvl {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t endRecordSignature = 0x06054B50;
constexpr uint32_t directorySignature = 0x02014B50;
constexpr uint32_t localSignature = 0x04034B50;
// These three sizes cover only the fixed part of each record; names, extra fields and comments
// follow with lengths of their own.
constexpr size_t endRecordSize = 22;
constexpr size_t directoryHeaderSize = 46;
constexpr size_t localHeaderSize = 30;
// The comment length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557 bytes
// before the end of the file.
constexpr size_t maxCommentSize = 65535;
constexpr size_t pieceSize = 65536;

bool readExact(std::istream& in, void* out, size_t count) {
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<size_t>(in.gcount()) == count;
}

bool seekTo(std::istream& in, uint64_t position) {
    // A read that ran into the end leaves the stream failed, and seekg does nothing on a failed
    // stream, so the state is cleared first.
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    return static_cast<bool>(in);
}

// Writes what a member unpacked, holding it to its stated size and keeping its CRC-32.
class MemberSink {
public:
    // Only references are kept, so the member and the stream must outlive the sink. The running
    // size and CRC start afresh here, so each member needs its own sink.
    MemberSink(ZipMember const& member, std::ostream& output) : member(member), output(output) {}

    bool put(unsigned char const* bytes, size_t count, std::string& error) {
        // `produced` never passes the stated size, so the subtraction can't wrap. With 100 bytes
        // stated and 90 produced, a piece of 11 is refused before any of it is written.
        if (count > member.uncompressedSize - produced) {
            error = member.name + " unpacks to more than its stated size";
            return false;
        }
        produced += count;
        crc = crc32_z(crc, bytes, count);
        output.write(reinterpret_cast<char const*>(bytes), static_cast<std::streamsize>(count));
        if (!output) {
            error = "could not write " + member.name;
            return false;
        }
        return true;
    }

    // To be called once, after the last put. The size is compared before the CRC, so a member that
    // came out short is reported as short and not as a checksum mismatch.
    bool finish(std::string& error) {
        if (produced != member.uncompressedSize) {
            error = member.name + " unpacks to less than its stated size";
            return false;
        }
        if (static_cast<uint32_t>(crc) != member.crc) {
            error = member.name + " doesn't match its checksum";
            return false;
        }
        // The stream buffers, so a full disk may show only once the bytes are pushed out.
        output.flush();
        if (!output) {
            error = "could not write " + member.name;
            return false;
        }
        return true;
    }

private:
    ZipMember const& member;
    std::ostream& output;
    uint64_t produced = 0;
    // This is zlib's starting value and also the CRC of no bytes, so an empty stored member passes
    // when its stated CRC is 0.
    uLong crc = crc32_z(0, nullptr, 0);
};

bool writeStored(std::istream& archive, ZipMember const& member, MemberSink& sink, std::string& error) {
    std::vector<unsigned char> buffer(pieceSize);
    uint64_t remaining = member.compressedSize;
    while (remaining > 0) {
        // The last piece is the remainder: 150000 bytes are copied as 65536, 65536 and 18928.
        size_t piece = static_cast<size_t>(std::min<uint64_t>(remaining, pieceSize));
        if (!readExact(archive, buffer.data(), piece)) {
            error = "the file ends in the middle of " + member.name;
            return false;
        }
        remaining -= piece;
        if (!sink.put(buffer.data(), piece, error))
            return false;
    }
    // A stored member whose two stated sizes differ fails in the sink: put stops it when the data
    // is longer than the unpacked size, finish when it is shorter.
    return sink.finish(error);
}

bool writeDeflated(std::istream& archive, ZipMember const& member, MemberSink& sink, std::string& error) {
    z_stream stream{};
    // Negative window bits select raw deflate, because ZIP members carry no zlib header or
    // trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        error = "could not start unpacking";
        return false;
    }
    // Created only after inflateInit2 succeeded, so inflateEnd runs on every return below but not
    // for a stream that was never set up.
    std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&stream, inflateEnd);
    std::vector<unsigned char> input(pieceSize);
    std::vector<unsigned char> output(pieceSize);
    uint64_t remaining = member.compressedSize;
    bool lastPass = false;
    while (true) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(remaining, pieceSize));
        if (piece > 0) {
            if (!readExact(archive, input.data(), piece)) {
                error = "the file ends in the middle of " + member.name;
                return false;
            }
            remaining -= piece;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(piece);
        } else {
            // One more pass without new input lets inflate flush what it still holds.
            if (lastPass)
                break;
            lastPass = true;
        }
        // Repeats until inflate leaves room in the output buffer, which means it has used up the
        // input it was given. Only then may the outer loop overwrite the input buffer.
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            int result = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible, for instance when the previous
            // call filled the output exactly and nothing was left, so it doesn't count as damage.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                error = member.name + " is damaged";
                return false;
            }
            if (!sink.put(output.data(), output.size() - stream.avail_out, error))
                return false;
            // Bytes after the end of the stream, within the member's data, are ignored.
            if (result == Z_STREAM_END)
                return sink.finish(error);
        } while (stream.avail_out == 0);
    }
    // Reached when all the packed bytes were used and the extra pass still didn't meet the end of
    // the deflate stream.
    error = member.name + " is cut short";
    return false;
}

// Works on the name as stored, before zipMemberPath turns backslashes into "/", so both separators
// count.
bool isFolderEntry(std::string const& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// Merging the unpacked tree into an existing folder happens in two passes: checkMerge first
// makes sure that no entry would replace a folder by a file (or the other way round) or go
// through a symbolic link, so that moveMerge, which only renames, does not stop half-way.
// `shown` is the target as the caller named it, for messages.
bool checkMerge(fs::path const& from, fs::path const& to, std::string const& shown, std::string& error) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path destination = to / it->path().filename();
        std::string destinationShown = shown + "/" + it->path().filename().string();
        fs::file_status status = fs::symlink_status(destination, ec);
        // A destination that doesn't exist can set ec, which the loop condition would take for a
        // failed listing and stop early.
        ec.clear();
        // Nothing is there to clash with, so whatever lies below this entry needs no check either.
        if (!fs::exists(status))
            continue;
        bool sourceIsFolder = it->is_directory(ec);
        // The status is that of a link itself, not of what it points to. A file over a file
        // passes, since the rename replaces it; a folder over a folder is descended into.
        if (fs::is_symlink(status) || sourceIsFolder != fs::is_directory(status)) {
            error = "could not write " + destinationShown;
            return false;
        }
        if (sourceIsFolder && !checkMerge(it->path(), destination, destinationShown, error))
            return false;
    }
    if (ec) {
        error = "could not write " + shown;
        return false;
    }
    return true;
}

bool moveMerge(fs::path const& from, fs::path const& to, std::string const& shown, std::string& error) {
    std::error_code ec;
    // The paths are gathered before anything moves, because it is unspecified whether a directory
    // iterator notices entries that leave the folder during the listing.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (fs::path const& entry : entries) {
        fs::path destination = to / entry.filename();
        std::string destinationShown = shown + "/" + entry.filename().string();
        // Only a folder that meets a folder is merged. Anything else goes over in one rename, a
        // new folder together with its whole content.
        bool merge = fs::is_directory(fs::symlink_status(destination, ec)) && fs::is_directory(entry, ec);
        if (merge) {
            if (!moveMerge(entry, destination, destinationShown, error))
                return false;
            continue;
        }
        fs::rename(entry, destination, ec);
        if (ec) {
            error = "could not write " + destinationShown;
            return false;
        }
    }
    return true;
}

// Puts the unpacked tree in place: a rename when the target is new, else a merge.
bool moveIntoPlace(fs::path const& unpacked, fs::path const& target, std::string const& shown, std::string& error) {
    std::error_code ec;
    // Looks at the link itself, so a dangling link counts as existing and isn't renamed over.
    if (!fs::exists(fs::symlink_status(target, ec))) {
        fs::rename(unpacked, target, ec);
        if (!ec)
            return true;
    }
    // This test follows links, so a target that is itself a link to a folder is merged into;
    // checkMerge refuses links only below it.
    if (!fs::is_directory(target, ec)) {
        error = "could not make the folder " + shown;
        return false;
    }
    return checkMerge(unpacked, target, shown, error) && moveMerge(unpacked, target, shown, error);
}

// Removes the temporary folder on every way out.
struct ScratchFolder {
    // Empty until makeScratchFolder has created the folder, so only a folder made here is removed.
    // After a rename into place the path is gone and there is nothing to remove; after a merge the
    // leftover folders go.
    fs::path path;
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

bool makeScratchFolder(fs::path const& target, ScratchFolder& scratch) {
    std::error_code ec;
    // The scratch folder shares the target's parent because a rename can't cross file systems.
    fs::path parent = target.parent_path();
    fs::create_directories(parent, ec);
    for (int attempt = 0; attempt < 8; attempt++) {
        std::string suffix = randomHex(6);
        if (suffix.empty())
            return false;
        fs::path candidate = parent / ("." + target.filename().string() + ".unzip-" + suffix);
        // False without an error means the name is already taken, so another suffix is tried, up
        // to eight times in all; a real error ends the attempts at once.
        if (fs::create_directory(candidate, ec)) {
            scratch.path = candidate;
            return true;
        }
        if (ec)
            return false;
    }
    return false;
}

} // namespace

bool readZipMembers(std::istream& archive, uint64_t archiveSize, std::vector<ZipMember>& members, std::string& error) {
    members.clear();
    if (archiveSize < endRecordSize) {
        error = "file is too small to be a zip";
        return false;
    }
    size_t tailSize = static_cast<size_t>(std::min<uint64_t>(archiveSize, endRecordSize + maxCommentSize));
    std::vector<unsigned char> tail(tailSize, 0);
    if (!seekTo(archive, archiveSize - tailSize) || !readExact(archive, tail.data(), tailSize)) {
        error = "could not read the end of the file";
        return false;
    }
    size_t found = tailSize;
    // Searches backwards from the last place where the record fits, so the match nearest the end
    // wins. In a 100-byte file it tries offsets 78 down to 0.
    for (size_t at = tailSize - endRecordSize + 1; at-- > 0;) {
        if (ByteReader(tail.data() + at, 4).readU32() == endRecordSignature) {
            found = at;
            break;
        }
    }
    if (found == tailSize) {
        error = "not a zip file";
        return false;
    }
    ByteReader end(tail.data() + found, endRecordSize);
    end.skip(10);
    uint16_t entries = end.readU16();
    end.skip(4);
    uint32_t directoryOffset = end.readU32();
    if (entries == 0xFFFF || directoryOffset == 0xFFFFFFFF) {
        error = "zip64 archives aren't supported";
        return false;
    }
    if (directoryOffset >= archiveSize) {
        error = "the file list starts past the end of the file";
        return false;
    }
    // Every header takes 46 bytes at least: a count that cannot fit is a damaged list.
    if (uint64_t(entries) * directoryHeaderSize > archiveSize - std::min<uint64_t>(directoryOffset, archiveSize)) {
        error = "the file list is damaged";
        return false;
    }
    // An archive without entries needs no directory read and succeeds with an empty list.
    if (entries > 0 && !seekTo(archive, directoryOffset)) {
        error = "the file list is damaged";
        return false;
    }
    members.reserve(entries);
    uint64_t position = directoryOffset;
    uint64_t statedTotal = 0;
    for (uint32_t i = 0; i < entries; i++) {
        unsigned char header[directoryHeaderSize];
        if (!readExact(archive, header, sizeof(header))) {
            error = "the file list is damaged";
            return false;
        }
        ByteReader reader(header, sizeof(header));
        ZipMember member;
        uint32_t signature = reader.readU32();
        reader.skip(6);
        member.method = reader.readU16();
        reader.skip(4);
        member.crc = reader.readU32();
        member.compressedSize = reader.readU32();
        member.uncompressedSize = reader.readU32();
        uint16_t nameLength = reader.readU16();
        uint16_t extraLength = reader.readU16();
        uint16_t commentLength = reader.readU16();
        reader.skip(8);
        member.headerOffset = reader.readU32();
        if (signature != directorySignature) {
            error = "the file list is damaged";
            return false;
        }
        if (member.compressedSize == 0xFFFFFFFF || member.uncompressedSize == 0xFFFFFFFF ||
            member.headerOffset == 0xFFFFFFFF) {
            error = "zip64 archives aren't supported";
            return false;
        }
        // The next header's place is computed from the lengths: a header at 1000 with an 8-byte
        // name, 4 extra bytes and no comment puts the next at 1058. Seeking there steps over the
        // extra field and comment.
        position += directoryHeaderSize + nameLength + extraLength + commentLength;
        if (position > archiveSize) {
            error = "the file list is damaged";
            return false;
        }
        member.name.resize(nameLength);
        if (!readExact(archive, member.name.data(), nameLength) || !seekTo(archive, position)) {
            error = "the file list is damaged";
            return false;
        }
        // Folder entries unpack no data, so their stated sizes don't count towards the limit.
        if (!isFolderEntry(member.name))
            statedTotal += member.uncompressedSize;
        members.push_back(std::move(member));
    }
    if (statedTotal > zipOutputLimit) {
        error = "the files in it add up to more than " + std::to_string(zipOutputLimit >> 20) + " MiB";
        members.clear();
        return false;
    }
    return true;
}

// Names "game/a.txt" and "game/maps/b.txt" give 5, the folder name plus its separator. One member
// without a separator, or with another first folder, gives 0.
size_t zipCommonTopFolderLength(std::vector<ZipMember> const& members) {
    std::string top;
    for (ZipMember const& member : members) {
        size_t separator = member.name.find_first_of("/\\");
        if (member.name.empty() || separator == std::string::npos)
            return 0;
        std::string first = member.name.substr(0, separator);
        // A name that starts with a separator has no first folder to compare; zipMemberPath
        // refuses it later.
        if (first.empty())
            continue;
        if (top.empty())
            top = first;
        else if (first != top)
            return 0;
    }
    return top.empty() ? 0 : top.size() + 1;
}

bool zipMemberPath(ZipMember const& member, size_t topFolderLength, std::string& path, std::string& error) {
    std::string name = member.name;
    // Has to come before the tests, so that a ".." between backslashes is found as well.
    std::replace(name.begin(), name.end(), '\\', '/');
    bool refused =
        name.empty() || name[0] == '/' || name.find(':') != std::string::npos || name.find('\0') != std::string::npos;
    for (size_t start = 0; !refused && start <= name.size();) {
        size_t slash = name.find('/', start);
        size_t length = (slash == std::string::npos ? name.size() : slash) - start;
        // Only a whole part equal to ".." is refused; a name such as "a..b" passes.
        refused = name.compare(start, length, "..") == 0 && length == 2;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (!refused) {
        path = name.substr(std::min(topFolderLength, name.size()));
        // With 5 bytes cut, "game//x" becomes "/x", and joining an absolute path to the scratch
        // folder would replace that folder instead of extending it.
        refused = !path.empty() && path[0] == '/';
    }
    if (refused) {
        error = member.name + " isn't a path that can go in a folder";
        return false;
    }
    return true;
}

bool seekZipMemberData(std::istream& archive, uint64_t archiveSize, ZipMember const& member, std::string& error) {
    unsigned char header[localHeaderSize];
    if (uint64_t(member.headerOffset) + localHeaderSize > archiveSize || !seekTo(archive, member.headerOffset) ||
        !readExact(archive, header, sizeof(header)) || ByteReader(header, 4).readU32() != localSignature) {
        error = "the header for " + member.name + " is damaged";
        return false;
    }
    ByteReader reader(header, sizeof(header));
    reader.skip(26);
    uint16_t nameLength = reader.readU16();
    uint16_t extraLength = reader.readU16();
    // The lengths come from the local header because its extra field may differ from the
    // directory's. A header at 100 with an 8-byte name and no extra field puts the data at 138.
    // The sum is 64-bit, so it can't wrap.
    uint64_t dataStart = uint64_t(member.headerOffset) + localHeaderSize + nameLength + extraLength;
    if (dataStart + member.compressedSize > archiveSize || !seekTo(archive, dataStart)) {
        error = "the file ends in the middle of " + member.name;
        return false;
    }
    return true;
}

// Expects the archive at the first data byte, where seekZipMemberData leaves it. The sizes and CRC
// used are the directory's.
bool writeMember(std::istream& archive, ZipMember const& member, std::ostream& output, std::string& error) {
    MemberSink sink(member, output);
    switch (member.method) {
    case 0:
        return writeStored(archive, member, sink, error);
    case 8:
        return writeDeflated(archive, member, sink, error);
    default:
        error = member.name + " is packed a way this can't read (method " + std::to_string(member.method) + ")";
        return false;
    }
}

bool extractZipFile(std::string const& archivePath, std::string const& targetFolder, std::string& error) {
    LogScope scope("extractZipFile");
    std::error_code ec;
    uint64_t archiveSize = fs::file_size(archivePath, ec);
    if (ec) {
        error = "no such file";
        return false;
    }
    std::ifstream archive(archivePath, std::ios::binary);
    if (!archive) {
        error = "could not open the file";
        return false;
    }
    std::vector<ZipMember> members;
    if (!readZipMembers(archive, archiveSize, members, error))
        return false;
    size_t topFolderLength = zipCommonTopFolderLength(members);

    // Everything is unpacked beside the target first and moved in only when all of it worked.
    if (targetFolder.empty()) {
        error = "could not make the folder ";
        return false;
    }
    fs::path target = fs::absolute(targetFolder, ec).lexically_normal();
    // "maps/" normalises to a path with an empty last part, and makeScratchFolder needs a real
    // name and parent. A bare root still has no name after this and is refused below.
    if (!ec && !target.has_filename())
        target = target.parent_path();
    ScratchFolder scratch;
    if (ec || !target.has_filename() || !makeScratchFolder(target, scratch) ||
        (fs::exists(fs::symlink_status(target, ec)) && !fs::is_directory(target, ec))) {
        error = "could not make the folder " + targetFolder;
        return false;
    }

    // When two members lead to the same path, the later one replaces the earlier, as the file is
    // opened with trunc.
    for (ZipMember const& member : members) {
        std::string path;
        if (!zipMemberPath(member, topFolderLength, path, error))
            return false;
        if (path.empty())
            continue;
        fs::path output = scratch.path / path;
        if (path.back() == '/') {
            fs::create_directories(output, ec);
            continue;
        }
        // The result isn't looked at here: without the folder, opening the file below fails and is
        // reported.
        fs::create_directories(output.parent_path(), ec);
        if (!seekZipMemberData(archive, archiveSize, member, error))
            return false;
        std::ofstream file(output, std::ios::binary | std::ios::trunc);
        if (!file) {
            error = "could not write " + targetFolder + "/" + path;
            return false;
        }
        if (!writeMember(archive, member, file, error))
            return false;
        // Closed explicitly because the destructor would swallow an error from the last write.
        file.close();
        if (file.fail()) {
            error = "could not write " + member.name;
            return false;
        }
    }
    return moveIntoPlace(scratch.path, target, targetFolder, error);
}

} // namespace qvl
