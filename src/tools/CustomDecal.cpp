/*
 * Prepares players' own face and shirt pictures for use and for sending. Files are listed by slot,
 * then loadImage decodes one to four bytes per pixel and shrinks it until its longer side fits
 * maxSide. compress packs those pixels into a zlib stream; decompress unpacks such a stream for
 * use, while unpacks only tells whether it would unpack. Both go through one checked path that
 * demands exactly width * height * 4 bytes. Packed images are known by names made of a fixed
 * prefix and a decimal id.
 */
#include "tools/CustomDecal.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <stb_image.h>
#include <zlib.h>

#include "core/StringFunctions.h"
#include "graphics/ImageFile.h"

namespace qvl::tools {

namespace {
constexpr std::string_view prefix = "custom:";

// Cheap limits tested before zlib runs. They also bound the output size, which the fixed scratch
// buffer and zlib's narrower length fields depend on.
bool couldBeImage(unsigned char const* data, size_t length, uint32_t width, uint32_t height) {
    return width != 0 && height != 0 && width <= CustomDecal::maxSide && height <= CustomDecal::maxSide && data &&
           length != 0 && length <= CustomDecal::maxPackedBytes;
}

// One zlib stream for each thread that unpacks images, reset for every image, with room for the
// largest image and one byte more: checking an upload then allocates nothing, neither zlib's
// state nor an output buffer.
struct ReusedInflate {
    ReusedInflate() : scratch(size_t(CustomDecal::maxSide) * CustomDecal::maxSide * 4 + 1) {
        ready = inflateInit(&stream) == Z_OK;
    }
    ~ReusedInflate() {
        if (ready)
            inflateEnd(&stream);
    }
    // zlib's internal state points back to its z_stream, and the destructor frees that state, so a
    // copy would break both the stream and its ownership.
    ReusedInflate(ReusedInflate const&) = delete;
    ReusedInflate& operator=(ReusedInflate const&) = delete;

    static ReusedInflate& forThisThread() {
        thread_local ReusedInflate one;
        return one;
    }

    // True when the data is one whole zlib stream (trailing bytes ignored) that unpacks to
    // exactly `imageBytes` bytes; `out` has room for one byte more, so a longer stream stops
    // there and fails.
    bool unpacksExactly(unsigned char const* data, size_t length, unsigned char* out, size_t imageBytes) {
        // If zlib could not be set up in the constructor, each later call tries again.
        if (!ready && !(ready = inflateInit(&stream) == Z_OK))
            return false;
        // Clears what the previous image left, including total_out, which the final comparison
        // needs to start at 0, and keeps the allocated state.
        if (inflateReset(&stream) != Z_OK)
            return false;
        stream.next_in = const_cast<unsigned char*>(data);
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = out;
        // A 2 by 2 image needs 16 bytes and gets room for 17. A stream of 17 ends normally but has
        // the wrong total, one of 20 runs out of room before its end, and one of 10 ends too
        // early; all three fail.
        stream.avail_out = static_cast<uInt>(imageBytes + 1);
        // Z_FINISH with all the output room at once: zlib keeps no sliding window then.
        return inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == imageBytes;
    }

    z_stream stream{};
    bool ready = false;
    std::vector<unsigned char> scratch;
};

// Averages the source pixels that each target pixel covers (the target is never larger).
std::vector<unsigned char> shrink(unsigned char const* source, uint32_t sourceWidth, uint32_t sourceHeight,
                                  uint32_t width, uint32_t height) {
    std::vector<unsigned char> out(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        // Neighbouring targets share their borders, so no source row is missed or counted twice: 5
        // rows shrunk to 2 give rows 0-1 and 2-4. The product is taken in 64 bits so that it
        // cannot overflow.
        uint32_t y0 = uint32_t(uint64_t(y) * sourceHeight / height);
        // At least one row is covered, which keeps the pixel count below from being zero.
        uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * sourceHeight / height));
        for (uint32_t x = 0; x < width; x++) {
            uint32_t x0 = uint32_t(uint64_t(x) * sourceWidth / width);
            uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * sourceWidth / width));
            uint64_t sums[4] = {0, 0, 0, 0};
            for (uint32_t sy = y0; sy < y1; sy++)
                for (uint32_t sx = x0; sx < x1; sx++)
                    for (int channel = 0; channel < 4; channel++)
                        sums[channel] += source[(size_t(sy) * sourceWidth + sx) * 4 + channel];
            uint64_t count = uint64_t(y1 - y0) * (x1 - x0);
            // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4
            // = 2, where plain division gives 1.
            for (int channel = 0; channel < 4; channel++)
                out[(size_t(y) * width + x) * 4 + channel] =
                    static_cast<unsigned char>((sums[channel] + count / 2) / count);
        }
    }
    return out;
}

} // namespace

std::string CustomDecal::folder(Slot slot) { return slot == face ? "Custom/faces/" : "Custom/shirts/"; }

