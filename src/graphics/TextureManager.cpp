/*
 * Creates, shares and frees the program's textures. Lookups go by name, and a second request for a
 * known name returns the same object with one more reference; garbageCollect later destroys those
 * whose count has dropped to 0 or below. Array layers can also be assembled one channel at a time:
 * addComponent and addEmptyComponent fill or skip a channel in the shared scratch buffer, and
 * finishLayer uploads it once all channels are counted. Because there is one buffer, inProgress
 * holds the index of the texture using it, or -1.
 */
#include "graphics/TextureManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <GL/glew.h>

#include "core/ContentPath.h"
#include "core/Logger.h"
#include "graphics/GlFeatures.h"
#include "graphics/ImageFile.h"

namespace qvl::graphics {

namespace {

// Bytes: enough for a 2048 x 2048 layer with four channels before growScratch has to enlarge the
// buffer.
constexpr uint32_t initialScratchSize = 16777216;

} // namespace

TextureManager::TextureManager() : scratch(initialScratchSize), scratchSize(initialScratchSize) {}

// Destroying the textures calls glDeleteTextures, so the GL context must still be current here.
TextureManager::~TextureManager() {
    textures.clear();
    decals.reset();
    scratchSize = 0;
    scratch.clear();
    scratch.shrink_to_fit();
}

// A hit counts as a new holder, so the caller owes one markForCleanup for each successful call.
Texture* TextureManager::find(std::string const& name) {
    for (auto const& texture : textures) {
        if (texture->name == name) {
            texture->references++;
            return texture.get();
        }
    }
    return nullptr;
}

// Takes ownership and gives the caller the first reference. The returned pointer stays good when
// the vector grows, because only the unique_ptrs move, and it ends when garbageCollect erases the
// entry.
Texture* TextureManager::append(std::unique_ptr<Texture> texture) {
    texture->index = nextIndex++;
    texture->references++;
    textures.push_back(std::move(texture));
    return textures.back().get();
}

// Used for log messages; gives an empty string if no texture in the list has that index.
std::string TextureManager::nameOfIndex(int64_t index) const {
    for (auto const& texture : textures)
        if (static_cast<int64_t>(texture->index) == index)
            return texture->name;
    return {};
}

// Makes scratch large enough for one layer at one byte per channel and never makes it smaller. A
// 4096 x 4096 layer with 4 channels needs 67108864 bytes, so it outgrows the initial size if
// scratchLimit admits it. False means the layer must not be written or uploaded.
bool TextureManager::growScratch(Texture const* texture) {
    uint64_t needed = static_cast<uint64_t>(texture->width) * static_cast<uint64_t>(texture->height) *
                      static_cast<uint64_t>(texture->channels);
    // scratchSize is a 32-bit value, so a larger need could not be recorded even if the limit
    // allowed it.
    if (needed > scratchLimit || needed > UINT32_MAX)
        return false;
    if (needed > scratchSize) {
        // A failed allocation is reported as a refusal; the vector keeps its old contents and
        // scratchSize still matches it.
        try {
            scratch.resize(static_cast<size_t>(needed), 0);
        } catch (std::bad_alloc const&) {
            return false;
        }
        scratchSize = static_cast<uint32_t>(needed);
    }
    return true;
}

// Loads one image as a complete 2D texture, or returns the existing one for the same resolved
// path. In that case `mipmaps` has no effect, as the first request decided it. Failures return
// null, and nothing is added to the list.
Texture* TextureManager::createTexture(std::string const& requestedPath, bool mipmaps) {
    LogScope scope("TextureManager::createTexture (non-array)");
    std::string path = contentPath(requestedPath);
    if (!path.empty())
        if (Texture* known = find(path))
            return known;

    // Owned locally until append, so every early return below also frees the GL texture.
    auto texture = std::make_unique<Texture>();
    texture->name = path;
    texture->target = GL_TEXTURE_2D;
    texture->layers = 1;

    ImageFile image;
    if (!image.openForTexture(path))
        return nullptr;

    texture->hdr = image.isHdr();
    int channels = 0;
    ImageFile::Bytes bytes;
    ImageFile::Floats floats;
    // `channels` is filled in by the decoder, and the upload formats below are chosen from that
    // count.
    if (texture->hdr)
        floats = image.decodeFloat(0, &channels);
    else
        bytes = image.decode(0, &channels);
    if (!bytes && !floats) {
        error("Error processing image " + path);
        return nullptr;
    }
    texture->width = image.width;
    texture->height = image.height;
    texture->channels = channels;

    Texture::tightUnpacking();
    glBindTexture(GL_TEXTURE_2D, texture->handle);
    void const* pixels = texture->hdr ? static_cast<void const*>(floats.get()) : static_cast<void const*>(bytes.get());
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(getTextureFormatEnum(channels, texture->hdr)), texture->width,
                 texture->height, 0, getPixelFormatEnum(channels), texture->hdr ? GL_FLOAT : GL_UNSIGNED_BYTE, pixels);
    // glTexImage2D has copied the pixels by the time it returns, so the decoded image can go
    // before mipmaps are built.
    bytes.reset();
    floats.reset();
    if (mipmaps) {
        texture->mipmaps = true;
        glGenerateMipmap(GL_TEXTURE_2D);
        // Must follow the assignment of mipmaps, which it tests, and run while the texture is
        // still bound.
        applyAnisotropy(texture.get());
    }
    texture->valid = true;
    glBindTexture(GL_TEXTURE_2D, 0);
    return append(std::move(texture));
}

