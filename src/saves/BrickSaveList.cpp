/*
 * Turns save names into paths under Saves, and writes, loads, previews and lists the brick saves
 * found there. Saving gathers pointers to the holder's bricks, builds the whole save in memory and
 * passes the bytes to an atomic file write. Loading goes from path to stream to a view of the
 * bytes, whose bricks reach the holder through a callback while refused and skipped ones are
 * counted for the log. Listing reads just the front of a save, with one header reader for ".qvl"
 * and another for ".bls". Failure comes back as an empty path, false or -1.
 */
#include "saves/BrickSaveList.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bricks/BrickHolder.h"
#include "core/AtomicFile.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "saves/BlocklandSaves.h"

namespace qvl::saves {

namespace fs = std::filesystem;
using bricks::Brick;

std::string getSavePath(std::string const& name) {
    // An empty result means the name was refused. Without separators, a leading dot or "..", the
    // path stays directly inside Saves. The explicit length 4 keeps the NUL in the searched set;
    // as a plain literal the set would end before it, and a name with a NUL inside would pass and
    // then be cut short by C file functions.
    if (name.empty() || name.size() > 128 || name[0] == '.' ||
        name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos || name.find("..") != std::string::npos)
        return {};
    return "Saves/" + name;
}

// Stricter than getSavePath: it also refuses a trailing space and the characters Windows forbids
// in file names. The extension is added here, so "car" gives "Saves/Vehicles/car.qvl", whereas
// getSavePath expects it in the name.
std::string getVehicleSavePath(std::string const& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.' || name.back() == ' ' ||
        name.find_first_of(std::string("/\\:*?\"<>|\0", 10)) != std::string::npos ||
        name.find("..") != std::string::npos)
        return {};
    return "Saves/Vehicles/" + name + ".qvl";
}

bool writeSaveFile(std::string const& path, std::vector<Brick const*> const& list, SaveNames const& names,
                   bool omitOwnership, QvlSaveInfo const* info, std::string& problem) {
    ByteWriter writer;
    writeQvlBricks(writer, list, names, omitOwnership, info);
    // Written beside the old save and renamed over it, so a failure never costs the old save.
    return writeFileAtomic(path, writer.data(), 0644, &problem);
}

// glibc may keep freed heap memory for later allocations; malloc_trim hands what it can back to
// the system. With another C library this does nothing.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Kept outside saveQvlBuild, where the parameter `info` hides the logger's info().
void reportSaveWritten(std::string const& path, size_t bricks, bool written, std::string const& problem) {
    if (written)
        info("Saved " + std::to_string(bricks) + " bricks to " + path);
    else
        error("Error while writing " + path + ": " + problem);
}

bool saveQvlBuild(bricks::BrickHolder const& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                  std::string const& path, bool omitOwnership, QvlSaveInfo const* info) {
    LogScope scope("saveQvlBuild");
    // Type numbers of the bricks must name the catalogue's current types before they are saved.
    holder.followCatalogue();
    // The list borrows the holder's bricks, so the holder must not change until the save has been
    // serialized.
    std::vector<Brick const*> list;
    list.reserve(holder.size());
    for (auto const& brick : holder.getBricks())
        list.push_back(brick.get());
    std::string problem;
    bool written = writeSaveFile(path, list, saveNamesOf(types, prints), omitOwnership, info, problem);
    reportSaveWritten(path, list.size(), written, problem);
    return written;
}

// Clears temporaries left in both save folders by writes that never reached their rename, and
// returns them with their folder in front.
std::vector<std::string> removeUnfinishedSaves() {
    std::vector<std::string> removed;
    for (char const* folder : {"Saves", "Saves/Vehicles"})
        for (std::string const& name : removeAbandonedTemporaries(folder))
            removed.push_back(std::string(folder) + "/" + name);
    return removed;
}

