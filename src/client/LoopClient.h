#pragma once

#include <memory>

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl

namespace qvl::graphics {
class RenderContext;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::client {

// The game client: builds every client subsystem, then runs one frame at a time.
// So far it opens the window, loads the shader list and clears the screen every frame.
class LoopClient {
public:
    // Logs "Start up complete" and sets the started flag once everything is built; without a
    // valid render context it logs why and returns with the flag false.
    LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    ~LoopClient();
    LoopClient(LoopClient const&) = delete;
    LoopClient& operator=(LoopClient const&) = delete;

    void run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);

    // True only when construction reached its end.
    bool started() const { return startedFlag; }

private:
    bool startedFlag = false;
    long frames = 0;
    long frameLimit = -1; // QVL_STUB_FRAMES: ends the program after that many frames (tests)

    // Declared in building order, so they are destroyed in reverse: the GL objects of textures
    // and shaders go while the context still exists.
    std::shared_ptr<SettingManager> state;
    std::shared_ptr<graphics::RenderContext> renderContext;
    std::shared_ptr<graphics::TextureManager> textures;
    std::shared_ptr<graphics::ShaderManager> shaders;
};

} // namespace qvl::client
