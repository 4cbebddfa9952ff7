// libFuzzer target: model vehicles from both ends. A client copy with a model instance (the
// default game's buggy, drawn under Xvfb) takes the animation bytes of update records, whole
// records and loop lists; a headless server in the same process takes spawnModelVehicle settings
// tables decoded from the bytes and steps what they make (see ModelVehicleInput.h for the
// framing). Run it under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <SDL2/SDL.h>
#include <imgui.h>

#include "FuzzSupport.h"
#include "ModelVehicleInput.h"
#include "core/DefaultPreferences.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "graphics/TextureManager.h"
#include "simulation/PhysicsWorld.h"

namespace {

std::shared_ptr<qvl::graphics::RenderContext> gl;
std::shared_ptr<qvl::graphics::TextureManager> textures;
std::shared_ptr<qvl::simulation::DynamicType> buggy;
std::shared_ptr<qvl::simulation::PhysicsWorld> clientWorld;
std::unique_ptr<qvl::fuzz::ModelVehicleScriptWorld> server;

// libFuzzer and the replay end with exit(), which destroys this file's statics after those of the
// game library they were made before (the script events that the server's stop raises among
// them). An exit handler registered once they are made runs before those go.
void tearDown() {
    server.reset();
    clientWorld.reset();
    buggy.reset();
    textures.reset();
    gl.reset();
}

void setting(qvl::SettingManager& settings, char const* path, char const* value) {
    qvl::PreferencePair* preference = settings.getPreference(path);
    if (!preference)
        std::abort();
    preference->valueText = value;
    if (preference->type == qvl::PreferenceType::Boolean)
        preference->boolValue = std::string(value) == "true";
    else if (preference->type == qvl::PreferenceType::Integer)
        preference->intValue = std::atoi(value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    std::filesystem::current_path(QVL_SOURCE_DIR "/game");
    // An OpenGL 4.5 core window as the client makes it, small and without multisampling.
    auto settings = std::make_shared<qvl::SettingManager>();
    qvl::populateDefaults(settings, false);
    setting(*settings, "graphics/openglmajor", "4");
    setting(*settings, "graphics/openglminor", "5");
    setting(*settings, "graphics/multisamplebuffers", "0");
    setting(*settings, "graphics/multisamplesamples", "0");
    setting(*settings, "graphics/startresolutionx", "160");
    setting(*settings, "graphics/startresolutiony", "120");
    setting(*settings, "graphics/startfullscreen", "false");
    setting(*settings, "graphics/usevsync", "false");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        std::abort(); // run under xvfb-run
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    ImGui::CreateContext();
    gl = std::make_shared<qvl::graphics::RenderContext>(settings, nullptr);
    if (!gl->valid)
        std::abort();
    textures = std::make_shared<qvl::graphics::TextureManager>();
    buggy = qvl::fuzz::loadBuggyModel(textures);
    if (!buggy)
        std::abort();
    clientWorld = std::make_shared<qvl::simulation::PhysicsWorld>();
    server = std::make_unique<qvl::fuzz::ModelVehicleScriptWorld>();
    if (std::atexit(tearDown) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qvl::fuzz::VehicleAnimationCopy copy(buggy, clientWorld);
    auto result = qvl::fuzz::feedModelVehicleInput(data, size, copy, *server);
    if (!result.sound)
        std::abort();
    return 0;
}
