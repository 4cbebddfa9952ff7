#include "core/GlobalStartup.h"

#include <chrono>

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <curl/curl.h>
#include <enet/enet.h>
#include <imgui.h>

#include "core/EnetMemory.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"

namespace qvl {

namespace {

// steady_clock never runs backwards when the system time is set back.
std::chrono::steady_clock::time_point start{};

void setAttribute(SDL_GLattr attribute, int value, char const* name) {
    if (SDL_GL_SetAttribute(attribute, value) != 0)
        error(std::string("Setting attribute ") + name + " failed: " + SDL_GetError());
}

} // namespace

double getTicksMS() {
    // Whole milliseconds, as callers have always had them.
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(milliseconds.count());
}

bool globalStartup(std::shared_ptr<SettingManager> settings, ExecutableArguments const& arguments) {
    start = std::chrono::steady_clock::now();

    // Once for the whole program: libcurl's global set-up is not thread-safe, and every
    // master-server client (the game's own, a hosted or dedicated server's) shares it.
    info("Starting libcurl");
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        error("Could not start up libcurl, the master server can't be reached");

    info("Starting Enet");
    if (!EnetMemory::startEnet()) {
        error("Could not start up Enet");
        return true;
    }
    if (arguments.dedicated)
        return false;

    info("Starting SDL");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        error(std::string("Could not start SDL, SDL_GetError: ") + SDL_GetError());
        return true;
    }

    debug("Setting SDL-GL attributes");
    setAttribute(SDL_GL_DEPTH_SIZE, 24, "SDL_GL_DEPTH_SIZE");
    setAttribute(SDL_GL_STENCIL_SIZE, 8, "SDL_GL_STENCIL_SIZE");
    setAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, settings->getInt("graphics/openglmajor"),
                 "SDL_GL_CONTEXT_MAJOR_VERSION");
    setAttribute(SDL_GL_CONTEXT_MINOR_VERSION, settings->getInt("graphics/openglminor"),
                 "SDL_GL_CONTEXT_MINOR_VERSION");
    setAttribute(SDL_GL_MULTISAMPLEBUFFERS, settings->getInt("graphics/multisamplebuffers"),
                 "SDL_GL_MULTISAMPLEBUFFERS");
    setAttribute(SDL_GL_MULTISAMPLESAMPLES, settings->getInt("graphics/multisamplesamples"),
                 "SDL_GL_MULTISAMPLESAMPLES");
    setAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                 settings->getBool("graphics/compatibilityprofile") ? SDL_GL_CONTEXT_PROFILE_COMPATIBILITY
                                                                    : SDL_GL_CONTEXT_PROFILE_CORE,
                 "SDL_GL_CONTEXT_PROFILE_MASK");
    if (settings->getBool("graphics/debug") &&
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG) != 0)
        error("SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS,SDL_GL_CONTEXT_DEBUG_FLAG) failed");

    debug("Starting Imgui");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Dear ImGui keeps its windows' places beside the program's other settings and its log with
    // the program's logs, not loose in the game folder.
    ImGui::GetIO().IniFilename = "Config/imgui.ini";
    ImGui::GetIO().LogFilename = "Logs/imgui_log.txt";
    return false;
}

void globalShutdown(ExecutableArguments const& arguments) {
    info("Shutting down Enet");
    enet_deinitialize();
    curl_global_cleanup();
    if (arguments.dedicated)
        return;

    info("Shutting down Imgui");
    if (ImGui::GetCurrentContext()) {
        // The back ends exist only once a render context initialised them; shutting down one
        // that never started dereferences nothing but its own missing data.
        ImGuiIO& io = ImGui::GetIO();
        if (io.BackendRendererUserData)
            ImGui_ImplOpenGL3_Shutdown();
        if (io.BackendPlatformUserData)
            ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    info("Shutting down SDL");
    SDL_Quit();
}

} // namespace qvl