// Creates an array with a name and a layer count but no size or storage. Those come with the first
// addLayer or addComponent, or from sizeFromFile, and the texture stays invalid until its layers
// are complete.
Texture* TextureManager::createTexture(unsigned int layers, std::string const& name, bool mipmaps) {
    LogScope scope("TextureManager::CreateTexture (array?)");
    if (name.empty()) {
        error("Name your textures!");
        return nullptr;
    }
    // A known name wins over the arguments: the existing texture is returned even if its layer
    // count differs.
    if (Texture* known = find(name))
        return known;

    auto texture = std::make_unique<Texture>();
    texture->target = GL_TEXTURE_2D_ARRAY;
    texture->layers = layers;
    texture->name = name;
    texture->mipmaps = mipmaps;
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture->handle);
    applyAnisotropy(texture.get());
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    return append(std::move(texture));
}

// Allocates storage with undefined contents, without mipmaps and with 8 bits per channel, since
// mipmaps and hdr keep their defaults. The texture is not yet valid; addToFramebuffer or finished
// layers make it so. An empty name skips the lookup, so each such call makes a new texture.
Texture* TextureManager::createBlankTexture(unsigned int width, unsigned int height, unsigned int channels,
                                            unsigned int layers, std::string const& name) {
    if (!name.empty())
        if (Texture* known = find(name))
            return known;
    auto texture = std::make_unique<Texture>();
    texture->layers = layers;
    texture->target = layers == 1 ? GL_TEXTURE_2D : GL_TEXTURE_2D_ARRAY;
    texture->width = static_cast<int32_t>(width);
    texture->height = static_cast<int32_t>(height);
    texture->channels = static_cast<int32_t>(channels);
    texture->name = name;
    allocateTexture(texture.get());
    return append(std::move(texture));
}

namespace {

// Storage of `levels` levels for the bound texture: immutable where the context has it, else
// (OpenGL 3.3) each level defined on its own with the level range set to match.
void defineStorage(Texture const& texture, int levels, GLenum sizedFormat, GLenum pixelFormat, GLenum type) {
    GLsizei layers = static_cast<GLsizei>(texture.layers);
    // Immutable storage can be defined only once per texture, so a texture must not be sent
    // through here a second time.
    if (GlFeatures::textureStorage()) {
        if (texture.target == GL_TEXTURE_2D)
            glTexStorage2D(GL_TEXTURE_2D, levels, sizedFormat, texture.width, texture.height);
        else
            glTexStorage3D(texture.target, levels, sizedFormat, texture.width, texture.height, layers);
        return;
    }
    for (int level = 0; level < levels; level++) {
        // Halves each side per level but stops at 1, as GL requires: level 3 of 1024 x 4 is 128 x
        // 1, where the plain shift would give 0. The number of layers stays the same at every
        // level.
        GLsizei width = std::max(1, texture.width >> level), height = std::max(1, texture.height >> level);
        if (texture.target == GL_TEXTURE_2D)
            glTexImage2D(GL_TEXTURE_2D, level, GLint(sizedFormat), width, height, 0, pixelFormat, type, nullptr);
        else
            glTexImage3D(texture.target, level, GLint(sizedFormat), width, height, layers, 0, pixelFormat, type,
                         nullptr);
    }
    glTexParameteri(texture.target, GL_TEXTURE_BASE_LEVEL, 0);
    // GL would otherwise expect a chain down to 1 x 1 and treat the texture as incomplete under a
    // mipmap filter. Ten levels give a maximum level of 9.
    glTexParameteri(texture.target, GL_TEXTURE_MAX_LEVEL, levels - 1);
}

} // namespace

