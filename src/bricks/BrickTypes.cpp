/*
 * Builds the catalogue of brick types and answers lookups by name. load() collects candidates with
 * a BrickTypeScan, reads each file's header and sorts the types into basics, which are only a size
 * and an icon, and specials, which carry a loaded shape. Both lists have an index keyed by
 * lower-cased name. The position of a special type is its index and can change with each load, so
 * mapTypeNumbers translates numbers based on an earlier list of names.
 */
#include "bricks/BrickTypes.h"

#include <algorithm>
#include <system_error>

#include "bricks/BlbShape.h"
#include "bricks/BrickScriptReader.h"
#include "bricks/BrickTypeScan.h"
#include "content/AddOns.h"
#include "content/ContentFiles.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace fs = std::filesystem;

namespace qvl::bricks {

void BrickTypes::load(std::string const& typesFolder, std::string const& addOnFolder, bool writeDigests) {
    LogScope scope("BrickTypes::load");
    double started = getTicksMS();
    loadCount++;
    // Emptied before the folder is checked, so a failed load leaves an empty catalogue and not the
    // previous one.
    basics.clear();
    basicIndex.clear();
    specials.clear();
    specialIndex.clear();

    std::error_code problem;
    if (!fs::is_directory(typesFolder, problem)) {
        error("Brick types folder " + typesFolder + " not found");
        return;
    }

    // The order of these steps counts: readNameList looks files up in what scanRoots found, and
    // addUnreferencedFiles comes last because it names just the files that usedBlbs does not hold
    // by then.
    BrickTypeScan scan;
    scan.chooseRoots(typesFolder, addOnFolder);
    content::installAddOns();
    scan.scanRoots();
    scan.readNameList(typesFolder);
    BrickScriptReader(scan, writeDigests).run();
    scan.addUnreferencedFiles();

    unsigned failures = 0;
    for (NamedFile const& candidate : scan.namedFiles) {
        std::string key = lowercase(candidate.name);
        // The first candidate of a name wins, across basic and special types alike and ignoring
        // case. A name is taken only once its type has been accepted, so a broken file does not
        // block a later candidate with the same name.
        if (basicIndex.count(key) || specialIndex.count(key)) {
            debug("Skipping a second brick named " + candidate.name + " from " + candidate.path.string());
            continue;
        }
        std::string file = contentPath(candidate.path.generic_string());
        std::string first, second;
        readBlbHeader(file, first, second);
        int sizes[3];
        bool sizesValid = readBlbSizeLine(first, sizes);
        std::string icon = candidate.iconPath.empty() ? scan.defaultIcon(candidate.path) : candidate.iconPath;

        if (!sizesValid) {
            error("Invalid brick type file " + file);
            continue;
        }
        if (second == "SPECIAL" || second == "SPECIALBRICK") {
            auto type = std::make_unique<SpecialBrickType>();
            type->name = candidate.name;
            type->category = candidate.category.empty() ? "Other" : candidate.category;
            type->subcategory = candidate.subcategory;
            type->inSelector = candidate.inSelector;
            type->blbPath = candidate.path.string();
            type->iconPath = icon;
            // The size line gives width, length, height, hence index 2 for the height and 1 for
            // the length. The basic types below use the same order.
            type->width = static_cast<uint8_t>(sizes[0]);
            type->height = static_cast<uint8_t>(sizes[2]);
            type->length = static_cast<uint8_t>(sizes[1]);
            type->vehiclePart = candidate.vehiclePart;
            type->vehicleSpawn = candidate.vehicleSpawn;
            if (loadSpecialBlb(*type, file)) {
                specialIndex[key] = 0; // only marks the name as taken until the index is rebuilt
                specials.push_back(std::move(type));
            } else {
                failures++;
            }
        } else if (second == "BRICK") {
            // This position stays valid because basics is never sorted, unlike specials.
            basicIndex[key] = static_cast<unsigned>(basics.size());
            basics.push_back({candidate.name, static_cast<uint8_t>(sizes[0]), static_cast<uint8_t>(sizes[2]),
                              static_cast<uint8_t>(sizes[1]), icon});
        } else {
            error("Invalid brick type file " + file);
        }
    }

    // Sorting moves the types, so their indexes are known only afterwards and specialIndex is
    // rebuilt from scratch below.
    std::sort(specials.begin(), specials.end(), [](auto const& a, auto const& b) {
        if (a->category != b->category)
            return a->category < b->category;
        if (a->subcategory != b->subcategory)
            return a->subcategory < b->subcategory;
        return a->name < b->name;
    });
    specialIndex.clear();
    for (unsigned i = 0; i < specials.size(); i++) {
        fs::path blb(specials[i]->blbPath);
        // Each type can be found by display name, by file name and by file name without extension.
        // emplace keeps an existing entry, so where two types share a key the one sorted first has
        // it.
        specialIndex.emplace(lowercase(specials[i]->name), i);
        specialIndex.emplace(lowercase(blb.filename().string()), i);
        specialIndex.emplace(lowercase(blb.stem().string()), i);
    }

    auto elapsed = static_cast<long long>(getTicksMS() - started);
    info("Loaded " + std::to_string(basics.size()) + " basic and " + std::to_string(specials.size()) +
         " special brick types in " + std::to_string(elapsed) + "ms");
    // Counts only the special files whose shape failed to load; bad headers were reported one by
    // one above.
    if (failures != 0)
        error(std::to_string(failures) + " special brick files couldn't be loaded");
}

// Answers the position in specials, or -1 for an unknown name. File names work as well as display
// names.
int BrickTypes::findSpecial(std::string const& name) const {
    auto found = specialIndex.find(lowercase(name));
    if (found == specialIndex.end() || found->second >= specials.size())
        return -1;
    return static_cast<int>(found->second);
}

// Looks for a loaded basic type first and otherwise reads the size from the name itself: "2x4" is
// 2 wide, 4 long and 3 high, "2x4f" is 1 high, and "2x4x5" is 15 high.
bool BrickTypes::getBasicSize(std::string const& name, int& width, int& height, int& length) const {
    std::string key = lowercase(name);
    if (auto basic = basicIndex.find(key); basic != basicIndex.end() && basic->second < basics.size()) {
        BasicBrickType const& type = basics[basic->second];
        width = type.width;
        height = type.height;
        length = type.length;
        return true;
    }
    // A special type whose name looks like a size must not pass for a basic brick.
    if (specialIndex.count(key))
        return false;

    bool plate = !key.empty() && key.back() == 'f';
    if (plate)
        key.pop_back();

    // Parts between the "x" separators, each one to three digits.
    int parts[3] = {0, 0, 0};
    size_t partCount = 0;
    size_t start = 0;
    while (true) {
        size_t end = key.find('x', start);
        std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty part rejects names such as "2x" or "x4". Three digits keep the value at 999 or
        // less, and the count check stops a fourth part before it is written past the array.
        if (part.empty() || part.size() > 3 || partCount == 3)
            return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        parts[partCount++] = value;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    if (partCount == 2) {
        width = parts[0];
        length = parts[1];
        height = plate ? 1 : 3;
    } else if (partCount == 3 && !plate) {
        width = parts[0];
        length = parts[1];
        // The third number counts steps of three height units, so 85 is the largest that passes
        // the range check: 3 * 85 = 255.
        height = 3 * parts[2];
    } else {
        return false;
    }
    auto inRange = [](int value) { return value >= 1 && value <= 255; };
    // The outputs are already written here even when the answer is false, so callers must go by
    // the return value.
    return inRange(width) && inRange(height) && inRange(length);
}

std::vector<std::string> BrickTypes::getSpecialNames() const {
    std::vector<std::string> names;
    names.reserve(specials.size());
    for (auto const& type : specials)
        names.push_back(type->name);
    return names;
}

// Entry i + 1 of the result is the new number of previousNames[i]. Numbers are positions plus one,
// and 0 means no type, so entry 0 stays 0. If the names were A and B and only B remains, at
// position 0, the result is {0, 0, 1}.
std::vector<uint16_t> BrickTypes::mapTypeNumbers(std::vector<std::string> const& previousNames) const {
    // By display name only: the file-name keys of specialIndex could name another type.
    std::unordered_map<std::string, size_t> byName;
    // The last position taken is 65534, whose number 65535 is the largest a uint16_t holds.
    for (size_t i = 0; i < specials.size() && i < 65535; i++)
        byName.emplace(lowercase(specials[i]->name), i);
    std::vector<uint16_t> numbers(previousNames.size() + 1, 0);
    for (size_t i = 0; i < previousNames.size(); i++) {
        auto found = byName.find(lowercase(previousNames[i]));
        if (found != byName.end())
            numbers[i + 1] = static_cast<uint16_t>(found->second + 1);
    }
    return numbers;
}

} // namespace qvl::bricks
