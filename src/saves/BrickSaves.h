#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bricks/Brick.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::bricks {
class BrickTypes;
class PrintTypes;
} // namespace qvl::bricks

namespace qvl::saves {

// The binary brick save format of brick saves and vehicle files. Little-endian throughout:
//
//   u32 version word (0x00FB84CE + version, 0..6; only 6 is written)
//   version 6: info block = short string name, u64 time, u32 picture length (<= 262144), picture
//   u32 brick count, u32 k, k short strings (special type names in order of first use)
//   three groups (basic, an always-empty group 1, special): u32 count, then count records
//
// A record: 4 u8 colour, 3 f32 centre, 4 bytes size (w, h, l, 0) or u32 type-name index,
// u8 angle, u8 material; from version 1 i32 owner, short string name, u8 flags (bit 0 colliding,
// bit 3 print name, the rest BrickAttachments::getFlags); from version 5 u8 extra flags; from
// version 2 the attachment parts; from version 4 the print name when flag bit 3 is set.

constexpr uint32_t qvlMagicInfo = 0x00FB84D4;        // version 6, the one we write
constexpr uint32_t qvlFirstVersionWord = 0x00FB84CE; // version 0
constexpr uint32_t maxSavePictureBytes = 0x40000;    // 262144
// Centres further out than this are not bricks of any build; they also keep lround in range.
constexpr double maxSaveCoordinate = 40000.0;

// Name, time and picture of a save, and its brick count.
struct QvlSaveInfo {
    std::string name;
    uint64_t time = 0; // seconds since the Unix epoch, 0 unknown
    uint32_t brickCount = 0;
    std::string picture; // JPEG bytes, empty for none
};

// How far a read came and what it had to drop.
struct QvlReadResult {
    bool versionKnown = false;
    bool complete = false;
    int skippedMissingType = 0;
    std::map<std::string, int> missingTypeNames;
    std::map<std::string, int> missingPrintNames;
    int skippedInvalid = 0;
};

using BrickCallback = std::function<void(bricks::Brick&)>;

// Writes the info block; none writes an empty name, time 0 and no picture. A picture above
// 262144 bytes is written as none.
void writeInfo(ByteWriter& out, QvlSaveInfo const* info);
// Writes a whole version-6 save of the bricks. `types`, `prints` and `info` may be null; a
// special brick whose type the catalogue lacks is saved as a basic brick of its size.
void writeQvlBricks(ByteWriter& out, std::vector<bricks::Brick const*> const& list, bricks::BrickTypes const* types,
                    bricks::PrintTypes const* prints, bool omitOwnership, QvlSaveInfo const* info);

// The names a save's records take from the catalogues, copied so that a save can be written
// away from them (on another thread, while the catalogues may change): the special types' names
// by type number - 1 and the prints' names by print number - 1; none for a missing catalogue.
struct SaveNames {
    std::vector<std::string> types;
    std::vector<std::string> prints;
};
SaveNames saveNamesOf(bricks::BrickTypes const* types, bricks::PrintTypes const* prints);
// The same save as above, the names taken from the copy.
void writeQvlBricks(ByteWriter& out, std::vector<bricks::Brick const*> const& list, SaveNames const& names,
                    bool omitOwnership, QvlSaveInfo const* info);
// The same into a stream; false when the stream is not good afterwards.
bool writeQvlBricks(std::ostream& out, std::vector<bricks::Brick const*> const& list, bricks::BrickTypes const* types,
                    bricks::PrintTypes const* prints, bool omitOwnership, QvlSaveInfo const* info);

// Reads an info block into name, time and picture; false on a short read or a picture length
// above 262144.
bool readInfo(ByteReader& in, QvlSaveInfo& info);
// Reads the version word, the info block of version 6 and the brick count. False on a short
// read, an unknown version word or a bad info block.
bool readHeader(ByteReader& in, uint32_t& version, QvlSaveInfo& info);

// Reads a whole save from the start of `bytes` and hands every accepted brick to the callback
// in file order. Never throws; stops at the first short read and reports how far it came. The
// reader allocates only as records arrive, never from counts in the file. `info` (may be null)
// receives the info block and brick count and is not cleared first.
QvlReadResult readQvlBricks(std::string_view bytes, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                            BrickCallback const& callback, QvlSaveInfo* info);
// The same from a stream, read to its end (at most maxSaveFileBytes; more reads as cut off).
QvlReadResult readQvlBricks(std::istream& in, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                            BrickCallback const& callback, QvlSaveInfo* info);

// The largest save file the stream readers take in.
constexpr size_t maxSaveFileBytes = size_t(1) << 30;
// Reads the stream to its end, at most `limit` bytes.
std::string readWholeStream(std::istream& in, size_t limit = maxSaveFileBytes);

// Version 0 and 1 material numbers to the current ones.
uint8_t mapOldMaterial(uint8_t material);

// Moves a loaded brick by the load offset. False, with the brick untouched, when a coordinate
// would leave the 32-bit range.
bool offsetBrick(bricks::Brick& brick, int x, int y, int z);

} // namespace qvl::saves
