#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "saves/BrickSaves.h"

namespace qvl::bricks {
class BrickHolder;
}

namespace qvl::saves {

// One save found in "Saves/".
struct BrickSaveListing {
    std::string fileName; // inside "Saves/", extension included
    bool blockland = false;
    QvlSaveInfo info;
};

// "Saves/" + name, or empty when the name is 0 or above 128 bytes, begins with ".", holds "/",
// "\", ":" or "..". No extension is added.
std::string getSavePath(std::string const& name);
// "Saves/Vehicles/" + name + ".qvl", or empty when the name breaks the vehicle-name rules.
std::string getVehicleSavePath(std::string const& name);

// Writes every brick of the holder to `path` through a temporary file renamed over the old one;
// a failed write keeps the old save and returns false. `types` is the holder's catalogue.
bool saveQvlBuild(bricks::BrickHolder const& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                  std::string const& path, bool omitOwnership, QvlSaveInfo const* info);
// The one way a save reaches its file, whichever thread makes it: the bricks written in the
// binary format and put in place of the file at `path` whole or not at all. False, with the
// reason in `problem`, when it failed; the old file is then untouched. Logs nothing.
bool writeSaveFile(std::string const& path, std::vector<bricks::Brick const*> const& list, SaveNames const& names,
                   bool omitOwnership, QvlSaveInfo const* info, std::string& problem);
// A save of this many bricks or more is a big one: the memory its bytes took is given back
// after it was read or written, and the background saves keep room for its copies ahead.
constexpr int bigSaveBricks = 100000;
// Gives the memory a big save's bytes took back to the system: the allocator otherwise keeps
// freed blocks of tens of megabytes in the thread's own heap for good. A few milliseconds;
// called after a big build was read or written, never in a tick's hurry.
void giveBackFreedMemory();
// The log line of a save that was written ("Saved N bricks to PATH") or failed (an error).
void reportSaveWritten(std::string const& path, size_t bricks, bool written, std::string const& problem);
// Deletes the temporary files that saves under "Saves/" and "Saves/Vehicles/" left when their
// process was killed in the middle of a write (the old saves stayed whole). Run at start, before
// any save is written; answers the paths deleted.
std::vector<std::string> removeUnfinishedSaves();

// Adds the bricks of a binary save, moved by (x, y, z), to the holder and logs a report. The
// number added, or -1 when the bytes are no binary save. `name` is only used in messages.
int loadQvlBricks(bricks::BrickHolder& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                  std::istream& in, std::string const& name, int x, int y, int z);
int loadQvlBricks(bricks::BrickHolder& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                  std::string_view bytes, std::string const& name, int x, int y, int z);
// Opens the file and loads it; -1 when it cannot be opened.
int loadQvlBuild(bricks::BrickHolder& holder, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                 std::string const& path, int x, int y, int z);

// Resets `info` and reads the header and info block; false when it fails or the file cannot be
// opened.
bool readQvlSaveInfo(std::string const& path, QvlSaveInfo& info);
bool readQvlSaveInfo(std::istream& in, QvlSaveInfo& info);
// Resets `info` and takes the brick count from the "Linecount " line among the first 200 lines.
bool readBlocklandSaveInfo(std::string const& path, QvlSaveInfo& info);

// Replaces the picture in the info block of a version-6 save held in memory; false (bytes
// untouched) for a picture above 262144 bytes, another version or a damaged info block.
bool setQvlSaveThumbnail(std::string& saveBytes, std::string const& picture);

// The ".qvl" and ".bls" files of "Saves/", sorted by lower-cased file name. Unreadable files
// are left out.
std::vector<BrickSaveListing> listBrickSaves(bool withPictures);

} // namespace qvl::saves