// Returns the number of bricks added, 0 when the holder is locked, or -1 when the format version
// is not known. A save that ends early keeps the bricks read so far and still returns their count.
int loadQvlBricks(bricks::BrickHolder& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                  std::string_view bytes, std::string const& name, int x, int y, int z) {
    // Checked before anything is read: the load's room would change what path-finding reads.
    if (holder.locked) {
        error("Can't load bricks while they're locked, see setBricksLocked");
        return 0;
    }
    double started = getTicksMS();
    int loaded = 0, refused = 0;
    // Room for the bricks the file states, but never more than its bytes can hold: the shortest
    // record (version 0) is 22 bytes.
    size_t stated = 0;
    {
        // Reads the header once just for the count; readQvlBricks starts again from the first
        // byte. With 2200 bytes left after the header, a stated million is cut to 100, so a false
        // count can't reserve huge room. The enclosing block also ends the local `info` before the
        // logger's info() is called below.
        ByteReader header(bytes);
        uint32_t version = 0;
        QvlSaveInfo info;
        if (readHeader(header, version, info))
            stated = std::min<size_t>(info.brickCount, header.remaining() / 22);
    }
    // Held in an optional so that the bulk load can be ended by hand before the elapsed time is
    // taken, rather than at the end of the function.
    std::optional<bricks::BrickHolder::BulkLoad> bulk(std::in_place, holder, stated);
    QvlReadResult result = readQvlBricks(
        bytes, types, prints,
        [&](Brick& brick) {
            // A brick that can't be moved by the offset and one the holder won't take share the
            // same counter, hence the two reasons in the message below.
            if (!offsetBrick(brick, x, y, z)) {
                refused++;
                return;
            }
            if (holder.add(brick))
                loaded++;
            else
                refused++;
        },
        nullptr);
    bulk.reset(); // the bodies' broadphase is built here, inside the time reported
    if (!result.versionKnown) {
        error(name + " is not a Quorvale binary save");
        return -1;
    }
    if (!result.complete)
        error(name + " ended early, loaded " + std::to_string(loaded) + " bricks");
    auto elapsed = static_cast<long long>(getTicksMS() - started);
    info("Loaded " + std::to_string(loaded) + " bricks from " + name + " in " + std::to_string(elapsed) + "ms");
    if (refused > 0)
        info(std::to_string(refused) + " bricks overlapped existing bricks or were out of bounds");
    if (result.skippedMissingType > 0) {
        std::string names;
        for (auto const& [typeName, unused] : result.missingTypeNames)
            names += (names.empty() ? "" : ", ") + typeName;
        info(std::to_string(result.skippedMissingType) +
             " special bricks of types we don't have were skipped: " + names);
    }
    if (!result.missingPrintNames.empty()) {
        int total = 0;
        std::string names;
        for (auto const& [printName, count] : result.missingPrintNames) {
            names += (names.empty() ? "" : ", ") + printName;
            total += count;
        }
        info(std::to_string(total) + " bricks wear prints we don't have, they loaded plain: " + names);
    }
    if (result.skippedInvalid > 0)
        error(std::to_string(result.skippedInvalid) + " bricks had invalid sizes or rotations");
    return loaded;
}

int loadQvlBricks(bricks::BrickHolder& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                  std::istream& in, std::string const& name, int x, int y, int z) {
    std::string bytes = readWholeStream(in);
    return loadQvlBricks(holder, types, prints, std::string_view(bytes), name, x, y, z);
}

int loadQvlBuild(bricks::BrickHolder& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                 std::string const& path, int x, int y, int z) {
    LogScope scope("loadQvlBuild");
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error("Could not open " + path);
        return -1;
    }
    // The stream overload's byte buffer is already destroyed when it returns, so trimming
    // afterwards can release it too.
    int const loaded = loadQvlBricks(holder, types, prints, file, path, x, y, z);
    // A save of a million bricks passed through some 30 MB of buffers.
    if (loaded >= bigSaveBricks)
        giveBackFreedMemory();
    return loaded;
}

bool readQvlSaveInfo(std::istream& in, QvlSaveInfo& info) {
    info = QvlSaveInfo();
    // The header is at most 4 + 264 + 262144 + 4 bytes; no need to read the bricks.
    std::string bytes = readWholeStream(in, 4 + 1 + 255 + 8 + 4 + maxSavePictureBytes + 4);
    ByteReader reader(bytes);
    uint32_t version = 0;
    return readHeader(reader, version, info);
}

// `info` is reset even when the file can't be opened, so no values from an earlier call remain.
bool readQvlSaveInfo(std::string const& path, QvlSaveInfo& info) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        info = QvlSaveInfo();
        return false;
    }
    return readQvlSaveInfo(file, info);
}

