/*
 * Raises the alpha of a sprite array's smaller mip levels until each colour layer covers as much
 * as it does at full size. adjustSpriteMipmaps drives the work: it measures the full-size layers,
 * recolours their hidden texels, has the chain regenerated, then reads back each smaller level and
 * corrects it layer by layer. The order matters, since regenerating the chain overwrites alpha
 * scaled before it. The other public functions work on plain RGBA bytes and need no context.
 */
#include "render/GrassSprites.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <GL/glew.h>

namespace qvl::render {

float alphaCoverage(std::span<unsigned char const> rgba, float scale) {
    size_t texels = rgba.size() / 4;
    if (texels == 0)
        return 0.0f;
    size_t opaque = 0;
    for (size_t i = 0; i < texels; i++)
        opaque += float(rgba[i * 4 + 3]) * scale >= 127.5f;
    return float(opaque) / float(texels);
}

// Bisection works because coverage can only grow with the scale. The result is the upper end,
// which either reached the target when tried or is still 16 because no tried scale did.
float coverageScale(std::span<unsigned char const> rgba, float target) {
    float low = 1.0f, high = 16.0f;
    for (int step = 0; step < 16; step++) {
        float middle = (low + high) / 2.0f;
        if (alphaCoverage(rgba, middle) < target)
            low = middle;
        else
            high = middle;
    }
    return high;
}

void scaleAlpha(std::span<unsigned char> rgba, float scale) {
    // Starts at byte 3, the first alpha, and leaves colour alone. With scale 1.5 an alpha of 100
    // becomes 150, and 200 would be 300 and stops at 255.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = static_cast<unsigned char>(std::min(255.0f, std::floor(float(rgba[i]) * scale + 0.5f)));
}

namespace {

struct Level {
    GLint width = 0, height = 0, layers = 0;
    size_t layerBytes() const { return size_t(width) * size_t(height) * 4; }
};

Level levelSize(GLint level) {
    Level size;
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, level, GL_TEXTURE_WIDTH, &size.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, level, GL_TEXTURE_HEIGHT, &size.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, level, GL_TEXTURE_DEPTH, &size.layers);
    return size;
}

// All layers of one level, RGBA bytes, sized from that level.
std::vector<unsigned char> readLevel(GLint level, Level const& size) {
    std::vector<unsigned char> pixels(size.layerBytes() * size_t(size.layers));
    // The layers arrive back to back, so layer n begins at n times layerBytes.
    glGetTexImage(GL_TEXTURE_2D_ARRAY, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

} // namespace

bool fillHiddenColour(std::span<unsigned char> rgba) {
    double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // Weighting by alpha keeps empty texels out of the mean: a texel of 200 with alpha 255
        // beside a black one with alpha 0 gives 200, not 100.
        double alpha = rgba[i + 3];
        for (int c = 0; c < 3; c++)
            sum[c] += rgba[i + size_t(c)] * alpha;
        weight += alpha;
    }
    // No alpha at all means no mean colour, and the division below would be by zero.
    if (weight <= 0.0)
        return false;
    bool changed = false;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        if (rgba[i + 3] >= 128)
            continue;
        for (int c = 0; c < 3; c++) {
            auto colour = static_cast<unsigned char>(std::clamp(std::floor(sum[c] / weight + 0.5), 0.0, 255.0));
            changed = changed || rgba[i + size_t(c)] != colour;
            rgba[i + size_t(c)] = colour;
        }
    }
    return changed;
}

void adjustSpriteMipmaps(uint32_t arrayTexture, int colourLayers) {
    glBindTexture(GL_TEXTURE_2D_ARRAY, arrayTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    Level base = levelSize(0);
    int layers = std::min(colourLayers, int(base.layers));
    std::vector<float> targets;
    if (base.width > 0 && base.height > 0 && layers > 0) {
        std::vector<unsigned char> pixels = readLevel(0, base);
        bool filled = false;
        for (int layer = 0; layer < layers; layer++) {
            std::span<unsigned char> texels =
                std::span(pixels).subspan(size_t(layer) * base.layerBytes(), base.layerBytes());
            // Filling changes colour only, so this coverage also holds for the filled layer.
            targets.push_back(alphaCoverage(texels));
            if (fillHiddenColour(texels)) {
                glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, base.width, base.height, 1, GL_RGBA,
                                GL_UNSIGNED_BYTE, texels.data());
                filled = true;
            }
        }
        // The smaller levels average the hidden texels' colour in with the blades'.
        if (filled)
            glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    }
    GLint maxLevel = 1000;
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    // A texture has at most 1 + log2(largest side) levels; 32 bounds any size.
    for (GLint level = 1; !targets.empty() && level <= std::min(maxLevel, 31); level++) {
        Level size = levelSize(level);
        // A level that does not exist reports a width of 0, which ends the walk.
        if (size.width <= 0 || size.height <= 0 || size.layers < layers)
            break;
        std::vector<unsigned char> pixels = readLevel(level, size);
        for (int layer = 0; layer < layers; layer++) {
            std::span<unsigned char> texels =
                std::span(pixels).subspan(size_t(layer) * size.layerBytes(), size.layerBytes());
            float target = targets[size_t(layer)];
            // Alpha is only ever raised; a level that already covers enough keeps its bytes.
            if (alphaCoverage(texels) >= target)
                continue;
            scaleAlpha(texels, coverageScale(texels, target));
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, level, 0, 0, layer, size.width, size.height, 1, GL_RGBA,
                            GL_UNSIGNED_BYTE, texels.data());
        }
        if (size.width == 1 && size.height == 1)
            break;
    }
    // Back to OpenGL's default alignment of 4, which other uploads may count on.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
}

} // namespace qvl::render
