/*
 * Opens real windows through GlTestContext and checks how graphics::RenderContext turns settings,
 * remembered state and driver limits into a window, a GL context and a drawing size. Most tests
 * prepare a SettingManager first, start a LogCapture, and then construct the context, because
 * start-up is where the settings are read and the messages are logged. ImGui's platform binding
 * and the windowCalls table are shared by the whole process, so scopes and declaration order
 * decide what each context sees. The later tests read the result back from GL or SDL rather than
 * relying on the context's own fields.
 */
#include "graphics/RenderContext.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "core/SettingManager.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

using test::GlTestContext;
using test::LogCapture;

// Searching backwards from position 0 can match only at the very start, so the rest of a long line
// is not scanned.
bool startsWith(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

bool anyStartsWith(std::vector<std::string> const& lines, std::string const& prefix) {
    for (std::string const& line : lines)
        if (startsWith(line, prefix))
            return true;
    return false;
}

// Builds the remembered window state. With withHeight false the height key is absent altogether,
// which differs from a height of 0. The temporary folder ends with this function, so the returned
// manager must not depend on state.txt afterwards. Some callers pass sizes outside 1 to 10000 on
// purpose.
std::shared_ptr<SettingManager> stateWith(int width, int height, bool withHeight = true) {
    test::TempDir folder;
    test::writeFile(folder / "state.txt", "");
    auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
    state->addInt("window/width", width, true, "", 1, 10000);
    if (withHeight)
        state->addInt("window/height", height, true, "", 1, 10000);
    return state;
}

TEST(RenderContext, OpensWindowWithContextAndBindsImGui) {
    LogCapture log;
    {
        // The inner scope closes the first window before the second part, which needs ImGui's
        // binding to be free again.
        GlTestContext gl;
        ASSERT_TRUE(gl.valid()) << log.dump();
        EXPECT_NE(gl.context().window, nullptr);
        EXPECT_NE(gl.context().context, nullptr);
        EXPECT_EQ(SDL_GL_GetCurrentContext(), gl.context().context);
        EXPECT_STREQ(SDL_GetWindowTitle(gl.context().window), "Quorvale v66");
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        // GL keeps an error until it is asked for, so this one query covers the whole start-up.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "start-up left an OpenGL error behind";
        EXPECT_NE(ImGui::GetIO().BackendPlatformUserData, nullptr);
        EXPECT_FALSE(gl.context().bindImGui()) << "a second binding must be refused, not assert";
        EXPECT_TRUE(anyStartsWith(log.texts('i'), "OpenGL version: "));
        EXPECT_TRUE(log.contains(" | vendor: ") && log.contains(" | renderer: "));
        for (std::string const& line : log.errors())
            EXPECT_TRUE(startsWith(line, "SDL_GL_SetSwapInterval failed")) << line; // Xvfb has no swap control
    }
    // The binding goes with the window, so another context can bind again.
    EXPECT_EQ(ImGui::GetIO().BackendPlatformUserData, nullptr);
    GlTestContext again;
    EXPECT_TRUE(again.valid());
    EXPECT_NE(ImGui::GetIO().BackendPlatformUserData, nullptr);
}

TEST(RenderContext, StartResolutionLimits) {
    struct Case {
        char const* path;
        char const* value;
        char const* refusal; // empty when accepted
    } const cases[] = {
        {"graphics/startresolutionx", "10000", ""},
        {"graphics/startresolutionx", "10001", "graphics/startresolutionx invalid value 10001"},
        {"graphics/startresolutionx", "-1", "graphics/startresolutionx invalid value 4294967295"},
        {"graphics/startresolutiony", "10001", "graphics/startresolutiony invalid value 10001"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.value);
        // A fresh log for each case, started before the context, lets the refusal be compared as
        // the complete list of errors.
        LogCapture log;
        GlTestContext gl(GlTestContext::settingsWith(c.path, c.value));
        if (*c.refusal == '\0') {
            EXPECT_TRUE(gl.valid()) << log.dump();
            // Accepted, and then fitted inside the display.
            SDL_Rect usable{0, 0, 0, 0};
            ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
            // An accepted 10000 is still cut to the display: with 1280 usable pixels the width
            // becomes 1280, while a wider display would leave more of it.
            EXPECT_EQ(gl.context().width, std::min(std::stoi(c.value), usable.w));
        } else {
            EXPECT_FALSE(gl.valid());
            EXPECT_EQ(gl.context().window, nullptr);
            EXPECT_EQ(log.errors(), std::vector<std::string>{c.refusal});
            gl.context().swap(); // no window: nothing happens
            gl.context().bringToFront();
        }
    }
}

// The first start's default size, 1024 by 1024, on a screen of 1280 by 720: the window fits
// inside the screen, and what is drawn at the top and the bottom of its drawable shows on the
// screen; a window of the asked height opens centred over the screen's top and bottom edges.
TEST(RenderContext, AFirstStartKeepsTheWindowInsideTheDisplay) {
    test::PrivateDisplay screen(1280, 720);
    ASSERT_TRUE(screen.ready());
    // SDL's video starts again on the private display, and again on the suite's one afterwards.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Locals are destroyed in reverse, so the window closes first, then this shuts SDL's video
    // down, and the private display ends last. Without it SDL would still be connected to a
    // display that has gone.
    struct VideoAgain {
        ~VideoAgain() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    } again;
    LogCapture log;
    auto settings = GlTestContext::settingsWith("graphics/startresolutionx", "1024");
    settings->addInt("graphics/startresolutiony", 1024, true, "", 1, 4096);
    GlTestContext gl(settings);
    ASSERT_TRUE(gl.valid()) << log.dump();
    graphics::RenderContext& context = gl.context();
    // 1024 fits into the screen's 1280 and is kept, while the height of 1024 exceeds 720 and has
    // to shrink.
    EXPECT_EQ(context.width, 1024);
    EXPECT_LE(context.height, 720);
    // Red rows along the drawable's top and bottom edges, the rest blue.
    auto paint = [&] {
        context.select();
        glDisable(GL_SCISSOR_TEST);
        context.clear(0.0f, 0.0f, 1.0f, 1.0f, true);
        glEnable(GL_SCISSOR_TEST);
        // Scissor rows count from the bottom, so 0 is the lower edge and height - 4 the upper one.
        // The scissor test limits clear() to four rows, and it is off for the blue clear so that
        // the whole drawable is covered first.
        for (int y : {0, context.height - 4}) {
            glScissor(0, y, context.width, 4);
            context.clear(1.0f, 0.0f, 0.0f, 1.0f, false);
        }
        glDisable(GL_SCISSOR_TEST);
        context.swap();
        glFinish();
    };
    auto red = [](test::Rgb p) { return p[0] > 200 && p[1] < 50 && p[2] < 50; };
    std::optional<test::Screenshot> shot;
    // A new window may take a while to appear on the screen, so each attempt handles events,
    // paints again and takes a new picture. The last picture is kept for the checks below.
    bool const seen = test::waitUntil(
        [&] {
            SDL_PumpEvents();
            paint();
            std::string problem;
            shot = screen.screenshot(problem);
            // A window 1024 wide covers 0.8 of the 1280 pixels in a row, so 0.7 leaves a little
            // room. Rows 716 to 719 are the screen's last four, so both edges of the drawable must
            // be visible at once.
            return shot && shot->share(0, 0, 1280, 4, red) > 0.7 && shot->share(0, 716, 1280, 4, red) > 0.7;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(shot);
    // Written before the final check, so a failing run leaves its picture too.
    shot->writePng(std::filesystem::path(QVL_BUILD_DIR) / "test-output" / "pictures" / "window_first_start.png");
    EXPECT_TRUE(seen) << "top rows red " << shot->share(0, 0, 1280, 4, red) << ", bottom rows red "
                      << shot->share(0, 716, 1280, 4, red);
}

// A remembered size counts only as a whole: one bad or absent dimension drops both, and the 320 by
// 240 of the test settings applies. For example, width 300 without a height does not give 300 by
// 240.
TEST(RenderContext, RememberedSizeOnlyWhenWholeAndWindowed) {
    struct Case {
        char const* what;
        std::shared_ptr<SettingManager> state;
        bool fullscreen;
        int width, height;
    } const cases[] = {
        {"no state", nullptr, false, 320, 240},
        {"valid size", stateWith(300, 200), false, 300, 200},
        {"height 0", stateWith(1280, 0), false, 320, 240},
        {"width above 10000", stateWith(10001, 200), false, 320, 240},
        {"no height", stateWith(300, 200, false), false, 320, 240},
        {"fullscreen", stateWith(300, 200), true, 320, 240},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        GlTestContext gl(GlTestContext::settingsWith("graphics/startfullscreen", c.fullscreen ? "true" : "false"),
                         c.state);
        if (c.fullscreen) {
            // Full screen without a mode change (as here) takes the display: the size drawn at is
            // the drawable's, never a corner of it.
            int w = 0, h = 0;
            SDL_GL_GetDrawableSize(gl.context().window, &w, &h);
            EXPECT_EQ(gl.context().width, w);
            EXPECT_EQ(gl.context().height, h);
        } else {
            EXPECT_EQ(gl.context().width, c.width);
            EXPECT_EQ(gl.context().height, c.height);
        }
        // SDL's own answer is compared as well, so the context's fields cannot agree with the
        // expectation while the window has another size.
        if (!c.fullscreen) {
            ASSERT_TRUE(gl.valid()) << log.dump();
            int w = 0, h = 0;
            SDL_GetWindowSize(gl.context().window, &w, &h);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
            EXPECT_TRUE(SDL_GetWindowFlags(gl.context().window) & SDL_WINDOW_RESIZABLE);
        }
    }
}

// Xvfb has neither swap control nor a window manager, so these record what the context asks
// SDL for instead of looking at an effect the display cannot show.
class RecordedWindowCalls {
public:
    // Copies the table before changing it, so entries not replaced here keep working and the
    // destructor can put everything back. The list is static and outlives each recorder, so it is
    // emptied first. Recorders must not be nested, since an inner one would clear the outer one's
    // list.
    RecordedWindowCalls() : saved(graphics::RenderContext::windowCalls) {
        calls().clear();
        auto& recorded = graphics::RenderContext::windowCalls;
        recorded.setSwapInterval = [](int interval) {
            calls().push_back("swap interval " + std::to_string(interval));
            // As a display without swap control answers: whatever SDL error earlier calls left
            // behind is replaced by this one.
            SDL_SetError("no swap control");
            return -1;
        };
        // Passes the window's real flags on and adds the chosen ones, so a test can make a window
        // look minimised on a display that cannot minimise it.
        recorded.getWindowFlags = [](SDL_Window* window) { return SDL_GetWindowFlags(window) | flagsToAdd(); };
        // Restoring and raising are recorded and not forwarded to SDL, so the real window stays as
        // it is.
        recorded.restoreWindow = [](SDL_Window*) { calls().push_back("restore"); };
        recorded.raiseWindow = [](SDL_Window*) { calls().push_back("raise"); };
    }
    ~RecordedWindowCalls() { graphics::RenderContext::windowCalls = saved; }
    static std::vector<std::string>& calls() {
        static std::vector<std::string> list;
        return list;
    }
    // The lambdas capture nothing, so this value is static like the list. Neither constructor nor
    // destructor resets it, so a test that sets it has to return it to 0.
    static Uint32& flagsToAdd() {
        static Uint32 flags = 0;
        return flags;
    }

private:
    graphics::RenderWindowCalls saved;
};

TEST(RenderContext, SwapIntervalFollowsVsync) {
    for (bool vsync : {false, true}) {
        // Installed before the context, because the swap interval is requested during start-up.
        // Being declared first, it also outlives the context.
        RecordedWindowCalls recorded;
        LogCapture log;
        GlTestContext gl(GlTestContext::settingsWith("graphics/usevsync", vsync ? "true" : "false"));
        ASSERT_TRUE(gl.valid()) << "a refused swap interval does not stop the context";
        EXPECT_EQ(RecordedWindowCalls::calls(),
                  std::vector<std::string>{vsync ? "swap interval 1" : "swap interval 0"});
        // The text after the colon is the one set by the recorded call, which shows that SDL's
        // error is read after the refusal. The count allows one report and no repeated attempts.
        EXPECT_EQ(log.count("SDL_GL_SetSwapInterval failed SDL_GetError: no swap control"), 1) << log.dump();
    }
}

TEST(RenderContext, DebugOutputIsSynchronousAndLogsOnlyWhenAsked) {
    {
        LogCapture log;
        GlTestContext gl(GlTestContext::settingsWith("graphics/debug", "true"));
        ASSERT_TRUE(gl.valid()) << log.dump();
        EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT));
        // The log takes no lock: the driver must call back on this thread, inside the call.
        EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));
        // Drops the start-up messages, so a match below has to come from the bind call.
        log.clear();
        glBindTexture(GL_TEXTURE_2D, 987654); // never generated: an error in a core context
        EXPECT_TRUE(
            anyStartsWith(log.texts('d'), "OpenGL error, type: " + std::to_string(GL_DEBUG_TYPE_ERROR) + " severity: "))
            << log.dump();
        // Takes the deliberate error off GL's flag. The debug message is separate from that flag
        // and has already been logged.
        glGetError();
    }
    LogCapture log;
    // The same mistake without the debug setting. The first context has closed with its scope, so
    // its callback cannot add to this log.
    GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    glBindTexture(GL_TEXTURE_2D, 987654);
    glGetError();
    EXPECT_FALSE(log.contains("OpenGL error, type: "));
}

