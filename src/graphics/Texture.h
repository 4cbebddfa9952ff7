#pragma once

#include <cstdint>
#include <string>

#include "graphics/TextureLocations.h"

namespace qvl::graphics {

// Sized storage format for `channels` 1 to 4 (GL_R8 .. GL_RGBA8, or GL_R16F .. GL_RGBA16F for
// hdr); 0 for another count.
uint32_t getSizedFormatEnum(int channels, bool hdr);
// Internal format of whole-image uploads (GL_RED .. GL_RGBA, or the 16-bit float formats).
uint32_t getTextureFormatEnum(int channels, bool hdr);
// Pixel format of uploaded data: GL_RED, GL_RG, GL_RGB or GL_RGBA; 0 for another count.
uint32_t getPixelFormatEnum(int channels);
// Mip levels of storage allocated up front: floor(log2(max side)), at least 1, with mipmaps;
// 1 without.
int mipLevelCount(int width, int height, bool mipmaps);

// One OpenGL texture and what the texture manager knows about it. Only the manager creates
// textures; holders own one reference each and give it back with markForCleanup. Main thread
// only, with the render context current.
class Texture {
public:
    Texture();
    ~Texture();
    Texture(Texture const&) = delete;
    Texture& operator=(Texture const&) = delete;

    // Loads one whole image into the next layer of an array texture. The first layer sets the
    // size, channel count and format (4 channels with `flatten`, which also composites the image
    // onto white); later images must have the same size and are converted to that channel
    // count. `minimumChannels` 3 stores a grey first image as RGB (grey with alpha as RGBA), so
    // that it draws grey rather than red. With `maxSide` above 0 an image (8-bit or HDR) is shrunk
    // as it is read so that neither side exceeds it (the array holds what is drawn, not what was
    // sent). Failures are logged and add nothing.
    void addLayer(std::string const& path, bool flatten, int minimumChannels = 0, int maxSide = 0);
    // Binds the texture to its fixed unit; a texture that is not valid binds nothing (logged the
    // first time only, since a frame loop binds it every frame).
    void bind(TextureLocations unit) const;
    // Magnification, then minification filter. A mipmap minification filter on a texture
    // without mipmaps is refused (logged).
    void setFilter(uint32_t magnification, uint32_t minification) const;
    void setWrapping(uint32_t mode) const;
    void setWrapping(uint32_t s, uint32_t t, uint32_t r) const;
    // Attaches the texture (all layers of an array) to the bound framebuffer; marks it valid.
    void addToFramebuffer(uint32_t attachment);
    // Gives back one reference; the manager's garbageCollect frees it at 0.
    void markForCleanup();

    // Uploads read rows tightly packed: rows of 1- and 3-channel images are not 4-byte aligned.
    static void tightUnpacking();

    uint64_t index = 0;
    uint32_t componentsAdded = 0;
    uint32_t layersAdded = 0;
    uint32_t target;
    int32_t channels = 0;
    bool mipmaps = false;
    bool valid = false;
    // Whether bind has logged this texture as invalid: log bookkeeping, not texture state.
    mutable bool invalidBindReported = false;
    uint32_t layers = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool hdr = false;
    uint32_t handle = 0;
    std::string name;
    int32_t references = 0;
};

} // namespace qvl::graphics
