#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/Window.h"
#include "ui/WindowPlacement.h"

namespace qvl::bricks {
class PrintTypes;
}
namespace qvl::graphics {
class Texture;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::tools {

// "Print Menu": the server opened it on one print brick; the player picks a print by its icon or
// by typing the character its name ends in. The client loop sends the choice as request 26.
class PrintMenu : public ui::Window {
public:
    PrintMenu(std::shared_ptr<graphics::TextureManager> textures, bricks::PrintTypes const* types)
        : Window("Print Menu"), textureManager(std::move(textures)), printTypes(types) {}
    ~PrintMenu() override;

    // Opens on a brick with its current print, offering every print the server announced.
    void openFor(unsigned brickId, std::string const& currentPrint, std::vector<std::string> const& names);
    // Chooses an offered print (and closes); any other name does nothing.
    void apply(std::string const& name);
    // The icon of a print, or null; looked up once per name, failures included.
    graphics::Texture* iconFor(std::string const& name);
    // The chosen print once, with the brick it is for.
    bool takeSubmission(unsigned& id, std::string& printName);

    void render() override;
    // Typing one character chooses the first print whose last part is that character (letters
    // and digits, case ignored) or its punctuation name ("&" is "-and").
    void handleInput(SDL_Event& event, std::shared_ptr<ui::InputMap> const& input) override;
    // What a typed byte selects: the lower-cased letter or digit, a punctuation name, or empty.
    static std::string keyFor(char typed);
    // While open, a letter typed is a print, not a game key ("b" is not the brick selector).
    bool takesCharacters() const override { return isOpen; }

    int brickId = -1;
    std::string currentPrint;
    std::vector<std::string> printNames;
    std::vector<graphics::Texture*> icons;
    std::map<std::string, graphics::Texture*> iconCache;
    bool submitted = false;
    std::string chosenPrint;
    ui::CentredPlacement placement;
    std::shared_ptr<graphics::TextureManager> textureManager;
    bricks::PrintTypes const* printTypes;
};

} // namespace qvl::tools