// Makes a 32-bit float depth target with one level. It calls defineStorage directly because
// allocateTexture picks among colour formats only.
Texture* TextureManager::createBlankShadow32(unsigned int width, unsigned int height, unsigned int layers,
                                             std::string const& name) {
    if (!name.empty())
        if (Texture* known = find(name))
            return known;
    auto texture = std::make_unique<Texture>();
    texture->layers = layers;
    texture->target = layers == 1 ? GL_TEXTURE_2D : GL_TEXTURE_2D_ARRAY;
    texture->width = static_cast<int32_t>(width);
    texture->height = static_cast<int32_t>(height);
    texture->channels = 1;
    texture->name = name;
    glBindTexture(texture->target, texture->handle);
    defineStorage(*texture, 1, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT);
    return append(std::move(texture));
}

// Defines storage from the texture's current fields, so channels, width, height, mipmaps and hdr
// must be set first. An unsupported channel count leaves it without storage. The texture remains
// bound on return.
void TextureManager::allocateTexture(Texture* texture) {
    glBindTexture(texture->target, texture->handle);
    GLenum format = getSizedFormatEnum(texture->channels, texture->hdr);
    if (format == 0)
        return;
    int levels = mipLevelCount(texture->width, texture->height, texture->mipmaps);
    defineStorage(*texture, levels, format, getPixelFormatEnum(texture->channels),
                  texture->hdr ? GL_FLOAT : GL_UNSIGNED_BYTE);
}

// Fixes a texture's size and channel count from an image's header, without decoding its pixels.
// Afterwards channels is no longer 0, so even the first component may be an empty one, and
// addComponent finds the size set and does not allocate again.
bool TextureManager::sizeFromFile(Texture* texture, std::string const& requestedPath, int channels) {
    LogScope scope("TextureManager::sizeFromFile");
    if (!texture) {
        error("No texture specified");
        return false;
    }
    // Anything already added has fixed the format, and the storage may exist already.
    if (texture->channels != 0 || texture->componentsAdded != 0 || texture->layersAdded != 0) {
        error("Can only take the size of " + texture->name + " before anything is added to it");
        return false;
    }
    if (channels < 1 || channels > 4) {
        error("A texture can't have " + std::to_string(channels) + " channels");
        return false;
    }
    ImageFile image;
    image.open(contentPath(requestedPath));
    image.readHeader();
    if (image.width < 1 || image.height < 1 || image.channels < 1) {
        error("Could not load texture " + requestedPath);
        return false;
    }
    if (!image.withinLimits()) {
        error("Texture " + requestedPath + " is too large: " + image.sizeText());
        return false;
    }
    texture->channels = channels;
    texture->width = image.width;
    texture->height = image.height;
    allocateTexture(texture);
    // Checked here so that a texture too large to assemble is refused before its components are
    // decoded.
    if (!growScratch(texture)) {
        error("Texture " + texture->name + " is too large to assemble: " + image.sizeText());
        return false;
    }
    return true;
}

