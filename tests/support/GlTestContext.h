#pragma once

#include <memory>
#include <string>

#include "support/Screenshot.h"

namespace qvl {
class SettingManager;
}
namespace qvl::graphics {
class RenderContext;
}

namespace qvl::test {

// Every default setting, then the test settings: OpenGL 4.5 core, no multisampling, a
// 320 x 240 window, no vsync, `network/openlinks` off.
std::shared_ptr<SettingManager> glTestSettings();

// What the last frame drew into the window, rows from the top. Mesa's software driver copies the
// back buffer to the window on a swap and keeps it, so it still holds the frame (its front
// buffer reads black).
Screenshot windowPicture(int width, int height);

// Sets the OpenGL attributes from the settings the way library start-up does (depth 24,
// stencil 8, version, multisampling, profile, debug flag).
void setGlAttributes(SettingManager const& settings);

// A window with an OpenGL context for tests that draw. Starts SDL's video (left running for the
// process), sets the attributes from `settings`, creates a Dear ImGui context when there is none
// and builds a RenderContext; the context is current when the constructor returns. Run such
// tests as *_gl_test.cpp under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
class GlTestContext {
public:
    explicit GlTestContext(std::shared_ptr<SettingManager> settings = glTestSettings(),
                           std::shared_ptr<SettingManager> state = nullptr);
    ~GlTestContext();
    GlTestContext(GlTestContext const&) = delete;
    GlTestContext& operator=(GlTestContext const&) = delete;

    bool valid() const;
    graphics::RenderContext& context() { return *renderContext; }

    std::shared_ptr<SettingManager> settings;
    std::shared_ptr<graphics::RenderContext> renderContext;

    // Makes `settings` from glTestSettings and the one change given (an int, bool or string
    // setting by the type of its default).
    static std::shared_ptr<SettingManager> settingsWith(std::string const& path, std::string const& value);
};

} // namespace qvl::test
