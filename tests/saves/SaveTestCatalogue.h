#pragma once

#include <string>
#include <vector>

#include "bricks/BrickTestTypes.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "core/StringFunctions.h"
#include "saves/BrickSaves.h"

namespace qvl::test {

// A catalogue with the special types the save fixtures name, found by name as a load would.
inline void addNamedSpecial(bricks::BrickTypes& types, std::string const& name, int width, int height, int length) {
    addSpecialType(types, name, width, height, length);
    types.specialIndex[lowercase(name)] = static_cast<unsigned>(types.specials.size() - 1);
}

inline void fillSaveCatalogue(bricks::BrickTypes& types) {
    addNamedSpecial(types, "2x2 Round", 2, 3, 2);
    addNamedSpecial(types, "45° Ramp 2x", 2, 3, 2);
}

inline void fillSavePrints(bricks::PrintTypes& prints) {
    for (std::string name : {"Letters/A", "Letters/B"}) {
        bricks::PrintType print;
        print.name = name;
        prints.printIndex[lowercase(name)] = prints.prints.size();
        prints.prints.push_back(print);
    }
}

// Every brick a reader hands over, copied.
struct CollectedBricks {
    std::vector<bricks::Brick> bricks;
    saves::BrickCallback callback() {
        return [this](bricks::Brick& brick) { bricks.push_back(brick); };
    }
};

} // namespace qvl::test