// Puts the first channel of an image into the next free channel of the layer being assembled. The
// first call for a texture must name its channel count; later calls ignore that argument. The
// texture's size comes from its first image unless it was set before, and every other image has to
// match it.
void TextureManager::addComponent(Texture* texture, std::string const& requestedPath, int channels) {
    LogScope scope("TextureManager::addComponent");
    std::string path = contentPath(requestedPath);
    if (!texture) {
        error("No texture specified");
        return;
    }
    if (texture->channels == 0) {
        if (channels < 1 || channels > 4) {
            error("This is the first addition to texture " + texture->name + " please set desired number of channels");
            return;
        }
        texture->channels = channels;
    }
    if (texture->hdr) {
        error("This function does not work on HDR textures Name: " + texture->name + " File: " + path);
        return;
    }
    if (texture->valid) {
        error("This is already a complete texture! Name: " + texture->name + " File: " + path);
        return;
    }
    // Two textures writing to scratch in turn would mix their channels, so a second one is refused
    // until the first finishes its layer or lets go.
    if (inProgress != -1 && static_cast<uint64_t>(inProgress) != texture->index) {
        error("A different texture is currently being created " + nameOfIndex(inProgress));
        return;
    }
    // Claims scratch for this texture. The failures below reset it to -1, as other textures would
    // otherwise stay blocked.
    inProgress = static_cast<int32_t>(texture->index);

    ImageFile image;
    image.open(path);
    image.readHeader();
    debug("Loading texture " + path + " Dimensions: " + std::to_string(image.width) + "/" +
          std::to_string(image.height) + "/" + std::to_string(image.channels));
    if (!image.withinLimits()) {
        // An unreadable header is a decoding failure as well; a huge one is refused unread.
        if (image.width >= 1 && image.height >= 1)
            error("Texture " + path + " is too large: " + image.sizeText());
        else
            error("Error processing image " + path);
        inProgress = -1;
        return;
    }
    // A width of 0 means that no storage exists yet, so it is defined once, by the first image.
    if (texture->width == 0) {
        texture->width = image.width;
        texture->height = image.height;
        allocateTexture(texture);
    } else if (image.width != texture->width || image.height != texture->height) {
        error("Image " + path + " did not have same dimensions as rest of " + texture->name);
        inProgress = -1;
        return;
    }
    // Also when an earlier whole-image layer sized the texture: the layer must fit the buffer.
    if (!growScratch(texture)) {
        error("Texture " + texture->name + " is too large to assemble: " + image.sizeText());
        inProgress = -1;
        return;
    }

    int fileChannels = 0;
    ImageFile::Bytes pixels = image.decode(0, &fileChannels);
    if (!pixels) {
        error("Error processing image " + path);
        inProgress = -1;
        return;
    }
    size_t count = static_cast<size_t>(texture->width) * static_cast<size_t>(texture->height);
    size_t stride = static_cast<size_t>(texture->channels);
    // Channels are interleaved: with 4 channels and 2 components already added, this one fills
    // bytes 2, 6, 10 and so on.
    unsigned char* out = scratch.data() + texture->componentsAdded;
    unsigned char const* in = pixels.get();
    // The input steps by the file's own channel count, so only its first channel is read: bytes 0,
    // 3, 6 of an RGB file.
    for (size_t i = 0; i < count; i++, out += stride, in += fileChannels)
        *out = *in;
    pixels.reset();
    finishLayer(texture);
}

// Advances to the next channel without writing to scratch. It can also complete a layer, as
// finishLayer does the counting for both kinds of component.
void TextureManager::addEmptyComponent(Texture* texture) {
    LogScope scope("TextureManager::addEmptyComponent");
    if (!texture) {
        error("No texture specified");
        return;
    }
    // With no channel count there is no telling when a layer is full.
    if (texture->channels == 0) {
        error("Empty component cannot be the first component of the first layer of a texture (array)");
        return;
    }
    if (texture->hdr) {
        error("This function does not work on HDR textures Name: " + texture->name);
        return;
    }
    if (texture->valid) {
        error("This is already a complete texture! Name: " + texture->name);
        return;
    }
    finishLayer(texture);
}

// Counts one component and, when it was the layer's last, uploads scratch and moves on to the next
// layer. With 4 channels the first three calls only count and the fourth uploads.
void TextureManager::finishLayer(Texture* texture) {
    texture->componentsAdded++;
    if (texture->componentsAdded < static_cast<uint32_t>(texture->channels))
        return;
    // A layer of a texture that was never sized has nothing to upload.
    if (texture->width > 0 && texture->height > 0 && texture->layersAdded < std::max(texture->layers, 1u) &&
        growScratch(texture)) {
        Texture::tightUnpacking();
        glBindTexture(texture->target, texture->handle);
        GLenum format = getPixelFormatEnum(texture->channels);
        if (texture->target == GL_TEXTURE_2D_ARRAY)
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(texture->layersAdded), texture->width,
                            texture->height, 1, format, GL_UNSIGNED_BYTE, scratch.data());
        else
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture->width, texture->height, format, GL_UNSIGNED_BYTE,
                            scratch.data());
    }
    // Frees scratch for other textures and restarts at channel 0. The layer is counted even when
    // its upload was skipped.
    inProgress = -1;
    texture->componentsAdded = 0;
    texture->layersAdded++;
    if (texture->layersAdded >= texture->layers) {
        if (texture->mipmaps)
            glGenerateMipmap(texture->target);
        texture->valid = true;
    }
    glBindTexture(texture->target, 0);
}

