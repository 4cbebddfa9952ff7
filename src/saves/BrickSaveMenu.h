#pragma once

#include <string>

#include <glm/vec3.hpp>

#include "ui/Window.h"

namespace qvl::bricks {
class BrickTypes;
class PrintTypes;
} // namespace qvl::bricks

namespace qvl::saves {

// "Saved Bricks": saving and loading the bricks of a game.
//
// Least form: the save and load requests.
class BrickSaveMenu : public ui::Window {
public:
    BrickSaveMenu(bricks::BrickTypes const* types, bricks::PrintTypes const* prints)
        : Window("Saved Bricks"), brickTypes(types), printTypes(prints) {}

    void openMenu() {
        refresh();
        open();
    }
    // Re-reads the list of saves; there is no list yet.
    void refresh() {}
    bool takeSaveRequest(std::string& saveName) {
        if (!take(saveRequested))
            return false;
        saveName = name;
        return true;
    }
    bool takeLoadRequest(std::string& saveName, bool& replaceBricks, glm::ivec3& loadOffset) {
        if (!take(loadRequested))
            return false;
        saveName = name;
        replaceBricks = replace;
        loadOffset = offset;
        return true;
    }

    bool admin = false;
    std::string name;
    bool replace = false;
    glm::ivec3 offset{0};
    bool saveRequested = false;
    bool loadRequested = false;
    bricks::BrickTypes const* brickTypes;
    bricks::PrintTypes const* printTypes;
};

} // namespace qvl::saves
