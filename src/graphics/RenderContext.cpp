#include "graphics/RenderContext.h"

#include <algorithm>
#include <string>

#include <GL/glew.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "core/Logger.h"
#include "core/SettingManager.h"

namespace qvl::graphics {

namespace {

// The game's version number, shown in the window title.
constexpr int gameVersion = 66;
constexpr uint32_t maxWindowSide = 10000;

std::string glString(GLenum name) {
    GLubyte const* text = glGetString(name);
    return text ? reinterpret_cast<char const*>(text) : "(null)";
}

// Written only while the log is verbose. Debug output is synchronous, so this runs on the main
// thread inside the call that caused the message: the log takes no lock.
void GLAPIENTRY debugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                              GLchar const* message, void const* userParam) {
    (void)source;
    (void)id;
    (void)length;
    (void)userParam;
    debug("OpenGL error, type: " + std::to_string(static_cast<unsigned>(type)) +
          " severity: " + std::to_string(static_cast<unsigned>(severity)) + " message: " + (message ? message : ""));
}

} // namespace

RenderContext::RenderContext(std::shared_ptr<SettingManager> settings, std::shared_ptr<SettingManager> state) {
    LogScope scope("RenderContext::RenderContext");
    create(settings, state);
}

SDL_Window* RenderContext::createWindow(Uint32 flags) {
    std::string title = "Quorvale v" + std::to_string(gameVersion);
    return SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
}

void RenderContext::fitInsideDisplay() {
    // A window larger than the screen opens centred over its edges, with its title bar and the
    // bottom of the picture out of reach; the first start's default size is taller than many
    // laptop screens.
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
        if (SDL_GetDisplayBounds(0, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0)
            return;
    }
    width = std::min(width, bounds.w);
    height = std::min(height, bounds.h);
}

