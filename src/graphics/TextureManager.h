#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "graphics/Texture.h"

namespace qvl::graphics {

// The client's only creator and owner of OpenGL textures. Textures are shared by name and
// reference-counted by hand: every create or lookup hands out one more reference, holders give
// it back with Texture::markForCleanup, and only garbageCollect frees textures left with none.
// It also owns the decal array texture. Every file path goes through contentPath first.
// Main thread only, with the render context current; held through a shared pointer.
class TextureManager {
public:
    TextureManager();
    ~TextureManager();
    TextureManager(TextureManager const&) = delete;
    TextureManager& operator=(TextureManager const&) = delete;

    // A valid 2D texture of the image file (looked up by its normalized path, so a file is
    // loaded once), or null when it cannot be read or decoded (logged).
    Texture* createTexture(std::string const& path, bool mipmaps);
    // An empty array texture to fill with Texture::addLayer or addComponent, or the texture
    // already known by `name` whatever its shape; null for an empty name.
    Texture* createTexture(unsigned int layers, std::string const& name, bool mipmaps);
    // Allocated render-target textures (2D for one layer, else an array); valid once attached
    // to a framebuffer. A non-empty name is looked up first.
    Texture* createBlankTexture(unsigned int width, unsigned int height, unsigned int channels, unsigned int layers,
                                std::string const& name);
    Texture* createBlankShadow32(unsigned int width, unsigned int height, unsigned int layers, std::string const& name);

    // Sizes and allocates an empty texture from an image's header before any component is
    // added. False (logged) when something was added already or the file is unreadable.
    bool sizeFromFile(Texture* texture, std::string const& path, int channels);
    // Writes the first channel of the image into the next channel of the layer being built.
    // `channels` (1 to 4) is needed on the first call only. Failures are logged.
    void addComponent(Texture* texture, std::string const& path, int channels);
    // Skips one channel of the layer being built.
    void addEmptyComponent(Texture* texture);
    // Counts one component and uploads the layer once all its channels are there.
    void finishLayer(Texture* texture);
    // Immutable storage of the texture's size, format and level count; leaves it bound.
    void allocateTexture(Texture* texture);
    // Stops building the layer in progress of `texture`, so another texture may build one.
    void abandonLayer(Texture const* texture);

    // True when every pixel of the image is the same colour, which goes into `colour` (composited
    // onto white and made opaque with `flatten`). False leaves `colour` alone.
    bool flatColor(std::string const& path, bool flatten, glm::vec4& colour) const;
    // Applies the anisotropic level to the bound texture when it has mipmaps.
    void applyAnisotropy(Texture const* texture) const;
    // Level 0 to 4 asks for 1x to 16x anisotropic filtering, limited by the driver; applied to
    // every mipmapped texture when it changes.
    void setTextureFiltering(int level);
    // Frees every texture with no references left.
    void garbageCollect();

    // The decal array: square RGBA layers that shaders pick by layer number.
    // (Re)creates it with layer 0 cleared; refused (logged) for sizes it cannot hold.
    void allocateForDecals(unsigned int size, unsigned int count);
    // Fits the RGBA image in `pixels` (rows of `width` pixels) to the layer size and writes it;
    // with `makeMips` also builds this layer's own mip levels. False when there is no array, the
    // layer is out of range, the image is empty, or `pixels` holds fewer than width x height x 4
    // bytes (logged).
    bool setDecalPixels(std::span<unsigned char const> pixels, int width, int height, int layer, bool makeMips);
    // Loads an image file into a layer; false (logged) when it cannot be decoded.
    bool addDecal(std::string const& path, int layer);
    // Clears every level of the layers that got no pixels since allocateForDecals (the written
    // ones brought their mip chains) and binds the array to the DecalArray unit.
    void finalizeDecals();
    void cleanupDecals();

    // Layers built from components are assembled here, `channels` bytes per pixel.
    std::vector<unsigned char> scratch;
    uint32_t scratchSize = 0;
    // The most the scratch buffer may grow to; a layer needing more is refused (logged).
    uint64_t scratchLimit = UINT32_MAX;
    // `index` of the texture whose layer addComponent is building; -1 when none.
    int32_t inProgress = -1;
    std::vector<std::unique_ptr<Texture>> textures;
    std::unique_ptr<Texture> decals;
    int32_t decalCount = 0;
    // Which layers of the array got pixels (with their mip chain) since it was allocated.
    std::vector<bool> decalLayerWritten;
    float anisotropy = 1.0f;

private:
    Texture* find(std::string const& name);
    Texture* append(std::unique_ptr<Texture> texture);
    // False when the texture's layer would need more than scratchLimit bytes or the memory
    // cannot be had; the buffer is then unchanged.
    bool growScratch(Texture const* texture);
    std::string nameOfIndex(int64_t index) const;

    // Texture indices are never reused, so a texture made after a collection cannot pass for
    // the one whose layer is being built.
    uint64_t nextIndex = 0;
};

} // namespace qvl::graphics