std::vector<std::string> CustomDecal::listImages(Slot slot) {
    namespace fs = std::filesystem;
    // Sorting these pairs orders names without regard to case, and names that differ only in case
    // by their exact spelling, so the list doesn't depend on the order the directory yields.
    std::vector<std::pair<std::string, std::string>> found; // lower-cased, as named
    std::error_code failure;
    fs::directory_iterator entries(folder(slot), failure);
    // A folder that is missing or can't be opened counts as one without images.
    if (failure)
        return {};
    for (auto const& entry : entries) {
        std::error_code statFailure;
        if (!entry.is_regular_file(statFailure)) // follows links
            continue;
        std::string name = entry.path().filename().string();
        std::string lower = lowercase(name);
        std::string extension = lowercase(entry.path().extension().string());
        if (extension == ".png" || extension == ".jpg" || extension == ".jpeg")
            found.emplace_back(std::move(lower), std::move(name));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& [lower, name] : found)
        names.push_back(std::move(name));
    return names;
}

std::string CustomDecal::makeName(uint32_t id) { return std::string(prefix) + std::to_string(id); }

// Accepts the prefix followed by 1 to 10 decimal digits and leaves id untouched on failure.
// Leading zeros pass, so "custom:007" gives 7 although makeName would write "custom:7".
bool CustomDecal::parseName(std::string const& name, uint32_t& id) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    uint64_t value = 0;
    for (size_t index = prefix.size(); index < name.size(); index++) {
        char digit = name[index];
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    // Ten digits can exceed 32 bits but not the 64-bit sum: 4294967295 is accepted and 4294967296
    // refused.
    if (value > UINT32_MAX)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

bool CustomDecal::loadImage(std::string const& path, uint32_t& width, uint32_t& height,
                            std::vector<unsigned char>& pixels, std::string& errorText) {
    // Cleared first, so each failure below leaves no pixels and a size of 0 by 0, with the reason
    // in errorText.
    pixels.clear();
    width = height = 0;
    graphics::ImageFile file;
    // The file and its header are read before anything is decoded, within the decoder's caps.
    if (!file.open(path) || !file.readHeader() || file.channels < 1 || file.channels > 4) {
        errorText = "it isn't an image this game can read";
        return false;
    }
    if (file.width < 1 || file.height < 1) {
        errorText = "it has no pixels";
        return false;
    }
    if (!file.withinLimits()) {
        errorText = "it isn't an image this game can read";
        return false;
    }
    graphics::ImageFile::Bytes decoded = file.decode(4);
    if (!decoded) {
        char const* reason = stbi_failure_reason();
        errorText = reason ? reason : "it isn't an image this game can read";
        return false;
    }
    uint32_t sourceWidth = uint32_t(file.width), sourceHeight = uint32_t(file.height);
    uint32_t larger = std::max(sourceWidth, sourceHeight);
    if (larger <= maxSide) {
        width = sourceWidth;
        height = sourceHeight;
        pixels.assign(decoded.get(), decoded.get() + size_t(width) * height * 4);
        return true;
    }
    // One factor for both sides keeps the proportions. When the longer side is four times maxSide,
    // a short side of 10 becomes 2.5, rounded to 3, and a short side of 1 would round to 0 but is
    // held at 1.
    double factor = double(maxSide) / larger;
    auto side = [&](uint32_t length) {
        return uint32_t(std::clamp<long>(std::lround(length * factor), 1, long(maxSide)));
    };
    width = side(sourceWidth);
    height = side(sourceHeight);
    pixels = shrink(decoded.get(), sourceWidth, sourceHeight, width, height);
    return true;
}

// Uses zlib's highest level, trading time for size. A result above maxPackedBytes is still
// returned, though decompress and unpacks refuse data that long.
bool CustomDecal::compress(std::vector<unsigned char> const& pixels, std::vector<unsigned char>& out) {
    out.clear();
    // The bound is the worst case for this input, so the buffer can't be too small. compress2 then
    // replaces length with the size used, to which the buffer is cut.
    uLongf length = compressBound(static_cast<uLong>(pixels.size()));
    out.resize(length);
    if (compress2(out.data(), &length, pixels.data(), static_cast<uLong>(pixels.size()), 9) != Z_OK) {
        out.clear();
        return false;
    }
    out.resize(length);
    return true;
}

bool CustomDecal::decompress(unsigned char const* data, size_t length, uint32_t width, uint32_t height,
                             std::vector<unsigned char>& pixels) {
    // A request that cannot be an image leaves the caller's buffer untouched.
    if (!couldBeImage(data, length, width, height))
        return false;
    size_t const imageBytes = size_t(width) * height * 4;
    // One byte more than the image, in one allocation: data that unpacks past the image's size
    // is noticed.
    pixels.resize(imageBytes + 1);
    if (!ReusedInflate::forThisThread().unpacksExactly(data, length, pixels.data(), imageBytes)) {
        // Whatever was unpacked before the failure is dropped, so the caller never sees part of an
        // image.
        pixels.clear();
        return false;
    }
    // Removes the spare byte, leaving exactly the image.
    pixels.pop_back();
    return true;
}

// Gives the same verdict as decompress but discards the pixels, writing them to this thread's
// scratch buffer. The size check must come first, because that buffer only has room for sides up
// to maxSide.
bool CustomDecal::unpacks(unsigned char const* data, size_t length, uint32_t width, uint32_t height) {
    if (!couldBeImage(data, length, width, height))
        return false;
    ReusedInflate& inflater = ReusedInflate::forThisThread();
    return inflater.unpacksExactly(data, length, inflater.scratch.data(), size_t(width) * height * 4);
}

} // namespace qvl::tools
