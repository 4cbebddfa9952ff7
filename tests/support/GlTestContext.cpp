/*
 * Sets up what a drawing test needs and reads back what it drew. Default settings are narrowed to
 * a small window and a fixed OpenGL version; from them come SDL's attributes and then the
 * RenderContext, with SDL's video and a Dear ImGui context started on the way if they are not
 * there yet. The attributes must be set before the RenderContext is built, because SDL applies
 * them only to windows and contexts created afterwards. A missing setting or a failed video start
 * is reported as a test failure and execution goes on.
 */
#include "support/GlTestContext.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <imgui.h>

#include "core/DefaultPreferences.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "support/TestSupport.h"

namespace qvl::test {

namespace {

// The text is written for every type, the typed field only for a Boolean or an Integer. A Boolean
// becomes true only for exactly "true", so "1" gives false; an Integer text without a leading
// number makes std::stoi throw.
void setValue(SettingManager& settings, std::string const& path, std::string const& value) {
    PreferencePair* preference = settings.getPreference(path);
    if (!preference) {
        ADD_FAILURE() << "no setting " << path;
        return;
    }
    preference->valueText = value;
    if (preference->type == PreferenceType::Boolean)
        preference->boolValue = value == "true";
    else if (preference->type == PreferenceType::Integer)
        preference->intValue = std::stoi(value);
}

} // namespace

Screenshot windowPicture(int width, int height) {
    Screenshot shot;
    shot.width = width;
    shot.height = height;
    // Three bytes a pixel: 320 x 240 takes 230400.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    glReadBuffer(GL_BACK);
    // Rows come without padding. With OpenGL's default alignment of 4, a row 10 pixels wide would
    // take 32 bytes instead of 30 and the read would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    shot.rgb.resize(rows.size());
    size_t const stride = static_cast<size_t>(width) * 3;
    // OpenGL's first row is the bottom one, the picture's the top one: at height 240, row 0 is
    // copied from row 239.
    for (size_t y = 0; y < static_cast<size_t>(height); y++)
        std::copy_n(rows.begin() + static_cast<ptrdiff_t>((static_cast<size_t>(height) - 1 - y) * stride), stride,
                    shot.rgb.begin() + static_cast<ptrdiff_t>(y * stride));
    return shot;
}

std::shared_ptr<SettingManager> glTestSettings() {
    // Read from an empty file rather than a missing one, which would log an error.
    TempDir folder;
    writeFile(folder / "settings.txt", "");
    auto settings = std::make_shared<SettingManager>((folder / "settings.txt").string());
    // The defaults come first, since setValue changes only settings that exist.
    populateDefaults(settings, false);
    setValue(*settings, "graphics/openglmajor", "4");
    setValue(*settings, "graphics/openglminor", "5");
    setValue(*settings, "graphics/multisamplebuffers", "0");
    setValue(*settings, "graphics/multisamplesamples", "0");
    setValue(*settings, "graphics/startresolutionx", "320");
    setValue(*settings, "graphics/startresolutiony", "240");
    setValue(*settings, "graphics/startfullscreen", "false");
    setValue(*settings, "graphics/usevsync", "false");
    setValue(*settings, "network/openlinks", "false");
    return settings;
}

std::shared_ptr<SettingManager> GlTestContext::settingsWith(std::string const& path, std::string const& value) {
    auto settings = glTestSettings();
    setValue(*settings, path, value);
    return settings;
}

void setGlAttributes(SettingManager const& settings) {
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, settings.getInt("graphics/openglmajor"));
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, settings.getInt("graphics/openglminor"));
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, settings.getInt("graphics/multisamplebuffers"));
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, settings.getInt("graphics/multisamplesamples"));
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, settings.getBool("graphics/compatibilityprofile")
                                                         ? SDL_GL_CONTEXT_PROFILE_COMPATIBILITY
                                                         : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, settings.getBool("graphics/debug") ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
}

GlTestContext::GlTestContext(std::shared_ptr<SettingManager> testSettings, std::shared_ptr<SettingManager> state)
    : settings(std::move(testSettings)) {
    // Mesa skips compiling a source it has cached on disk, and with it the compiler's log:
    // tests that look for compile warnings would pass only on the first run.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    // The last argument 0 keeps a value the environment already has.
    setenv("MESA_GLSL_CACHE_DISABLE", "true", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        ADD_FAILURE() << "SDL video did not start (run under xvfb-run): " << SDL_GetError();
    // The member, because `testSettings` was moved from and is empty by now.
    setGlAttributes(*settings);
    if (!ImGui::GetCurrentContext())
        ImGui::CreateContext();
    renderContext = std::make_shared<graphics::RenderContext>(settings, state);
}

// Drops only this object's reference: a test that copied the shared pointer keeps the
// RenderContext alive. The Dear ImGui context and SDL's video stay for the next fixture.
GlTestContext::~GlTestContext() { renderContext.reset(); }

bool GlTestContext::valid() const { return renderContext && renderContext->valid; }

} // namespace qvl::test
