/*
 * Wraps a single OpenGL texture: its format tables, its sampling settings, and the filling of
 * array textures from image files. An array is filled by repeated addLayer calls, where the first
 * image fixes size and format, allocates every layer, and the last one builds mipmaps and marks
 * the texture valid. bind refuses a texture until that flag is set, which addToFramebuffer also
 * does for render targets. The setters bind the texture on whichever unit is active and leave that
 * target unbound.
 */
#include "graphics/Texture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <GL/glew.h>

#include "core/ContentPath.h"
#include "core/Logger.h"
#include "graphics/ImageFile.h"
#include "graphics/ShrinkImage.h"

namespace qvl::graphics {

// The 0 for an unsupported count is what TextureManager::allocateTexture checks before it defines
// any storage.
uint32_t getSizedFormatEnum(int channels, bool hdr) {
    static constexpr uint32_t eight[] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
    static constexpr uint32_t half[] = {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F};
    if (channels < 1 || channels > 4)
        return 0;
    return hdr ? half[channels - 1] : eight[channels - 1];
}

uint32_t getTextureFormatEnum(int channels, bool hdr) {
    static constexpr uint32_t eight[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static constexpr uint32_t half[] = {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F};
    if (channels < 1 || channels > 4)
        return 0;
    return hdr ? half[channels - 1] : eight[channels - 1];
}

uint32_t getPixelFormatEnum(int channels) {
    static constexpr uint32_t formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    if (channels < 1 || channels > 4)
        return 0;
    return formats[channels - 1];
}

// Counts how often the longer side can be halved before it reaches 1: 1024 x 256 gives 10 levels,
// the last with a longer side of 2, and 5 x 3 gives 2.
int mipLevelCount(int width, int height, bool mipmaps) {
    int side = std::max(width, height);
    if (!mipmaps || side < 2)
        return 1;
    int levels = 0;
    while (side > 1) {
        side >>= 1;
        levels++;
    }
    return levels;
}

Texture::Texture() : target(GL_TEXTURE_2D) { glGenTextures(1, &handle); }

Texture::~Texture() {
    if (handle)
        glDeleteTextures(1, &handle);
}

// Unpack state belongs to the context rather than to a texture, so the upload paths call this
// right before sending pixels. A row length of 0 makes GL take the row length from the upload's
// width.
void Texture::tightUnpacking() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Checks the array's state, decodes, shrinks, flattens and uploads, in that order. The texture's
// own fields change only after decoding has succeeded, so a failed first image leaves the next
// call free to choose the format.
void Texture::addLayer(std::string const& requestedPath, bool flatten, int minimumChannels, int maxSide) {
    LogScope scope("Texture::addLayer");
    std::string path = contentPath(requestedPath);

    if (target != GL_TEXTURE_2D_ARRAY) {
        error("This is not an array texture!");
        return;
    }
    if (layersAdded >= layers) {
        error("Adding more layers to a texture than it was constructed for.");
        return;
    }
    // Component calls and whole images share layersAdded, so a layer half built from components
    // has to be finished first.
    if (componentsAdded != 0) {
        error("You can't call addLayer if you're in the middle of addComponent calls");
        return;
    }

    ImageFile image;
    if (!image.openForTexture(path))
        return;

    // The first layer decides the format; it is kept only once the image decoded.
    bool layerHdr = hdr;
    int layerChannels = channels;
    // HDR images too: a server's file decides that by its bytes, whatever its name says.
    bool const shrink = maxSide > 0 && (image.width > maxSide || image.height > maxSide);
    // Each side is capped on its own, so proportions can change: 2048 x 1024 with maxSide 512
    // becomes 512 x 512.
    int const layerWidth = shrink ? std::min(image.width, maxSide) : image.width;
    int const layerHeight = shrink ? std::min(image.height, maxSide) : image.height;
    if (layersAdded == 0) {
        layerHdr = image.isHdr();
        layerChannels = image.channels;
        // With a minimum of 3, one grey channel becomes 3, but grey with alpha goes to 4 because 3
        // would drop the alpha.
        if (minimumChannels >= 3 && layerChannels < minimumChannels)
            layerChannels = layerChannels == 2 ? 4 : std::clamp(minimumChannels, 3, 4);
        // Flattening reads the alpha of each pixel, so the image is decoded with four channels
        // whatever the file holds.
        if (flatten && !layerHdr)
            layerChannels = 4;
    } else if (layerWidth != width || layerHeight != height) {
        error(path + " did not have same dimensions as other textures in array " + name);
        return;
    }

    ImageFile::Bytes bytes;
    ImageFile::Floats floats;
    // For later layers this is the array's format and not the file's, since all layers share one
    // storage.
    if (layerHdr)
        floats = image.decodeFloat(layerChannels);
    else
        bytes = image.decode(layerChannels);
    if (!bytes && !floats) {
        error("Error processing image " + path);
        return;
    }
    // These point into whichever buffer holds the final pixels, so that buffer must live until the
    // upload below.
    unsigned char* eightBit = bytes.get();
    float const* wide = floats.get();
    std::vector<unsigned char> shrunk;
    std::vector<float> shrunkWide;
    if (shrink && floats) {
        shrunkWide = shrinkImage(floats.get(), image.width, image.height, layerChannels, layerWidth, layerHeight, 1.0f);
        floats.reset();
        wide = shrunkWide.data();
    } else if (shrink) {
        std::vector<float> smaller =
            shrinkImage(bytes.get(), image.width, image.height, layerChannels, layerWidth, layerHeight, 1.0f);
        // The full-size pixels are released before the 8-bit copy is allocated, which lowers peak
        // memory.
        bytes.reset();
        shrunk.resize(smaller.size());
        for (size_t i = 0; i < smaller.size(); i++)
            shrunk[i] = static_cast<unsigned char>(std::lround(std::clamp(smaller[i], 0.0f, 255.0f)));
        eightBit = shrunk.data();
    }
    if (layersAdded == 0) {
        hdr = layerHdr;
        channels = layerChannels;
        width = layerWidth;
        height = layerHeight;
    }

    if (flatten && !hdr && channels == 4) {
        unsigned char* pixel = eightBit;
        size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < count; i++, pixel += 4) {
            float a = pixel[3] / 255.0f;
            for (int c = 0; c < 3; c++)
                pixel[c] = static_cast<unsigned char>(static_cast<int>(pixel[c] * a + (1.0f - a) * 255.0f + 0.5f));
            pixel[3] = 255;
        }
    }

    tightUnpacking();
    glBindTexture(GL_TEXTURE_2D_ARRAY, handle);
    GLenum pixelType = hdr ? GL_FLOAT : GL_UNSIGNED_BYTE;
    // Allocates room for all layers without data; doing this again for a later layer would discard
    // the ones already uploaded.
    if (layersAdded == 0)
        glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, static_cast<GLint>(getTextureFormatEnum(channels, hdr)), width, height,
                     static_cast<GLsizei>(layers), 0, getPixelFormatEnum(channels), pixelType, nullptr);
    void const* pixels = hdr ? static_cast<void const*>(wide) : static_cast<void const*>(eightBit);
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(layersAdded), width, height, 1,
                    getPixelFormatEnum(channels), pixelType, pixels);

    layersAdded++;
    if (layersAdded >= layers) {
        // Mipmaps are computed from level 0 of the whole array, so they wait until its last layer
        // is in place.
        if (mipmaps)
            glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
        valid = true;
    }
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
}