TEST(RenderContext, RetriesWithoutMultisamplingWhenTheDriverHasNoSuchFormat) {
    // Mesa's software renderer offers at most 4 samples; the default asks for 8.
    auto settings = GlTestContext::settingsWith("graphics/multisamplebuffers", "1");
    // Has to be changed before the context is constructed, since the format is chosen when the
    // window is created.
    settings->getPreference("graphics/multisamplesamples")->valueText = "16";
    LogCapture log;
    GlTestContext gl(settings);
    ASSERT_TRUE(gl.valid()) << log.dump();
    EXPECT_TRUE(anyStartsWith(log.errors(), "Failed to create window with multisampling, trying without."))
        << log.dump();
    // Starts at -1 so that a query that fails cannot pass for the expected 0 samples.
    GLint samples = -1;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 0);
}

TEST(RenderContext, KeepsMultisamplingTheDriverOffers) {
    auto settings = GlTestContext::settingsWith("graphics/multisamplebuffers", "1");
    settings->getPreference("graphics/multisamplesamples")->valueText = "4";
    LogCapture log;
    GlTestContext gl(settings);
    ASSERT_TRUE(gl.valid()) << log.dump();
    // The count below alone would not show whether a first attempt failed, so the log must also be
    // free of the retry message.
    EXPECT_FALSE(log.contains("trying without"));
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);
}