// Lets a caller give up a layer it cannot finish. It does nothing if another texture holds
// scratch, and it leaves this texture's own counts as they are.
void TextureManager::abandonLayer(Texture const* texture) {
    if (texture && inProgress != -1 && static_cast<uint64_t>(inProgress) == texture->index)
        inProgress = -1;
}

// Tells whether an image has one colour throughout, so that a caller can use the colour instead of
// a texture. `colour` is written only when the result is true, in the range 0 to 1, and nothing is
// uploaded.
bool TextureManager::flatColor(std::string const& path, bool flatten, glm::vec4& colour) const {
    ImageFile image;
    image.open(contentPath(path));
    image.readHeader();
    ImageFile::Bytes pixels = image.decode(4);
    if (!pixels)
        return false;
    unsigned char const* data = pixels.get();
    size_t bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
    // Compares each RGBA pixel with the first one and stops at the first difference. A 1 x 1 image
    // has nothing to compare and counts as flat.
    for (size_t i = 4; i < bytes; i += 4)
        if (std::memcmp(data, data + i, 4) != 0)
            return false;
    colour = glm::vec4(data[0], data[1], data[2], data[3]) / 255.0f;
    if (flatten) {
        float a = colour.a;
        // Same blend onto white as in Texture::addLayer, in floats: 0.2 with alpha 0.5 becomes 0.1
        // + 0.5 = 0.6.
        for (int c = 0; c < 3; c++)
            colour[c] = colour[c] * a + (1.0f - a);
        colour.a = 1.0f;
    }
    return true;
}

// Sets the parameter on whatever is bound to the texture's target, so the caller must have bound
// this texture.
void TextureManager::applyAnisotropy(Texture const* texture) const {
    if (texture && texture->mipmaps && anisotropy > 1.0f)
        glTexParameterf(texture->target, GL_TEXTURE_MAX_ANISOTROPY, anisotropy);
}

// Sets the anisotropy for existing mipmapped textures and stores it for those created later.
// Levels 0 to 4 ask for 1, 2, 4, 8 and 16, higher levels for 16 and negative ones for 1, all
// capped at what the driver offers.
void TextureManager::setTextureFiltering(int level) {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    float maximum = 1.0f;
    // Anisotropic filtering is core from OpenGL 4.6 and an extension before that. Without either
    // the maximum stays 1, and the query, which would be a GL error, is not made.
    if (major > 4 || (major == 4 && minor > 5) || GLEW_ARB_texture_filter_anisotropic ||
        GLEW_EXT_texture_filter_anisotropic) {
        GLfloat driverMaximum = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &driverMaximum);
        maximum = std::max(1.0f, driverMaximum);
    }
    float wanted;
    if (level < 0)
        wanted = 1.0f;
    else if (level > 4)
        wanted = std::min(maximum, 16.0f);
    else
        wanted = std::min(maximum, static_cast<float>(1 << level));
    // Spares rebinding every texture when the setting has not changed.
    if (wanted == anisotropy)
        return;
    anisotropy = wanted;

    // The loop binds and then unbinds on the active unit, so it is pinned to unit 0 and the other
    // units keep their textures.
    glActiveTexture(GL_TEXTURE0);
    auto apply = [this](Texture const* texture) {
        if (!texture->mipmaps)
            return;
        glBindTexture(texture->target, texture->handle);
        glTexParameterf(texture->target, GL_TEXTURE_MAX_ANISOTROPY, anisotropy);
        glBindTexture(texture->target, 0);
    };
    for (auto const& texture : textures)
        apply(texture.get());
    // The decal texture is held outside the list, so the loop above does not reach it.
    if (decals)
        apply(decals.get());
}

// Destroys each listed texture without holders, which also deletes its GL name, so pointers to it
// must no longer be used. The rest keep their order. Textures are freed only here or with the
// manager, which lets a name be requested again before collection and reuse the loaded texture.
void TextureManager::garbageCollect() {
    auto unused = [this](std::unique_ptr<Texture> const& texture) {
        if (texture->references > 0)
            return false;
        // A layer left half built by a texture that is going away must not block every other.
        if (inProgress != -1 && static_cast<uint64_t>(inProgress) == texture->index)
            inProgress = -1;
        return true;
    };
    textures.erase(std::remove_if(textures.begin(), textures.end(), unused), textures.end());
}

} // namespace qvl::graphics
