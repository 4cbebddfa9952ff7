/*
 * Loads an image in stages, so that its size can be judged before any pixels are decoded. The
 * file's bytes are read into memory, the header is parsed from them, and the decoders run only
 * once a header has been read and its dimensions pass the limits. The order is therefore open,
 * readHeader, then decode or decodeFloat.
 */
#include "graphics/ImageFile.h"

#include <stb_image.h>

#include "core/FileFunctions.h"
#include "core/Logger.h"

namespace qvl::graphics {

// Pixels come from stb_image's allocator, so they must go back through its own free function.
void ImageFile::Free::operator()(void* pixels) const { stbi_image_free(pixels); }

bool ImageFile::open(std::string const& path) {
    // Forgets the previous image first; decoding is refused until readHeader succeeds on the new
    // bytes.
    data.clear();
    headerRead = false;
    width = height = channels = 0;
    // Only regular files: an image path from a server or a material may name a pipe.
    return readRegularFile(path, maxFileBytes, data) && !data.empty();
}

bool ImageFile::readHeader() {
    width = height = channels = 0;
    headerRead = false;
    if (data.empty())
        return false;
    int w = 0, h = 0, c = 0;
    int length = static_cast<int>(data.size());
    if (!stbi_info_from_memory(data.data(), length, &w, &h, &c))
        return false;
    width = w;
    height = h;
    channels = c;
    hdr = stbi_is_hdr_from_memory(data.data(), length) != 0;
    headerRead = true;
    return true;
}

bool ImageFile::withinLimits() const {
    if (!headerRead || width < 1 || height < 1)
        return false;
    if (width > maxSide || height > maxSide)
        return false;
    // Multiplied in 64 bits, since 65536 x 65536 would overflow a 32-bit int.
    return static_cast<long long>(width) * height <= maxPixels;
}

std::string ImageFile::sizeText() const { return std::to_string(width) + " x " + std::to_string(height); }

bool ImageFile::openForTexture(std::string const& path) {
    // Neither result is checked: readHeader leaves the dimensions at zero when it fails, and the
    // test below catches that.
    open(path);
    readHeader();
    debug("Loading texture " + path + " Dimensions: " + std::to_string(width) + "/" + std::to_string(height) + "/" +
          std::to_string(channels));
    if (width < 1 || height < 1 || channels < 1) {
        error("Could not load texture " + path);
        return false;
    }
    if (channels > 4) {
        error("Cannot load textures with more than 4 color channels, file: " + path);
        return false;
    }
    if (!withinLimits()) {
        error("Texture " + path + " is too large: " + sizeText());
        return false;
    }
    return true;
}

ImageFile::Bytes ImageFile::decode(int wanted, int* decodedChannels) {
    if (!withinLimits() || wanted < 0 || wanted > 4)
        return nullptr;
    int w = 0, h = 0, c = 0;
    Bytes pixels(stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &c, wanted));
    // The limits were checked on the header's size, so pixels of another size are dropped.
    if (pixels && (w != width || h != height || c < 1 || c > 4))
        pixels.reset();
    // c is the file's own channel count even when a conversion was asked for: a 3-channel file
    // reports 4 for wanted 4, but 3 for wanted 0.
    if (decodedChannels)
        *decodedChannels = wanted ? wanted : c;
    return pixels;
}

// Follows the same checks as decode; stb_image converts 8-bit sources to floats through its gamma
// setting.
ImageFile::Floats ImageFile::decodeFloat(int wanted, int* decodedChannels) {
    if (!withinLimits() || wanted < 0 || wanted > 4)
        return nullptr;
    int w = 0, h = 0, c = 0;
    Floats pixels(stbi_loadf_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &c, wanted));
    if (pixels && (w != width || h != height || c < 1 || c > 4))
        pixels.reset();
    if (decodedChannels)
        *decodedChannels = wanted ? wanted : c;
    return pixels;
}

} // namespace qvl::graphics
