#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qvl::bricks {

// One candidate type of a running catalogue load.
struct NamedFile {
    std::string name;           // display name (UTF-8)
    std::filesystem::path path; // the ".blb" file
    std::string iconPath;
    std::string category;
    std::string subcategory;
    bool inSelector = true;
    uint8_t vehiclePart = 0;
    bool vehicleSpawn = false;
};

// The working set of one catalogue load: the roots and every file found in them, and the
// candidates named so far. Lives only while BrickTypes::load runs.
class BrickTypeScan {
public:
    std::vector<std::filesystem::path> roots; // root 0 is the types folder, then the add-on roots
    std::vector<bool> isAddOnRoot;
    unsigned firstAddOnRoot = 0; // 0 when there is no add-on root
    // Per root: lower-cased generic relative path to the file's path string.
    std::vector<std::unordered_map<std::string, std::string>> fileIndex;
    std::unordered_map<std::string, unsigned> scriptRoot; // script path string to its root
    std::vector<std::filesystem::path> scripts;           // ".cs" files of add-on roots and every "bricks.txt"
    std::vector<std::filesystem::path> blbFiles;          // every ".blb" file of every root
    std::unordered_map<std::string, std::filesystem::path> baseBlbByName; // root 0 only, outside "addons/"
    std::unordered_set<std::string> usedBlbs;
    std::vector<NamedFile> namedFiles;

    // Picks the roots: the types folder, then addOnFolder and "Downloads/" + addOnFolder when
    // each is a directory.
    void chooseRoots(std::string const& typesFolder, std::string const& addOnFolder);

    // Walks every root once, indexing its files and sorting out scripts and ".blb" files
    // (sorted by path afterwards). Files of switched-off add-ons are left out entirely.
    void scanRoots();

    // Reads the name list "test.cs" of the types folder: lines "Display Name|file.blb".
    void readNameList(std::string const& typesFolder);

    // Names every ".blb" file that no candidate names yet after its file name.
    void addUnreferencedFiles();

    // The icon next to a ".blb" file: same relative path with ".png", in the root that holds it.
    std::string defaultIcon(std::filesystem::path const& blb) const;
};

} // namespace qvl::bricks
