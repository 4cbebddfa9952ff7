#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qvl::graphics {

// One image file read into memory and decoded with stb_image. Images come from servers and
// players, so the header is read first and its sizes are checked against the caps below before
// anything is decoded; the header and the pixels come from the same bytes, so the file cannot
// change in between.
class ImageFile {
public:
    // Caps on what is decoded: a side of 16384 pixels and 32 Mi pixels in all (128 MiB as 8-bit
    // RGBA, 512 MiB as float RGBA). Files above 256 MiB are not read at all.
    static constexpr int maxSide = 16384;
    static constexpr long long maxPixels = 1LL << 25;
    static constexpr std::size_t maxFileBytes = std::size_t(256) << 20;

    struct Free {
        void operator()(void* pixels) const;
    };
    using Bytes = std::unique_ptr<unsigned char, Free>;
    using Floats = std::unique_ptr<float, Free>;

    // Reads the file. False when it cannot be opened or read, is empty or is above maxFileBytes.
    bool open(std::string const& path);

    // Reads the header of the bytes read by open. False when stb_image does not know the format
    // or the header is unreadable; width, height and channels are then 0.
    bool readHeader();

    // True when the header's sizes are within the caps (call after readHeader).
    bool withinLimits() const;
    // "W x H" of the header, for messages.
    std::string sizeText() const;

    // Opens and reads the header of an image for a texture, logging why it can't be one:
    // unreadable, more than 4 channels, or beyond the caps. True when it can be decoded.
    bool openForTexture(std::string const& path);

    // Decodes to 8-bit channels: `wanted` 1 to 4 converts, 0 keeps the file's count;
    // `decodedChannels` receives the channel count of the pixels handed back. Null when the data
    // cannot be decoded, the header was not read or is beyond the caps, or the decoded size
    // differs from the header.
    Bytes decode(int wanted, int* decodedChannels = nullptr);
    // The same, decoding to floats (for Radiance HDR images).
    Floats decodeFloat(int wanted, int* decodedChannels = nullptr);

    bool isHdr() const { return hdr; }
    int width = 0;
    int height = 0;
    int channels = 0; // of the file, as the header gives it

private:
    std::vector<unsigned char> data;
    bool headerRead = false;
    bool hdr = false;
};

} // namespace qvl::graphics
