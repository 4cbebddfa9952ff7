/*
 * Builds an OpenGL framebuffer from a settings struct, then binds, clears and fills it on request.
 * The constructor allocates everything in one pass and returns early, leaving framebuffer 0, when
 * the settings or the texture manager are unusable. Later calls rely on what it left behind: use
 * tests for that 0 and useLayer tests for a depth texture. Neither of these two goes back to the
 * window, so the caller rebinds framebuffer 0 and resets the viewport after drawing. The
 * destructor deletes the GL objects but only marks the textures for cleanup.
 */
#include "graphics/RenderTarget.h"

#include <string>

#include "core/Logger.h"
#include "graphics/Texture.h"
#include "graphics/TextureManager.h"

namespace qvl::graphics {

namespace {

// Attaches one layer of a texture; a plain 2-D texture has only layer 0, attached whole.
void attachLayer(GLenum attachment, Texture const& texture, int32_t layer) {
    // Works on the framebuffer bound at the moment. The split is needed because
    // glFramebufferTextureLayer does not accept plain 2-D textures. Both calls attach mipmap level
    // 0.
    if (texture.target == GL_TEXTURE_2D)
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture.handle, 0);
    else
        glFramebufferTextureLayer(GL_FRAMEBUFFER, attachment, texture.handle, 0, layer);
}

} // namespace

RenderTarget::RenderTarget(RenderTargetSettings const& given, std::shared_ptr<TextureManager> textureManager) {
    LogScope scope("RenderTarget::RenderTarget");
    debug("Setting up a render target");
    // Copied before the checks, so even an empty target can report its settings.
    settings = given;
    if (!settings.color && !settings.depth) {
        error("Neither depth nor color selected for frame buffer!");
        return;
    }
    if (!textureManager) {
        error("A render target needs a texture manager");
        return;
    }

    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);

    if (settings.color) {
        colorTexture =
            textureManager->createBlankTexture(settings.width, settings.height, settings.channels, settings.layers, "");
        colorTexture->setFilter(settings.magFilter, settings.minFilter);
        // shadowCompare wins over the wrapping setting. GL_REPEAT is OpenGL's initial wrap mode,
        // so that value needs no call.
        if (settings.shadowCompare)
            colorTexture->setWrapping(GL_CLAMP_TO_EDGE);
        else if (settings.wrapping != GL_REPEAT)
            colorTexture->setWrapping(settings.wrapping);
        colorTexture->addToFramebuffer(GL_COLOR_ATTACHMENT0);
        drawBuffers = std::make_unique<GLenum[]>(1);
        drawBuffers[0] = GL_COLOR_ATTACHMENT0;
        // The draw buffer choice is stored in the framebuffer object, so setting it once here is
        // enough for later binds.
        glDrawBuffers(1, drawBuffers.get());
    } else {
        glDrawBuffer(GL_NONE);
    }
    // Nothing can be read back or blitted out of the colour attachment while this holds; the
    // picture is meant to be sampled as a texture.
    glReadBuffer(GL_NONE);

    if (settings.depth) {
        depthTexture = textureManager->createBlankShadow32(settings.width, settings.height, settings.layers, "");
        depthTexture->setFilter(settings.magFilter, settings.minFilter);
        if (settings.shadowCompare) {
            depthTexture->setWrapping(GL_CLAMP_TO_EDGE);
            glBindTexture(depthTexture->target, depthTexture->handle);
            // Sampling now yields a comparison result instead of the depth. With 0.5 stored, a
            // reference of 0.4 passes and gives 1, while 0.6 fails and gives 0.
            glTexParameteri(depthTexture->target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            glTexParameteri(depthTexture->target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
            glBindTexture(depthTexture->target, 0);
        }
        depthTexture->addToFramebuffer(GL_DEPTH_ATTACHMENT);
    } else if (settings.depthBuffer) {
        // A renderbuffer gives depth testing without a texture that could be sampled afterwards.
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        // One layer, whatever `layers` says: the renderbuffer only serves plain targets.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, static_cast<GLsizei>(settings.width),
                              static_cast<GLsizei>(settings.height));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    }

    // Has to run after the last attachment and while the framebuffer is still bound, as it judges
    // the current binding.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        complete = true;
    else
        error("Error creating frame buffer!");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

RenderTarget::~RenderTarget() {
    // Both delete calls ignore the name 0, so an empty target needs no test here.
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    if (colorTexture)
        colorTexture->markForCleanup();
    if (depthTexture)
        depthTexture->markForCleanup();
}

void RenderTarget::use() {
    // An empty target has framebuffer 0, which is the window: clearing that would wipe the screen.
    if (framebuffer == 0) {
        error("use on a render target that has no framebuffer");
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The viewport belongs to the context and not to the framebuffer, so it is set again on every
    // bind.
    glViewport(0, 0, static_cast<GLsizei>(settings.width), static_cast<GLsizei>(settings.height));
    glClearColor(settings.clearColor[0], settings.clearColor[1], settings.clearColor[2], settings.clearColor[3]);
    // glClear obeys the write masks and the scissor test, so depth writes must be on for the old
    // depth to go.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void RenderTarget::useLayer(int32_t layer) {
    // Drawing on regardless would attach a null texture or a layer that is not there.
    if (!depthTexture) {
        error("useLayer on a render target without a depth texture");
        return;
    }
    // With 4 layers, 0 to 3 pass, while -1 and 4 are refused.
    if (layer < 0 || static_cast<uint32_t>(layer) >= settings.layers) {
        error("useLayer asked for layer " + std::to_string(layer) + " of a render target with " +
              std::to_string(settings.layers) + " layers");
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Attached before the clear, so only this layer is wiped and the others keep their contents.
    // The attachment stays in the framebuffer until the next useLayer call.
    attachLayer(GL_DEPTH_ATTACHMENT, *depthTexture, layer);
    if (colorTexture)
        attachLayer(GL_COLOR_ATTACHMENT0, *colorTexture, layer);
    glViewport(0, 0, static_cast<GLsizei>(settings.width), static_cast<GLsizei>(settings.height));
    glClearColor(settings.clearColor[0], settings.clearColor[1], settings.clearColor[2], settings.clearColor[3]);
    glClear(colorTexture ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT);
}

void RenderTarget::copyFromScreen() const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    GLint width = static_cast<GLint>(settings.width), height = static_cast<GLint>(settings.height);
    // Source and destination rectangles are equal, so nothing is scaled: the window's lower left
    // width by height pixels are copied.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace qvl::graphics