// Looks for the "Linecount " line within the first 200 lines and gives up after them, so a large
// file without one isn't read to its end. When the file can't be opened, `info` keeps its old
// contents.
bool readBlocklandSaveInfo(std::string const& path, QvlSaveInfo& info) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    info = QvlSaveInfo();
    std::string line;
    for (int i = 0; i < 200; i++) {
        // Header lines are short; a long one is read only in part.
        line.clear();
        char c;
        bool any = false;
        // The rest of an overlong line is still consumed, just not stored, so the next round
        // starts at a true line start. `any` tells an empty line from the end of the file, and a
        // last line without a newline is still examined.
        while (file.get(c)) {
            any = true;
            if (c == '\n')
                break;
            if (line.size() < maxBlocklandLineBytes)
                line.push_back(c);
        }
        if (!any)
            return false;
        if (line.compare(0, 10, "Linecount ") == 0) {
            // "Linecount 1200" gives 1200. The parser clamps to the int range, so a larger number
            // becomes INT_MAX, and a negative one is turned into 0 before the unsigned cast.
            int count = leadingInteger(std::string_view(line).substr(10));
            info.brickCount = count < 0 ? 0 : static_cast<uint32_t>(count);
            return true;
        }
    }
    return false;
}

// Swaps the picture by rewriting the info block and copying the bytes after it unchanged, so no
// brick is decoded. Only saves that start with qvlMagicInfo are accepted. `saveBytes` is replaced
// last, after its tail has been copied, and a false return leaves it as it was.
bool setQvlSaveThumbnail(std::string& saveBytes, std::string const& picture) {
    if (picture.size() > maxSavePictureBytes)
        return false;
    ByteReader reader(saveBytes);
    if (reader.readU32() != qvlMagicInfo || !reader.ok())
        return false;
    QvlSaveInfo info;
    if (!readInfo(reader, info))
        return false;
    info.picture = picture;
    ByteWriter writer;
    writer.writeU32(qvlMagicInfo);
    writeInfo(writer, &info);
    writer.writeBytes(saveBytes.data() + reader.position(), reader.remaining());
    saveBytes = writer.take();
    return true;
}

std::vector<BrickSaveListing> listBrickSaves(bool withPictures) {
    std::vector<BrickSaveListing> listings;
    std::error_code problem;
    if (!fs::is_directory("Saves", problem))
        return listings;
    // Iterating with an error code ends the loop on a failure instead of throwing, and the saves
    // found so far are still returned.
    for (fs::directory_iterator it("Saves", problem), end; !problem && it != end; it.increment(problem)) {
        std::error_code entryProblem;
        if (!it->is_regular_file(entryProblem))
            continue;
        std::string fileName = it->path().filename().string();
        size_t dot = fileName.rfind('.');
        // Only the last dot counts and case is ignored: "My.House.QVL" gives ".qvl".
        std::string extension = dot == std::string::npos ? std::string() : lowercase(fileName.substr(dot), false);
        if (extension != ".qvl" && extension != ".bls")
            continue;
        BrickSaveListing listing;
        listing.fileName = fileName;
        listing.blockland = extension == ".bls";
        // A file whose name getSavePath refuses is left out, so each listed name can be turned
        // back into a path.
        std::string path = getSavePath(fileName);
        if (path.empty())
            continue;
        bool read = listing.blockland ? readBlocklandSaveInfo(path, listing.info) : readQvlSaveInfo(path, listing.info);
        if (!read)
            continue;
        if (!withPictures)
            listing.info.picture.clear();
        // A save whose header gives no time takes the file's modification time; if that can't be
        // read either, the time stays 0.
        if (listing.info.time == 0) {
            struct stat status {};
            if (::stat(it->path().c_str(), &status) == 0 && status.st_mtime > 0)
                listing.info.time = static_cast<uint64_t>(status.st_mtime);
        }
        listings.push_back(std::move(listing));
    }
    std::sort(listings.begin(), listings.end(), [](BrickSaveListing const& a, BrickSaveListing const& b) {
        return lowercase(a.fileName, false) < lowercase(b.fileName, false);
    });
    return listings;
}

} // namespace qvl::saves
