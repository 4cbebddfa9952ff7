#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include "saves/BrickSaves.h"

namespace qvl::bricks {
class BrickAttachments;
class BrickHolder;
} // namespace qvl::bricks

namespace qvl::saves {

// How the lights, emitters and music of a Blockland save become ours; the server's scripts
// fill it. Any member may be empty.
struct BlocklandAttachmentLookup {
    std::function<bool(std::string const&, bricks::BrickAttachments&)> setLight;
    std::function<std::string(std::string const&)> findEmitter;
    std::function<std::string(std::string const&)> findMusic;
};

// What an import converted, dropped or changed.
struct BlocklandReadResult {
    bool paletteComplete = false;
    int lights = 0;
    int emitters = 0;
    int musicLoops = 0;
    int sidewaysEmitters = 0;
    int lostEffects = 0;
    int hiddenBricks = 0;
    // Brick lines dropped for a position that is not a finite number or lies beyond the binary
    // format's coordinate limit, or for a line longer than maxBlocklandLineBytes.
    int skippedInvalid = 0;
    std::map<std::string, int> unknownTypes;
    std::map<std::string, int> unknownLights;
    std::map<std::string, int> unknownEmitters;
    std::map<std::string, int> unknownMusic;
    std::map<std::string, int> unknownPrints;
};

// The material of each Blockland colour effect 0 to 6.
constexpr unsigned char colorFxMaterials[7] = {0, 3, 4, 7, 5, 6, 10};
// Longer lines are no part of any real save; they are skipped without being kept in memory.
constexpr size_t maxBlocklandLineBytes = 16384;

// Reads a whole ".bls" save and hands every converted brick to the callback, in file order,
// after its attachment lines. Never throws; a damaged save ends quietly. `statedCount`, when
// given, hears the brick count the save states before its first brick, capped by what the rest
// of a seekable stream can hold (not at all for a stream that cannot seek).
BlocklandReadResult readBlocklandBricks(std::istream& in, bricks::BrickTypes const& types,
                                        bricks::PrintTypes const* prints, BlocklandAttachmentLookup const& lookup,
                                        BrickCallback const& callback,
                                        std::function<void(size_t)> const& statedCount = {});

// True when the line is an attachment line ("+-" kind space name quote char value) of that kind.
bool readAttachmentLine(std::string const& line, std::string const& kind, std::string& name, std::string& value);

// "name (count), ..." in map order; `total` receives the sum of the counts.
std::string listCounts(std::map<std::string, int> const& counts, int& total);

// Reads the save, adds its bricks moved by (x, y, z) to the holder and logs a report. The number
// of bricks added, or -1 when the save ended before its palette did.
int loadBlocklandBricks(bricks::BrickHolder& holder, bricks::BrickTypes const& types, bricks::PrintTypes const* prints,
                        std::istream& in, std::string const& name, BlocklandAttachmentLookup const& lookup, int x,
                        int y, int z);
// Opens the file and loads it; -1 when it cannot be opened.
int loadBlocklandBuild(bricks::BrickHolder& holder, bricks::BrickTypes const& types, bricks::PrintTypes const* prints,
                       std::string const& path, BlocklandAttachmentLookup const& lookup, int x, int y, int z);

// Saturating number parsers for outside text: the leading decimal integer (blanks and a sign
// allowed; 0 when there is none) clamped to the int range, and a decimal number that is NaN
// when the text holds none.
int leadingInteger(std::string_view text);
double parseDecimal(std::string_view text);

} // namespace qvl::saves
