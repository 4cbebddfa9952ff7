// The decal array texture of TextureManager: one GL_TEXTURE_2D_ARRAY of square RGBA layers
// holding every face, shirt, print and video frame, picked by layer number in the shaders.
#include <algorithm>
#include <cstring>

#include <GL/glew.h>

#include "core/ContentPath.h"
#include "core/Logger.h"
#include "graphics/DecalPixels.h"
#include "graphics/ImageFile.h"
#include "graphics/TextureManager.h"

namespace qvl::graphics {

void TextureManager::allocateForDecals(unsigned int size, unsigned int count) {
    LogScope scope("TextureManager::allocateForDecals");
    GLint maxSize = 0, maxLayers = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &maxLayers);
    // Layer 0 is cleared through the scratch buffer, and the layers are square.
    uint64_t layerBytes = static_cast<uint64_t>(size) * size * 4;
    if (size == 0 || count == 0 || layerBytes > scratchSize || size > static_cast<unsigned>(maxSize) ||
        count > static_cast<unsigned>(maxLayers)) {
        error("Can't make a decal array of " + std::to_string(count) + " layers of " + std::to_string(size) + " x " +
              std::to_string(size));
        return;
    }

    std::memset(scratch.data(), 0, static_cast<size_t>(layerBytes));
    Texture::tightUnpacking();
    decalLayerWritten.assign(count, false);
    decalCount = 1;
    // A rebuild of the same shape writes over the storage it has. Fresh storage costs far more
    // than filling it: the driver clears every byte of it, and a full array is tens of megabytes
    // of new pages. Cleared here instead, the old layers' pixels never show in unused layers
    // (their mip levels are cleared in finalizeDecals).
    if (decals && decals->width == static_cast<int32_t>(size) && decals->layers == count) {
        decals->valid = false;
        glBindTexture(GL_TEXTURE_2D_ARRAY, decals->handle);
        for (unsigned layer = 0; layer < count; layer++)
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(layer), decals->width, decals->height, 1,
                            GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
        return;
    }

    cleanupDecals();
    decalCount = 1;
    decals = std::make_unique<Texture>();
    decals->name = "decals";
    decals->target = GL_TEXTURE_2D_ARRAY;
    decals->channels = 4;
    decals->mipmaps = true;
    decals->width = static_cast<int32_t>(size);
    decals->height = static_cast<int32_t>(size);
    decals->layers = count;
    allocateTexture(decals.get());
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    applyAnisotropy(decals.get());
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, decals->width, decals->height, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                    scratch.data());
}

bool TextureManager::setDecalPixels(std::span<unsigned char const> pixels, int width, int height, int layer,
                                    bool makeMips) {
    LogScope scope("TextureManager::setDecalPixels");
    int layerCount = decals ? static_cast<int>(decals->layers) : 0;
    if (!decals || layer < 0 || layer >= layerCount) {
        error("Decal ID " + std::to_string(layer) + " is beyond max decals " + std::to_string(layerCount));
        return false;
    }
    if (width <= 0 || height <= 0 || pixels.empty())
        return false;
    // Players' own images and video frames come from elsewhere: the buffer must hold the image.
    uint64_t needed = uint64_t(width) * uint64_t(height) * 4;
    if (pixels.size() < needed) {
        error("Decal image of " + std::to_string(width) + "x" + std::to_string(height) + " needs " +
              std::to_string(needed) + " bytes, got " + std::to_string(pixels.size()));
        return false;
    }

    int size = decals->width;
    std::vector<unsigned char> level;
    resizeRgba(pixels.data(), width, height, size, size, level);
    Texture::tightUnpacking();
    glBindTexture(GL_TEXTURE_2D_ARRAY, decals->handle);
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    if (static_cast<size_t>(layer) < decalLayerWritten.size())
        decalLayerWritten[static_cast<size_t>(layer)] = true;

    // Before the array is finalized every layer brings its own chain, built here on the CPU: one
    // glGenerateMipmap over the whole array costs the driver about as much again as filling it.
    if (makeMips || !decals->valid) {
        // Only this layer's chain: glGenerateMipmap would rebuild every layer.
        int levels = mipLevelCount(size, size, true);
        std::vector<unsigned char> next;
        for (int i = 1; i < levels; i++) {
            halveRgba(level.data(), size, next);
            size = std::max(1, size / 2);
            level.swap(next);
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, i, 0, 0, layer, size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            level.data());
        }
    }
    return true;
}

bool TextureManager::addDecal(std::string const& requestedPath, int layer) {
    LogScope scope("TextureManager::addDecal");
    std::string path = contentPath(requestedPath);
    ImageFile image;
    image.open(path);
    image.readHeader();
    ImageFile::Bytes pixels = image.decode(4);
    if (!pixels) {
        error("Could not load image " + path);
        return false;
    }
    debug("Loading decal " + path + " Dimensions: " + std::to_string(image.width) + "/" + std::to_string(image.height));
    bool written = setDecalPixels({pixels.get(), size_t(image.width) * size_t(image.height) * 4}, image.width,
                                  image.height, layer, false);
    if (written)
        decalCount++;
    return written;
}

void TextureManager::finalizeDecals() {
    if (!decals || decals->valid)
        return;
    glBindTexture(GL_TEXTURE_2D_ARRAY, decals->handle);
    // The layers that got no image: new storage need not be zero, and after a rebuild their mip
    // levels still hold the old images.
    int levels = mipLevelCount(decals->width, decals->height, true);
    bool cleared = false;
    Texture::tightUnpacking();
    for (size_t layer = 0; layer < decalLayerWritten.size(); layer++) {
        if (decalLayerWritten[layer])
            continue;
        if (!cleared) {
            std::memset(scratch.data(), 0, static_cast<size_t>(decals->width) * decals->height * 4);
            cleared = true;
        }
        for (int level = 0, size = decals->width; level < levels; level++, size = std::max(1, size / 2))
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, level, 0, 0, static_cast<GLint>(layer), size, size, 1, GL_RGBA,
                            GL_UNSIGNED_BYTE, scratch.data());
    }
    decals->valid = true;
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    decals->bind(DecalArray);
    glActiveTexture(GL_TEXTURE0);
}

void TextureManager::cleanupDecals() {
    decalCount = 0;
    decals.reset();
}

} // namespace qvl::graphics
