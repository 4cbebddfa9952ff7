#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bricks/BrickTypeScan.h"

namespace qvl::bricks {

// The datablock keys the catalogue reads. Every other key has no effect on anything, so it is
// not kept: a datablock costs the same however many fields its script gives it.
inline constexpr std::array<std::string_view, 7> brickDatablockKeys = {
    "brickfile", "uiname", "iconname", "category", "subcategory", "vehiclepart", "vehiclespawn"};

// The longest field value kept; a field line with a longer one is ignored like any malformed line.
// Real names and paths are a few dozen bytes, and every datablock that inherits a value may log it.
constexpr size_t maxDatablockValueBytes = 256;

// One fxDTSBrickData datablock pulled out of a brick script.
struct BrickDatablock {
    std::string name; // trimmed, lower-cased
    // The raw value of each key of brickDatablockKeys, in that order, null when absent. Values
    // are shared, so that a datablock inheriting from another copies pointers, never the text:
    // thousands of one-line children of one parent cost no more than their own lines.
    std::array<std::shared_ptr<std::string const>, brickDatablockKeys.size()> fields;
};

// The work of one datablock scan: the bytes its searches for the keyword and the four delimiters
// stepped over. A scan steps over each byte of the text a bounded number of times, however the
// text is made.
struct DatablockScanCost {
    size_t bytesSearched = 0;
};

// The script stage of a catalogue load: reads the datablocks of every brick script (".cs"
// files of the add-ons and every "bricks.txt") without running them, turns each into a
// candidate type, and writes a "bricks.txt" digest into each add-on folder of the first add-on
// root that has scripts but no digest. Scripts are text from other people: every path they
// name is resolved only to a file the scan indexed, and only after it passed the game-folder
// path check.
class BrickScriptReader {
public:
    // With `writeDigestFiles` false the digests are gathered but never written.
    explicit BrickScriptReader(BrickTypeScan& scan, bool writeDigestFiles = true)
        : scan(scan), writeDigestFiles(writeDigestFiles) {}

    // Reads scan.scripts in order, extends scan.namedFiles and scan.usedBlbs, writes digests.
    void run();

    // Parses the datablocks of one script's text (comments already cut), in order; each is also
    // remembered for the inheritance of later ones. The scan's work is added to `cost` when given.
    std::vector<BrickDatablock> parseDatablocks(std::string const& text, DatablockScanCost* cost = nullptr);

    // The path string of the file a datablock value names (with ".blb" or ".png" implied), or
    // empty. A value that leads out of the game folder is refused with a logged error and sets
    // `refused` (when given).
    std::string resolveReference(std::filesystem::path const& script, std::string reference,
                                 std::string const& extension, bool* refused = nullptr) const;

    // The path string indexed under a relative path in one root, or empty.
    std::string findInRoot(unsigned root, std::filesystem::path const& relative, std::string const& extension) const;

    // The value stored under a lower-cased key, or the empty string.
    static std::string getField(BrickDatablock const& datablock, std::string_view key);

    // The digest entry of one datablock, as written into "bricks.txt".
    static std::string digestEntry(BrickDatablock const& datablock);

    // How many candidates datablocks naming an already used ".blb" file were merged into: one
    // per candidate of that file, never a walk over all of them.
    size_t mergedCandidateCount() const { return mergedCandidates; }

    static constexpr char const* digestHeader =
        "//Written by BrickTypes::load out of this folder's .cs files, only the fields it reads\n"
        "//This is what goes out to clients, since a server never sends a script. Delete it to have it written again\n";

private:
    void chooseDigestTargets();
    void readScript(std::filesystem::path const& script);
    void writeDigests();

    BrickTypeScan& scan;
    bool writeDigestFiles;
    std::unordered_map<std::string, BrickDatablock> datablocks;
    std::map<std::string, std::string> digests; // folder to the digest body gathered so far
    // The path string of each candidate's ".blb" file to its places in scan.namedFiles.
    std::unordered_map<std::string, std::vector<size_t>> candidatesByPath;
    size_t mergedCandidates = 0;
};

// A script's text with its lines' carriage returns and "//" comments cut, LF line ends.
std::string stripScriptComments(std::string const& raw);

} // namespace qvl::bricks