TEST(RenderContext, FallsBackTo33WhenTheRequestedVersionFails) {
    LogCapture log;
    // No OpenGL 3 or 4 version has the minor number 9, so the first request cannot be met and the
    // fallback must run.
    GlTestContext gl(GlTestContext::settingsWith("graphics/openglminor", "9"));
    ASSERT_TRUE(gl.valid()) << log.dump();
    EXPECT_TRUE(anyStartsWith(log.errors(), "Failed to create the requested GL context, trying 3.3. SDL_GetError: "))
        << log.dump();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // A driver may answer a request for 3.3 with a newer compatible version, so this is a lower
    // bound: 3.3 gives 33 and 4.5 gives 45.
    EXPECT_GE(major * 10 + minor, 33);
}

TEST(RenderContext, ClearLeavesDepthAloneUnlessAsked) {
    GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    gl.context().select();
    auto depthAt = [] {
        // Depth lies between 0 and 1, so -1 marks a read that did not happen.
        float depth = -1;
        glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return depth;
    };
    auto colorAt = [] {
        unsigned char pixel[4] = {};
        glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return std::vector<int>(pixel, pixel + 4);
    };
    // Puts 0.25 into the buffer and then returns the clear value to 1.0. A clear that touched
    // depth would leave 1.0, so the two outcomes can be told apart. All readings come before
    // swap(), after which the back buffer's contents are undefined.
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    gl.context().clear(1, 0, 0, 1, false);
    EXPECT_FLOAT_EQ(depthAt(), 0.25f);
    EXPECT_EQ(colorAt(), (std::vector<int>{255, 0, 0, 255}));
    gl.context().clear(0, 1, 0, 1, true);
    EXPECT_FLOAT_EQ(depthAt(), 1.0f);
    EXPECT_EQ(colorAt(), (std::vector<int>{0, 255, 0, 255}));
    gl.context().swap();
}