void RenderContext::create(std::shared_ptr<SettingManager> const& settings,
                           std::shared_ptr<SettingManager> const& state) {
    debug("Creating window");

    width = settings->getInt("graphics/startresolutionx");
    if (static_cast<uint32_t>(width) > maxWindowSide) {
        error("graphics/startresolutionx invalid value " + std::to_string(static_cast<uint32_t>(width)));
        return;
    }
    height = settings->getInt("graphics/startresolutiony");
    if (static_cast<uint32_t>(height) > maxWindowSide) {
        error("graphics/startresolutiony invalid value " + std::to_string(static_cast<uint32_t>(height)));
        return;
    }

    Uint32 flags;
    if (settings->getBool("graphics/startfullscreen")) {
        flags = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    } else {
        flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
        if (state && state->getPreference("window/width") && state->getPreference("window/height")) {
            int rememberedWidth = state->getInt("window/width");
            int rememberedHeight = state->getInt("window/height");
            if (rememberedWidth >= 1 && rememberedWidth <= 10000 && rememberedHeight >= 1 &&
                rememberedHeight <= 10000) {
                width = rememberedWidth;
                height = rememberedHeight;
            }
        }
        fitInsideDisplay();
    }

    window = createWindow(flags);
    // The window's pixel format is chosen here: a sample count the driver does not offer (the
    // default 8 fails on common drivers) would keep the client from ever starting, so try once
    // more without multisampling. Start-up set the attributes from these settings.
    bool multisampled =
        settings->getInt("graphics/multisamplebuffers") > 0 || settings->getInt("graphics/multisamplesamples") > 0;
    if (!window && multisampled) {
        error(std::string("Failed to create window with multisampling, trying without. SDL_GetError: ") +
              SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
        window = createWindow(flags);
    }
    if (!window) {
        error(std::string("Failed to create window, SDL_GetError: ") + SDL_GetError());
        return;
    }

    debug("Creating context");
    context = SDL_GL_CreateContext(window);
    if (!context) {
        error(std::string("Failed to create the requested GL context, trying 3.3. SDL_GetError: ") + SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        context = SDL_GL_CreateContext(window);
        if (!context) {
            error(std::string("Failed to create GL context, SDL_GetError: ") + SDL_GetError() +
                  " glGetError: " + std::to_string(static_cast<unsigned>(glGetError())));
            return;
        }
    }

    // The window manager or a high-density screen may have given the window another size than
    // asked for; everything drawn to the screen goes by the drawable's real size.
    int drawableWidth = 0, drawableHeight = 0;
    SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    if (drawableWidth > 0 && drawableHeight > 0) {
        width = drawableWidth;
        height = drawableHeight;
    }

    info("OpenGL version: " + glString(GL_VERSION) + " | vendor: " + glString(GL_VENDOR) +
         " | renderer: " + glString(GL_RENDERER));

    debug("Starting GLEW");
    glewExperimental = GL_TRUE;
    GLenum glewResult = glewInit();
    // glewInit loads the GL entry points first and only then looks for GLX extensions, which
    // nothing here uses; a context that the X server made without a current GLX display (seen
    // now and then under Xvfb when many contexts start at once) still has every GL function.
    if (glewResult == GLEW_ERROR_NO_GLX_DISPLAY && glGenVertexArrays != nullptr) {
        info("GLEW found no current GLX display; the OpenGL functions are loaded and GLX extensions go unused");
        glewResult = GLEW_OK;
    }
    if (glewResult != GLEW_OK) {
        error(std::string("glewInit failed SDL_GetError: ") + SDL_GetError() +
              " glew error: " + std::to_string(glewResult));
        return;
    }
    // GLEW asks a core context for its extension string the old way, which leaves an
    // invalid-enum error behind that belongs to nobody.
    while (glGetError() != GL_NO_ERROR) {
    }

    if (windowCalls.setSwapInterval(settings->getBool("graphics/usevsync") ? 1 : 0) != 0)
        error(std::string("SDL_GL_SetSwapInterval failed SDL_GetError: ") + SDL_GetError());

    if (settings->getBool("graphics/debug")) {
        // A loader may hand out an entry point that the context does not support, so ask for
        // the version or extension that brings it before calling it.
        if ((GLEW_VERSION_4_3 || GLEW_KHR_debug) && glDebugMessageCallback) {
            glEnable(GL_DEBUG_OUTPUT);
            // The log takes no lock, so the driver must not call back from a thread of its own.
            glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            glDebugMessageCallback(debugCallback, nullptr);
        } else {
            error("OpenGL debug output is not available in this context");
        }
    }

    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);

    bindImGui();
    valid = true;
}

RenderContext::~RenderContext() {
    // The back ends hold this window and objects of this context: release them while both exist.
    if (ImGui::GetCurrentContext()) {
        ImGuiIO& io = ImGui::GetIO();
        if (io.BackendRendererUserData && context) {
            SDL_GL_MakeCurrent(window, context);
            ImGui_ImplOpenGL3_Shutdown();
        }
        if (io.BackendPlatformUserData)
            ImGui_ImplSDL2_Shutdown();
    }
    if (context)
        SDL_GL_DeleteContext(context);
    if (window)
        SDL_DestroyWindow(window);
}

bool RenderContext::bindImGui() const {
    // Binding twice trips the back end's own assertion.
    if (!ImGui::GetCurrentContext() || ImGui::GetIO().BackendPlatformUserData)
        return false;
    return ImGui_ImplSDL2_InitForOpenGL(window, context);
}

void RenderContext::bringToFront() const {
    if (!window)
        return;
    if (windowCalls.getWindowFlags(window) & SDL_WINDOW_MINIMIZED)
        windowCalls.restoreWindow(window);
    windowCalls.raiseWindow(window);
}

void RenderContext::setMouseLock(bool locked) {
    mouseLocked = locked;
    SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
}

void RenderContext::swap() const {
    if (window)
        SDL_GL_SwapWindow(window);
}

void RenderContext::select() const {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
}

void RenderContext::clear(float red, float green, float blue, float alpha, bool depth) const {
    glClearColor(red, green, blue, alpha);
    glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0));
}

void RenderContext::resizeWindow(unsigned int newWidth, unsigned int newHeight) {
    if (window)
        SDL_SetWindowSize(window, static_cast<int>(newWidth), static_cast<int>(newHeight));
}

void RenderContext::setSize(unsigned int newWidth, unsigned int newHeight) {
    width = static_cast<int32_t>(newWidth);
    height = static_cast<int32_t>(newHeight);
}

} // namespace qvl::graphics
