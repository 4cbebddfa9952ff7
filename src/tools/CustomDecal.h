#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::tools {

// The names under which players' own face and shirt images travel: "custom:" and the image id,
// and the reading and packing of the player's own images for their upload.
class CustomDecal {
public:
    // The two images a player may send of their own, always handled face first.
    enum Slot : uint8_t { face = 0, shirt = 1 };
    // The larger side of an uploaded image.
    static constexpr uint32_t maxSide = 128;
    // The largest packed image taken from a peer: a 128 x 128 image that zlib could not shrink
    // (65,536 bytes) with room for zlib's own framing.
    static constexpr size_t maxPackedBytes = 66560;

    // Reads an image file as RGBA; one whose larger side exceeds maxSide is scaled down by
    // maxSide / larger side (each side rounded and kept within 1 to maxSide) and resampled.
    // False with a reason: "it has no pixels", "it isn't an image this game can read" or the
    // decoder's own reason.
    static bool loadImage(std::string const& path, uint32_t& width, uint32_t& height,
                          std::vector<unsigned char>& pixels, std::string& errorText);
    // zlib at level 9; false when zlib fails.
    static bool compress(std::vector<unsigned char> const& pixels, std::vector<unsigned char>& out);
    // The folder of a slot's image files: "Custom/faces/" or "Custom/shirts/".
    static std::string folder(Slot slot);
    // The file names (without folder) of the slot's folder's regular files ending, in any case,
    // in ".png", ".jpg" or ".jpeg", sorted by their lower-cased form; empty without the folder.
    static std::vector<std::string> listImages(Slot slot);
    static std::string makeName(uint32_t id);
    // True only for "custom:" followed by 1 to 10 decimal digits whose value fits in 32 bits
    // (leading zeros allowed); `id` is left alone otherwise.
    static bool parseName(std::string const& name, uint32_t& id);
    // Unpacks an image of width x height RGBA pixels from zlib data. False with `pixels` as it was
    // when a side is not 1 to maxSide or the data is empty or longer than maxPackedBytes; false
    // with `pixels` emptied when the data does not unpack to exactly width x height x 4 bytes.
    // The output never grows past the image's own size.
    static bool decompress(unsigned char const* data, size_t length, uint32_t width, uint32_t height,
                           std::vector<unsigned char>& pixels);
    // decompress's answer without keeping the pixels: the server's check of an upload, which
    // unpacks into a buffer kept for the thread.
    static bool unpacks(unsigned char const* data, size_t length, uint32_t width, uint32_t height);
};

} // namespace qvl::tools