TEST(RenderContext, SizeChangesOnlyThroughSetSize) {
    GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    // Resizing the window changes SDL's size and leaves the context's own at 320. The drawing size
    // follows when setSize() is called, and select() then applies it as the viewport, here 200 by
    // 100 although the window is 400 wide.
    gl.context().resizeWindow(400, 300);
    EXPECT_EQ(gl.context().width, 320);
    int w = 0, h = 0;
    SDL_GetWindowSize(gl.context().window, &w, &h);
    EXPECT_EQ(w, 400);
    gl.context().setSize(200, 100);
    gl.context().select();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 200, 100}));
}

TEST(RenderContext, BringToFrontRestoresAMinimisedWindow) {
    GlTestContext gl;
    ASSERT_TRUE(gl.valid());
    // Installed after the context, so nothing from start-up is in the list. It is destroyed first,
    // which puts the real calls back before the window closes.
    RecordedWindowCalls recorded;
    gl.context().bringToFront();
    EXPECT_EQ(RecordedWindowCalls::calls(), std::vector<std::string>{"raise"});
    // Empties the first raise from the list, so the second comparison covers one call of
    // bringToFront().
    RecordedWindowCalls::calls().clear();
    RecordedWindowCalls::flagsToAdd() = SDL_WINDOW_MINIMIZED;
    gl.context().bringToFront();
    // Reset before the check, since the static value would otherwise reach later tests. The order
    // matters in the expectation: the window is restored first and raised afterwards.
    RecordedWindowCalls::flagsToAdd() = 0;
    EXPECT_EQ(RecordedWindowCalls::calls(), (std::vector<std::string>{"restore", "raise"}));
}

} // namespace
} // namespace qvl