void Texture::bind(TextureLocations unit) const {
    if (!valid) {
        if (!invalidBindReported)
            error("Texture::bind - Invalid texture cannot be used! " + name);
        invalidBindReported = true;
        return;
    }
    // The enumerator's value is the unit number, and that unit stays active afterwards.
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, handle);
}

void Texture::setFilter(uint32_t magnification, uint32_t minification) const {
    bool mipmapFilter = minification == GL_NEAREST_MIPMAP_NEAREST || minification == GL_LINEAR_MIPMAP_NEAREST ||
                        minification == GL_NEAREST_MIPMAP_LINEAR || minification == GL_LINEAR_MIPMAP_LINEAR;
    // Sampling through a mipmap filter without the levels would make the texture incomplete in GL.
    if (mipmapFilter && !mipmaps) {
        error("Tried to set mipmap filter for " + name + " which has none.");
        return;
    }
    glBindTexture(target, handle);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magnification));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minification));
    glBindTexture(target, 0);
}

void Texture::setWrapping(uint32_t mode) const { setWrapping(mode, mode, mode); }

void Texture::setWrapping(uint32_t s, uint32_t t, uint32_t r) const {
    glBindTexture(target, handle);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(s));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(t));
    glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(r));
    glBindTexture(target, 0);
}

// Contents come from rendering here, so no layer count has to be reached before the texture may be
// bound. Mip level 0 is attached.
void Texture::addToFramebuffer(uint32_t attachment) {
    valid = true;
    if (target == GL_TEXTURE_2D)
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, handle, 0);
    else
        glFramebufferTexture(GL_FRAMEBUFFER, attachment, handle, 0);
}

// Only lowers the count; the texture and its GL name live on until TextureManager::garbageCollect
// runs.
void Texture::markForCleanup() {
    references--;
    if (references < 0)
        error("Texture " + name + " somehow has *negative* references now!");
}

} // namespace qvl::graphics
