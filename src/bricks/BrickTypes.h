#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bricks/SpecialBrickType.h"

namespace qvl::bricks {

// A box-shaped type from a ".blb" file marked BRICK: kept only by name and size.
struct BasicBrickType {
    std::string name;     // display name (UTF-8), unique case-insensitively in the catalogue
    uint8_t width = 1;    // studs along x (first number of the size line)
    uint8_t height = 1;   // plates along y (third number)
    uint8_t length = 1;   // studs along z (second number)
    std::string iconPath; // empty when none was found
};

// The brick type catalogue of one process (server or client). A brick's `type` t >= 1 means
// specials[t - 1]; the order of `specials` is fixed by sorting at the end of every load and may
// change from one load to the next, so type numbers never travel without their names.
// Main thread only; no lock.
class BrickTypes {
public:
    BrickTypes() = default;
    BrickTypes(BrickTypes const&) = delete;
    BrickTypes& operator=(BrickTypes const&) = delete;

    std::vector<BasicBrickType> basics;                      // in the order the last load accepted them
    std::unordered_map<std::string, unsigned> basicIndex;    // lower-cased name to index in basics
    std::vector<std::unique_ptr<SpecialBrickType>> specials; // sorted by category, subcategory, name
    std::unordered_map<std::string, unsigned> specialIndex;  // lower-cased name / blb file name / stem
    int32_t loadCount = 0;                                   // incremented at the start of every load

    // Rebuilds the whole catalogue from the types folder ("Assets/brick/types") and the add-on
    // folder ("Add-ons", plus its copy under "Downloads/"). Every problem is logged and the
    // offending file or type skipped; a missing types folder leaves the catalogue empty.
    // Pointers and indices taken before a load are invalid after it. With `writeDigests` false
    // no "bricks.txt" digest is written (a tool that only looks at a folder).
    void load(std::string const& typesFolder, std::string const& addOnFolder, bool writeDigests = true);

    // The special type at a zero-based index (a brick's type − 1), or null when out of range.
    SpecialBrickType const* getSpecial(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= specials.size())
            return nullptr;
        return specials[static_cast<size_t>(index)].get();
    }

    // The zero-based index of the special type of that name, ".blb" file name or file stem
    // (case-insensitive), or -1.
    int findSpecial(std::string const& name) const;

    // True with the size (studs along x, plates along y, studs along z) when the name is a
    // basic type of the catalogue or a size name such as "2x4", "1x1f" or "1x2x5"; false
    // otherwise, the outputs then not to be relied on.
    bool getBasicSize(std::string const& name, int& width, int& height, int& length) const;

    // Every special type's name in catalogue order (what packet 29 carries).
    std::vector<std::string> getSpecialNames() const;

    // Translates type numbers of an earlier catalogue (given by its special names in order, as
    // getSpecialNames returned them before a reload) into this catalogue's numbers: result[t] is
    // the new number of old number t (index 0 stays 0); an old type that no longer exists maps
    // to 0. Lets a brick store keep every brick naming the same type after a reload.
    std::vector<uint16_t> mapTypeNumbers(std::vector<std::string> const& previousNames) const;
};

// The text unchanged when it is well-formed UTF-8, else its Latin-1 reading as UTF-8.
std::string blocklandTextToUtf8(std::string const& text);

// The text without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string trim(std::string const& text);

} // namespace qvl::bricks
