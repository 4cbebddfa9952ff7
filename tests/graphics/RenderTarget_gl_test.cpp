/*
 * Builds render targets on a real OpenGL driver and checks both their public fields and what the
 * driver reports about them. The fixture gives each test a new context and TextureManager; a test
 * fills RenderTargetSettings, constructs a target from them and reads sizes, formats, attachments
 * or pixels back through the static helpers. Those helpers bind the object they query and leave 0
 * bound, so a test that checks the current framebuffer must do so before calling one that binds
 * framebuffers. Targets are locals of the test bodies, so they are gone before TearDown drops the
 * manager and the context.
 */
#include "graphics/RenderTarget.h"

#include <memory>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "graphics/Texture.h"
#include "graphics/TextureManager.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

// A hidden window with an OpenGL 4.5 core context of its own, current while the test runs.
class RenderTargetGl : public ::testing::Test {
protected:
    // The order matters: GL attributes apply only to windows and contexts created after them, and
    // GLEW can load its functions only while a context is current. A failed ASSERT returns from
    // here at once and leaves the later members null.
    void SetUp() override {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << "run under xvfb-run: " << SDL_GetError();
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        window = SDL_CreateWindow("render target test", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        SDL_GL_MakeCurrent(window, context);
        // Without this flag GLEW may leave functions unloaded in a core context, and calling one
        // would jump through a null pointer.
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLEW_OK);
        // glewInit can raise GL errors of its own in a core context. Draining them here lets the
        // glGetError checks in the tests start from an empty queue.
        while (glGetError() != GL_NO_ERROR) {
        }
        textures = std::make_shared<TextureManager>();
    }

    // Runs even after a failed ASSERT in SetUp, hence the null checks. The manager is released
    // first, because GL textures can be deleted only while their context is there.
    void TearDown() override {
        textures.reset();
        if (context)
            SDL_GL_DeleteContext(context);
        if (window)
            SDL_DestroyWindow(window);
    }

    // Asks the driver through the texture's own target, since a 2D array cannot be bound as
    // GL_TEXTURE_2D.
    static GLint texParameter(Texture const* texture, GLenum name) {
        GLint value = 0;
        glBindTexture(texture->target, texture->handle);
        glGetTexParameteriv(texture->target, name, &value);
        glBindTexture(texture->target, 0);
        return value;
    }

    // Reads a property of mip level 0, such as its size or the format the driver really chose.
    static GLint texLevel(Texture const* texture, GLenum name) {
        GLint value = 0;
        glBindTexture(texture->target, texture->handle);
        glGetTexLevelParameteriv(texture->target, 0, name, &value);
        glBindTexture(texture->target, 0);
        return value;
    }

    // Works on the framebuffer object itself, so the target needs a framebuffer other than 0: the
    // window's framebuffer has no such attachment points.
    static GLint attachment(RenderTarget const& target, GLenum point, GLenum name) {
        GLint value = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, name, &value);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return value;
    }

    // The draw buffer is state of the framebuffer and not of the context, so the target has to be
    // bound while it is read.
    static GLint drawBuffer(RenderTarget const& target) {
        GLint value = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glGetIntegerv(GL_DRAW_BUFFER0, &value);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return value;
    }

    // All layers of a texture, as floats per pixel and channel.
    static std::vector<float> pixels(Texture const* texture, GLenum format, int channels) {
        // A layer count of 0 is taken as 1. For example, an 8 x 8 array of 4 layers read with 1
        // channel gives 8 * 8 * 4 * 1 = 256 floats, layer after layer.
        std::vector<float> out(size_t(texture->width) * texture->height * std::max<uint32_t>(1, texture->layers) *
                               channels);
        glBindTexture(texture->target, texture->handle);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(texture->target, 0, format, GL_FLOAT, out.data());
        glBindTexture(texture->target, 0);
        return out;
    }

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Shared with every target a test makes, which takes its textures from here.
    std::shared_ptr<TextureManager> textures;
};

