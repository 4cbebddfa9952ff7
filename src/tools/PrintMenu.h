#pragma once

#include <memory>
#include <string>

#include "ui/Window.h"

namespace qvl::bricks {
class PrintTypes;
}
namespace qvl::graphics {
class TextureManager;
}

namespace qvl::tools {

// "Print Menu": choosing the print of a print brick.
//
// Least form: the chosen print waits until taken.
class PrintMenu : public ui::Window {
public:
    PrintMenu(std::shared_ptr<graphics::TextureManager> textures, bricks::PrintTypes const* types)
        : Window("Print Menu"), textureManager(std::move(textures)), printTypes(types) {}

    bool takeSubmission(unsigned& id, std::string& printName) {
        if (!take(submitted))
            return false;
        id = brickId;
        printName = chosenPrint;
        return true;
    }

    unsigned brickId = 0;
    std::string chosenPrint;
    bool submitted = false;
    std::shared_ptr<graphics::TextureManager> textureManager;
    bricks::PrintTypes const* printTypes;
};

} // namespace qvl::tools
