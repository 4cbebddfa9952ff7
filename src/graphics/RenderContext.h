#pragma once

#include <cstdint>
#include <memory>

#include <SDL2/SDL.h>

namespace qvl {
class SettingManager;
}

namespace qvl::graphics {

// The SDL calls whose effect a display without a window manager or swap control does not show
// (Xvfb has neither), so that tests can see what the render context asks for.
struct RenderWindowCalls {
    int (*setSwapInterval)(int) = SDL_GL_SetSwapInterval;
    Uint32 (*getWindowFlags)(SDL_Window*) = SDL_GetWindowFlags;
    void (*restoreWindow)(SDL_Window*) = SDL_RestoreWindow;
    void (*raiseWindow)(SDL_Window*) = SDL_RaiseWindow;
};

// The client's one window with its OpenGL context. Library start-up has already started SDL's
// video, set the GL attributes and created the Dear ImGui context; this makes the window and
// context, starts GLEW, switches on debug output when asked and binds Dear ImGui's SDL2 back
// end. Main thread only; held by the client loop through a shared pointer, never copied.
class RenderContext {
public:
    // Never throws: a failure is logged and leaves `valid` false (see the log for which step).
    // `state` (the remembered-state tree, may be null) gives the last windowed size.
    RenderContext(std::shared_ptr<SettingManager> settings, std::shared_ptr<SettingManager> state);
    // Releases the Dear ImGui back ends bound to this window, then the context and the window.
    ~RenderContext();
    RenderContext(RenderContext const&) = delete;
    RenderContext& operator=(RenderContext const&) = delete;

    // Binds Dear ImGui's SDL2 back end to the window; the constructor already does this.
    // False when there is no ImGui context or a platform back end is already bound.
    bool bindImGui() const;
    // Restores a minimised window, then raises it.
    void bringToFront() const;
    // True: cursor hidden and captured, relative motion only.
    void setMouseLock(bool locked);
    void swap() const;
    // Binds the window as draw and read target with a viewport of the whole drawable area.
    void select() const;
    // Clears colour, and depth when asked; never the stencil.
    void clear(float red, float green, float blue, float alpha, bool depth) const;
    // Asks SDL for a new window size; `width`/`height` follow through setSize when SDL reports it.
    void resizeWindow(unsigned int newWidth, unsigned int newHeight);
    // Records the drawable size that SDL reported.
    void setSize(unsigned int newWidth, unsigned int newHeight);

    // What the context calls SDL through for these; tests put recorders here.
    static inline RenderWindowCalls windowCalls;

    bool valid = false;
    int32_t width = 0;
    int32_t height = 0;
    bool mouseLocked = false;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

private:
    void create(std::shared_ptr<SettingManager> const& settings, std::shared_ptr<SettingManager> const& state);
    SDL_Window* createWindow(Uint32 flags);
    // Shrinks `width` and `height` to the first display's usable area, when SDL knows it.
    void fitInsideDisplay();
};

} // namespace qvl::graphics
