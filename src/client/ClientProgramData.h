#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl::ui {
class MainMenu;
}
namespace qvl::graphics {
class TextureManager;
}

namespace qvl::client {

// The client-wide record that every held server packet is applied with (read-only, except the
// join state, which the handshake packets write through it).
//
// Least form: the join state and the main menu. Renderers, catalogues, tools, windows and the
// rest come with the client loop.
struct ClientProgramData {
    bool menuDemoConnection = false; // the connection is the menu demo's: packet 1 leaves the note alone
    mutable bool challengeReceived = false;
    mutable std::string joinIdentity;
    mutable std::string joinNonce;
    mutable bool joinAccepted = false;
    mutable uint32_t expectedNetTypes = 0;
    mutable std::string acceptedName;
    mutable bool joinProblem = false;
    mutable bool allNetTypesReceived = false;
    std::shared_ptr<ui::MainMenu> mainMenu; // may be empty (no window)
    // Empty without a render context (the test bot, server tests): object types then read their
    // models the server's way and objects get no model instances.
    std::shared_ptr<graphics::TextureManager> textures;
    // What the type loader reported for the user interface (a model replaced by the cube...).
    mutable std::vector<std::string> typeLoadProblems;
};

} // namespace qvl::client
