#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bricks/BrickTypeScan.h"

namespace qvl::bricks {

// One fxDTSBrickData datablock pulled out of a brick script.
struct BrickDatablock {
    std::string name; // trimmed, lower-cased
    std::unordered_map<std::string, std::string> fields; // lower-cased key to the raw value
};

// The script stage of a catalogue load: reads the datablocks of every brick script (".cs"
// files of the add-ons and every "bricks.txt") without running them, turns each into a
// candidate type, and writes a "bricks.txt" digest into each add-on folder of the first add-on
// root that has scripts but no digest. Scripts are text from other people: every path they
// name is resolved only to a file the scan indexed, and only after it passed the game-folder
// path check.
class BrickScriptReader {
public:
    explicit BrickScriptReader(BrickTypeScan& scan) : scan(scan) {}

    // Reads scan.scripts in order, extends scan.namedFiles and scan.usedBlbs, writes digests.
    void run();

    // Parses the datablocks of one script's text (comments already cut), in order; each is also
    // remembered for the inheritance of later ones.
    std::vector<BrickDatablock> parseDatablocks(std::string const& text);

    // The path string of the file a datablock value names (with ".blb" or ".png" implied), or
    // empty.
    std::string resolveReference(std::filesystem::path const& script, std::string reference,
                                 std::string const& extension) const;

    // The path string indexed under a relative path in one root, or empty.
    std::string findInRoot(unsigned root, std::filesystem::path const& relative,
                           std::string const& extension) const;

    static std::string getField(BrickDatablock const& datablock, std::string const& key);

    // The digest entry of one datablock, as written into "bricks.txt".
    static std::string digestEntry(BrickDatablock const& datablock);

    static constexpr char const* digestHeader =
        "//Written by BrickTypes::load out of this folder's .cs files, only the fields it reads\n"
        "//This is what goes out to clients, since a server never sends a script. Delete it to have it written again\n";

private:
    void chooseDigestTargets();
    void readScript(std::filesystem::path const& script);
    void writeDigests();

    BrickTypeScan& scan;
    std::unordered_map<std::string, BrickDatablock> datablocks;
    std::map<std::string, std::string> digests; // folder to the digest body gathered so far
};

// A script's text with its lines' carriage returns and "//" comments cut, LF line ends.
std::string stripScriptComments(std::string const& raw);

} // namespace qvl::bricks
