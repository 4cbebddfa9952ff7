#pragma once

#include <cstdint>
#include <memory>

#include <GL/glew.h>

namespace qvl::graphics {

class Texture;
class TextureManager;

// An OpenGL framebuffer with its own colour texture, depth texture or depth renderbuffer, made
// once at a fixed size for the client's off-screen passes (shadow maps, reflections, previews,
// the copy of the screen). It only creates, binds, clears and frees; what is drawn into it is
// its owner's business. Main thread only, with the render context current; never copied.
class RenderTarget {
public:
    struct RenderTargetSettings {
        uint32_t width = 800;
        uint32_t height = 800;
        uint32_t channels = 3; // of the colour texture, 1 to 4
        uint32_t layers = 1;   // more than 1 makes array textures, drawn one layer at a time
        bool color = true;
        bool depth = true;
        float clearColor[4] = {0, 0, 0, 0};
        GLenum minFilter = GL_LINEAR;
        GLenum magFilter = GL_LINEAR;
        // Clamps both textures to their edges and makes the depth texture a comparison texture.
        bool shadowCompare = false;
        // Without a depth texture, a depth renderbuffer instead.
        bool depthBuffer = true;
        GLenum wrapping = GL_REPEAT; // of the colour texture, when shadowCompare is off
    };

    // Makes the framebuffer and its attachments; the textures come from `textureManager`. A
    // target with neither colour nor depth stays empty, and one that OpenGL finds incomplete
    // keeps what was made with `complete` false; both are logged.
    RenderTarget(RenderTargetSettings const& settings, std::shared_ptr<TextureManager> textureManager);
    // Frees the GL objects and gives back one reference to each texture.
    ~RenderTarget();
    RenderTarget(RenderTarget const&) = delete;
    RenderTarget& operator=(RenderTarget const&) = delete;

    // Draws into the whole target from now on, cleared to `clearColor` (colour and depth).
    void use();
    // Draws into one layer of the depth texture (and of the colour texture when there is one),
    // cleared. Refused (logged) without a depth texture or for a layer the target lacks.
    void useLayer(int32_t layer);
    // Copies the window's picture (colour only) into the target's colour texture.
    void copyFromScreen() const;

    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;
    std::unique_ptr<GLenum[]> drawBuffers;
    Texture* colorTexture = nullptr;
    Texture* depthTexture = nullptr;
    bool complete = false;
    RenderTargetSettings settings;
};

} // namespace qvl::graphics