// Pins the values that apply when no setting is touched: 800 x 800, three colour channels, a float
// depth texture, linear filtering and no depth comparison.
TEST_F(RenderTargetGl, DefaultTarget) {
    RenderTarget target(RenderTarget::RenderTargetSettings{}, textures);
    ASSERT_TRUE(target.complete);
    ASSERT_NE(target.colorTexture, nullptr);
    ASSERT_NE(target.depthTexture, nullptr);
    EXPECT_EQ(target.colorTexture->target, GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(target.depthTexture->target, GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(texLevel(target.colorTexture, GL_TEXTURE_WIDTH), 800);
    EXPECT_EQ(texLevel(target.colorTexture, GL_TEXTURE_HEIGHT), 800);
    EXPECT_EQ(texLevel(target.colorTexture, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
    EXPECT_EQ(texLevel(target.depthTexture, GL_TEXTURE_INTERNAL_FORMAT), GL_DEPTH_COMPONENT32F);
    EXPECT_EQ(texParameter(target.colorTexture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(target.colorTexture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(target.colorTexture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(texParameter(target.depthTexture, GL_TEXTURE_COMPARE_MODE), GL_NONE);
    EXPECT_EQ(drawBuffer(target), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(target.renderbuffer, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Uses a width that differs from the height, so that swapped dimensions would show in the
// viewport.
TEST_F(RenderTargetGl, UseClearsTheWholeTarget) {
    RenderTarget::RenderTargetSettings settings;
    settings.width = 16;
    settings.height = 8;
    settings.channels = 4;
    settings.clearColor[0] = 1;
    settings.clearColor[3] = 1;
    settings.wrapping = GL_MIRRORED_REPEAT;
    settings.minFilter = GL_NEAREST;
    RenderTarget target(settings, textures);
    ASSERT_TRUE(target.complete);
    EXPECT_EQ(texParameter(target.colorTexture, GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
    EXPECT_EQ(texParameter(target.colorTexture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    target.use();
    GLint viewport[4];
    // The viewport comes back as x, y, width and height, so entries 2 and 3 are the size.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 16);
    EXPECT_EQ(viewport[3], 8);
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), target.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<float> colour = pixels(target.colorTexture, GL_RGBA, 4);
    EXPECT_FLOAT_EQ(colour[0], 1);
    EXPECT_FLOAT_EQ(colour[1], 0);
    // The last of 16 * 8 * 4 = 512 floats, which is the alpha of the pixel in the far corner.
    EXPECT_FLOAT_EQ(colour[colour.size() - 1], 1);
}

// With no colour attachment the draw buffer must be GL_NONE. The depth texture compares on
// sampling: a reference depth passes if it is less than or equal to the stored one.
TEST_F(RenderTargetGl, ShadowMapWithoutColour) {
    RenderTarget::RenderTargetSettings settings;
    settings.color = false;
    settings.shadowCompare = true;
    settings.width = settings.height = 64;
    RenderTarget target(settings, textures);
    ASSERT_TRUE(target.complete);
    EXPECT_EQ(target.colorTexture, nullptr);
    EXPECT_EQ(target.drawBuffers, nullptr);
    EXPECT_EQ(drawBuffer(target), GL_NONE);
    EXPECT_EQ(texParameter(target.depthTexture, GL_TEXTURE_COMPARE_MODE), GL_COMPARE_REF_TO_TEXTURE);
    EXPECT_EQ(texParameter(target.depthTexture, GL_TEXTURE_COMPARE_FUNC), GL_LEQUAL);
    EXPECT_EQ(texParameter(target.depthTexture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
}

// Turning depth off removes only the depth texture; a renderbuffer takes its place until
// depthBuffer is turned off as well.
TEST_F(RenderTargetGl, DepthRenderbufferOrNoDepth) {
    RenderTarget::RenderTargetSettings settings;
    settings.depth = false;
    settings.width = settings.height = 32;
    RenderTarget withBuffer(settings, textures);
    ASSERT_TRUE(withBuffer.complete);
    EXPECT_NE(withBuffer.renderbuffer, 0u);
    EXPECT_EQ(attachment(withBuffer, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_RENDERBUFFER);
    GLint format = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, withBuffer.renderbuffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_DEPTH_COMPONENT32F);

    settings.depthBuffer = false;
    RenderTarget without(settings, textures);
    ASSERT_TRUE(without.complete);
    EXPECT_EQ(without.renderbuffer, 0u);
    // GL_NONE as the object type is how the driver says that nothing is attached at this point.
    EXPECT_EQ(attachment(without, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
}

TEST_F(RenderTargetGl, LayersAreDrawnOneAtATime) {
    RenderTarget::RenderTargetSettings settings;
    settings.color = false;
    settings.layers = 4;
    settings.width = settings.height = 8;
    RenderTarget target(settings, textures);
    ASSERT_TRUE(target.complete);
    EXPECT_EQ(target.depthTexture->target, GLenum(GL_TEXTURE_2D_ARRAY));
    // useLayer clears with whatever depth value the context holds, so the test picks the value
    // from outside. All four layers first get 1, as a new texture's contents are undefined.
    glClearDepth(1);
    for (int32_t layer = 0; layer < 4; layer++)
        target.useLayer(layer);
    // Only layer 2 is cleared to 0.25. The value is then set back to 1, GL's default, so that
    // later clears are not affected.
    glClearDepth(0.25);
    target.useLayer(2);
    glClearDepth(1);
    EXPECT_EQ(attachment(target, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER), 2);
    std::vector<float> depth = pixels(target.depthTexture, GL_DEPTH_COMPONENT, 1);
    // One layer is 8 * 8 = 64 floats. Layer 2 therefore covers 128 to 191, and the checks read its
    // first and last pixel as well as 64 and 192, in the layers on either side.
    size_t const layerSize = 64;
    EXPECT_FLOAT_EQ(depth[1 * layerSize], 1);
    EXPECT_FLOAT_EQ(depth[2 * layerSize], 0.25f);
    EXPECT_FLOAT_EQ(depth[3 * layerSize - 1], 0.25f);
    EXPECT_FLOAT_EQ(depth[3 * layerSize], 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // With colour, the same layer of the colour array is drawn and cleared too.
    settings.color = true;
    settings.clearColor[2] = 1;
    RenderTarget coloured(settings, textures);
    ASSERT_TRUE(coloured.complete);
    coloured.useLayer(3);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<float> colour = pixels(coloured.colorTexture, GL_RGB, 3);
    // Layer 3 starts at pixel 3 * 64 = 192, so at float 192 * 3 = 576; adding 2 gives 578, the
    // blue of its first pixel.
    EXPECT_FLOAT_EQ(colour[3 * layerSize * 3 + 2], 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RenderTargetGl, UseLayerIsRefusedWhereItCannotDraw) {
    RenderTarget::RenderTargetSettings settings;
    settings.width = settings.height = 8;
    settings.depth = false;
    RenderTarget noDepth(settings, textures);
    settings.depth = true;
    settings.layers = 2;
    RenderTarget layered(settings, textures);
    // Capturing starts after both targets exist, so the comparison below covers the useLayer calls
    // alone. It compares the whole list, so an extra message or another order fails too.
    test::LogCapture log;
    noDepth.useLayer(0);
    // Valid layers run from 0 to layers - 1, so with 2 layers the index 2 is the first one past
    // the end.
    layered.useLayer(2);
    layered.useLayer(-1);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "useLayer on a render target without a depth texture",
                                "useLayer asked for layer 2 of a render target with 2 layers",
                                "useLayer asked for layer -1 of a render target with 2 layers",
                            }));
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    // A refused call must not leave its target bound, or later drawing would go there instead of
    // to the window.
    EXPECT_EQ(bound, 0);
    // A plain target's only layer is its whole texture.
    settings.layers = 1;
    RenderTarget plain(settings, textures);
    plain.useLayer(0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Covers two ways to be unusable: with nothing selected no framebuffer is made at all, while a bad
// format leaves a real framebuffer that is not complete.
TEST_F(RenderTargetGl, EmptyAndIncompleteTargets) {
    test::LogCapture log;
    RenderTarget::RenderTargetSettings settings;
    settings.color = false;
    settings.depth = false;
    RenderTarget empty(settings, textures);
    EXPECT_EQ(empty.framebuffer, 0u);
    EXPECT_FALSE(empty.complete);
    EXPECT_TRUE(log.has("Neither depth nor color selected for frame buffer!"));
    // Its framebuffer 0 is the window, which use must not clear.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    empty.use();
    empty.useLayer(0);
    unsigned char pixel[4] = {};
    glReadBuffer(GL_BACK);
    // Green must survive both calls: a clear through framebuffer 0 would have replaced it with
    // another colour.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[0], 0);

    log.clear();
    settings.color = true;
    settings.channels = 7; // no such colour format: the texture gets no storage
    settings.width = settings.height = 8;
    RenderTarget incomplete(settings, textures);
    EXPECT_NE(incomplete.framebuffer, 0u);
    EXPECT_FALSE(incomplete.complete);
    EXPECT_TRUE(log.has("Error creating frame buffer!"));
    // Errors left by the failed texture are dropped without a check.
    while (glGetError() != GL_NO_ERROR) {
    }
}

TEST_F(RenderTargetGl, CopyFromScreen) {
    RenderTarget::RenderTargetSettings settings;
    settings.width = settings.height = 16;
    settings.depth = false;
    RenderTarget target(settings, textures);
    ASSERT_TRUE(target.complete);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 320, 240);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The window is 320 x 240 and the target 16 x 16, so the copy has to work between different
    // sizes.
    target.copyFromScreen();
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    std::vector<float> colour = pixels(target.colorTexture, GL_RGB, 3);
    EXPECT_FLOAT_EQ(colour[0], 0);
    EXPECT_FLOAT_EQ(colour[1], 1);
    // There are 16 * 16 * 3 = 768 floats, so index 766 is the green of the last pixel. Green in
    // both the first and last pixel shows that the copy reached opposite corners.
    EXPECT_FLOAT_EQ(colour[colour.size() - 2], 1);
}

// The inner block ends the target's life while the manager lives on. A texture with no references
// stays in the manager until garbageCollect, so the counts may still be read through the raw
// pointers before that call, but not after it.
TEST_F(RenderTargetGl, GivesBackOneReferencePerTexture) {
    Texture* colour = nullptr;
    Texture* depth = nullptr;
    {
        RenderTarget target(RenderTarget::RenderTargetSettings{}, textures);
        colour = target.colorTexture;
        depth = target.depthTexture;
        EXPECT_EQ(colour->references, 1);
        EXPECT_EQ(depth->references, 1);
    }
    EXPECT_EQ(colour->references, 0);
    EXPECT_EQ(depth->references, 0);
    textures->garbageCollect();
    EXPECT_TRUE(textures->textures.empty());
}

} // namespace
} // namespace qvl::graphics
