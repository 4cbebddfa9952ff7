#include "saves/TopDownPicture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include <stb_image.h>
#include <stb_image_write.h>

#include "bricks/BrickHolder.h"

namespace qvl::saves {

using bricks::Brick;

namespace {

constexpr int side = topDownPictureSide;

// The pixel range [first, last) a footprint covers on one axis; false when the brick is skipped.
bool pixelRange(float start, float end, float edge, float scale, int& first, int& last) {
    float from = std::floor((start - edge) * scale);
    float to = std::ceil((end - edge) * scale);
    // Clamped as floats, so that no value outside the int range is ever converted.
    float clampedFrom = std::clamp(from, 0.0f, float(side));
    float clampedTo = std::clamp(to, 0.0f, float(side));
    first = static_cast<int>(clampedFrom);
    last = static_cast<int>(clampedTo);
    if (first >= last) {
        if (!(from <= side - 1))
            return false;
        last = first + 1;
    }
    return first < last && last <= side;
}

} // namespace

void appendJpegBytes(void* context, void* data, int size) {
    if (size > 0)
        static_cast<std::string*>(context)->append(static_cast<char const*>(data), static_cast<size_t>(size));
}

std::string drawBricksFromAbove(std::vector<Brick> const& list) {
    if (list.empty())
        return {};
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minZ = INT64_MAX, maxZ = INT64_MIN;
    int64_t minTop = INT64_MAX, maxTop = INT64_MIN;
    for (Brick const& brick : list) {
        minX = std::min<int64_t>(minX, brick.x);
        maxX = std::max<int64_t>(maxX, int64_t(brick.x) + brick.xExtent());
        minZ = std::min<int64_t>(minZ, brick.z);
        maxZ = std::max<int64_t>(maxZ, int64_t(brick.z) + brick.zExtent());
        int64_t top = int64_t(brick.y) + brick.height;
        minTop = std::min(minTop, top);
        maxTop = std::max(maxTop, top);
    }

    float size = 1.1f * static_cast<float>(std::max(maxX - minX, maxZ - minZ));
    float scale = 256.0f;
    float half = 0.5f;
    if (size >= 1) {
        scale = 256.0f / size;
        half = 128.0f / scale;
    }
    float left = static_cast<float>(minX + maxX) / 2.0f - half;
    float near = static_cast<float>(minZ + maxZ) / 2.0f - half;
    float topRange = static_cast<float>(std::max<int64_t>(maxTop - minTop, 1));

    std::vector<unsigned char> image(size_t(side) * side * 3);
    for (size_t i = 0; i < image.size(); i += 3) {
        image[i] = 96;
        image[i + 1] = 140;
        image[i + 2] = 64;
    }
    std::vector<int32_t> depth(size_t(side) * side, INT32_MIN);

    for (Brick const& brick : list) {
        if (brick.color.a < 64)
            continue;
        int64_t top = int64_t(brick.y) + brick.height;
        float shade = static_cast<float>(top - minTop) * 0.45f / topRange + 0.55f;
        unsigned char color[3];
        for (int c = 0; c < 3; c++) {
            float value = static_cast<float>(brick.color[c]) * shade;
            color[c] = value >= 255.0f ? 255 : static_cast<unsigned char>(value);
        }
        int firstColumn, lastColumn, firstRow, lastRow;
        if (!pixelRange(static_cast<float>(brick.x), static_cast<float>(int64_t(brick.x) + brick.xExtent()), left,
                        scale, firstColumn, lastColumn) ||
            !pixelRange(static_cast<float>(brick.z), static_cast<float>(int64_t(brick.z) + brick.zExtent()), near,
                        scale, firstRow, lastRow))
            continue;
        auto depthValue = static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX));
        for (int row = firstRow; row < lastRow; row++) {
            for (int column = firstColumn; column < lastColumn; column++) {
                size_t pixel = size_t(row) * side + size_t(column);
                if (depth[pixel] > depthValue)
                    continue;
                depth[pixel] = depthValue;
                std::copy(color, color + 3, image.begin() + static_cast<std::ptrdiff_t>(pixel * 3));
            }
        }
    }

    std::string jpeg;
    if (!stbi_write_jpg_to_func(appendJpegBytes, &jpeg, side, side, 3, image.data(), topDownJpegQuality))
        return {};
    return jpeg;
}

std::string drawBricksFromAbove(bricks::BrickHolder const& holder) {
    std::vector<Brick> list;
    list.reserve(holder.size());
    for (auto const& brick : holder.getBricks())
        list.push_back(*brick);
    return drawBricksFromAbove(list);
}

bool decodeSavePicture(std::string const& picture, std::vector<unsigned char>& rgb, int& width, int& height,
                       std::string& problem) {
    if (picture.empty() || picture.size() > INT_MAX) {
        problem = "no picture";
        return false;
    }
    auto const* bytes = reinterpret_cast<stbi_uc const*>(picture.data());
    int length = static_cast<int>(picture.size());
    int components = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &components)) {
        problem = "not a picture we can read";
        return false;
    }
    if (width < 1 || height < 1 || width > maxDecodedPictureSide || height > maxDecodedPictureSide) {
        problem = "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " is too large";
        return false;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &components, 3);
    if (!pixels || width < 1 || height < 1 || width > maxDecodedPictureSide || height > maxDecodedPictureSide) {
        stbi_image_free(pixels);
        problem = "the picture could not be decoded";
        return false;
    }
    rgb.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
    stbi_image_free(pixels);
    return true;
}

} // namespace qvl::saves
