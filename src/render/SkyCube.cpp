/*
 * Resamples a sky given as a panorama or as face images into the six faces of a cube, and derives
 * lighting coefficients from the result. Both factories share one loop: resampleFace turns each
 * texel centre into a unit direction through faceDirection, and the lookup passed in maps that
 * direction to a position in the source, which bilinear reads. faceFromImages runs the same loop
 * for a single face. clampBrightness changes the texels in place, so calling it before irradiance
 * lowers what irradiance sums.
 */
#include "render/SkyCube.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "render/FloatImage.h"

namespace qvl::render {

namespace {

constexpr double skyCubePi = 3.14159265358979323846;

// Bilinear lookup at pixel position (x, y) (pixel centres on whole numbers), clamped at the
// edges, or wrapping around in x when `wrapX`.
glm::vec3 bilinear(FloatImage const& image, float x, float y, bool wrapX) {
    float fx = std::floor(x), fy = std::floor(y);
    float tx = x - fx, ty = y - fy;
    int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    int x1 = x0 + 1, y1 = y0 + 1;
    auto column = [&](int c) {
        if (wrapX) {
            // The remainder keeps the sign of c, so column -1 of a 4-wide image stays -1 and needs
            // the width added to become 3; column 4 becomes 0.
            c %= image.width;
            return c < 0 ? c + image.width : c;
        }
        return std::clamp(c, 0, image.width - 1);
    };
    auto row = [&](int r) { return std::clamp(r, 0, image.height - 1); };
    auto texel = [&](int c, int r) {
        float const* p = image.at(column(c), row(r));
        return glm::vec3(p[0], p[1], p[2]);
    };
    glm::vec3 top = texel(x0, y0) * (1.0f - tx) + texel(x1, y0) * tx;
    glm::vec3 bottom = texel(x0, y1) * (1.0f - tx) + texel(x1, y1) * tx;
    return top * (1.0f - ty) + bottom * ty;
}

// Face coordinate of texel i of a face of `size` texels, -1..1.
float faceCoordinate(int i, int size) {
    // Uses texel centres: a size of 4 gives -0.75, -0.25, 0.25 and 0.75. The result stays strictly
    // inside -1..1, so the face's own axis is the longest component of a texel's direction,
    // without ties.
    return (static_cast<float>(i) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
}

template <typename Lookup>
void resampleFace(int f, int size, Lookup const& lookup, float* out) {
    for (int j = 0; j < size; j++) {
        float b = faceCoordinate(j, size);
        for (int i = 0; i < size; i++) {
            glm::vec3 colour = lookup(glm::normalize(SkyCube::faceDirection(f, faceCoordinate(i, size), b)));
            *out++ = colour.r;
            *out++ = colour.g;
            *out++ = colour.b;
        }
    }
}

template <typename Lookup>
SkyCube resample(int size, Lookup const& lookup) {
    SkyCube cube;
    cube.size = size;
    cube.texels.resize(static_cast<size_t>(6) * size * size * 3);
    for (int f = 0; f < 6; f++)
        resampleFace(f, size, lookup, cube.face(f));
    return cube;
}

// The colour the face images show in direction d, by the face rules.
glm::vec3 lookupFaces(std::array<FloatImage const*, 6> const& faces, glm::vec3 const& d) {
    glm::vec3 m = glm::abs(d);
    int index;
    float column, row, across;
    if (m.y >= m.x && m.y >= m.z) {
        // Without a bottom image, downward directions read image 0. Its column and row depend on z
        // and x alone, so the ground shows the top mirrored through the horizon.
        index = d.y >= 0.0f || !faces[5] ? 0 : 5;
        across = m.y;
        column = d.z;
        row = d.x;
    } else if (m.x >= m.z) {
        index = d.x > 0.0f ? 1 : 2;
        across = m.x;
        column = d.y;
        row = d.z;
    } else {
        index = d.z > 0.0f ? 3 : 4;
        across = m.z;
        column = d.x;
        row = d.y;
    }
    FloatImage const& image = *faces[static_cast<size_t>(index)];
    // Puts pixel centres on whole numbers: in an image 4 wide, -0.75 gives 0.25 * 0.5 * 4 - 0.5 =
    // 0, the first pixel.
    float x = (column / across + 1.0f) * 0.5f * static_cast<float>(image.width) - 0.5f;
    float y = (row / across + 1.0f) * 0.5f * static_cast<float>(image.height) - 0.5f;
    return bilinear(image, x, y, false);
}

} // namespace

glm::vec3 SkyCube::faceDirection(int face, float a, float b) {
    switch (face) {
    case 0:
        return {1.0f, -b, -a};
    case 1:
        return {-1.0f, -b, a};
    case 2:
        return {a, 1.0f, b};
    case 3:
        return {a, -1.0f, -b};
    case 4:
        return {a, -b, 1.0f};
    default:
        return {-a, -b, -1.0f};
    }
}

SkyCube SkyCube::fromPanorama(FloatImage const& panorama, int size) {
    float const width = static_cast<float>(panorama.width), height = static_cast<float>(panorama.height);
    return resample(size, [&](glm::vec3 const& d) {
        // Direction +X lands in the middle column and -X on the seam between the last and first
        // columns, hence the wrapping. Straight up gives row -0.5, which bilinear clamps to the
        // first row. y is clamped because rounding can push it past 1, where asin gives NaN.
        float column = static_cast<float>(std::atan2(d.z, d.x) / (2.0 * skyCubePi) + 0.5) * width - 0.5f;
        float row = static_cast<float>(0.5 - std::asin(std::clamp(d.y, -1.0f, 1.0f)) / skyCubePi) * height - 0.5f;
        return bilinear(panorama, column, row, true);
    });
}

SkyCube SkyCube::fromFaces(std::array<FloatImage const*, 6> const& faces, int size) {
    return resample(size, [&](glm::vec3 const& d) { return lookupFaces(faces, d); });
}

int SkyCube::imageOfFace(int face, bool haveBottom) {
    static constexpr int images[6] = {1, 2, 0, 5, 3, 4};
    return face == 3 && !haveBottom ? 0 : images[face];
}

std::vector<float> SkyCube::faceFromImages(int face, std::array<FloatImage const*, 6> const& faces, int size) {
    std::vector<float> texels(static_cast<size_t>(size) * size * 3);
    resampleFace(
        face, size, [&](glm::vec3 const& d) { return lookupFaces(faces, d); }, texels.data());
    return texels;
}

void SkyCube::clampBrightness(float limit) {
    for (size_t i = 0; i + 2 < texels.size(); i += 3) {
        // One factor for all three channels keeps the hue: with limit 16, (32, 16, 8) becomes (16,
        // 8, 4).
        float largest = std::max({texels[i], texels[i + 1], texels[i + 2]});
        if (largest > limit) {
            float scale = limit / largest;
            texels[i] *= scale;
            texels[i + 1] *= scale;
            texels[i + 2] *= scale;
        }
    }
}

std::array<glm::vec3, 9> SkyCube::irradiance() const {
    // These constants enter squared below, once for projecting the sky and once for evaluating the
    // result, which leaves plain polynomials to the shader. `basis`, `band` and `y` share one
    // index order and must be reordered together.
    static constexpr double basis[9] = {0.2820948, 0.488603, 0.488603, 0.488603, 1.092548,
                                        1.092548,  0.315392, 1.092548, 0.546274};
    static constexpr double band[9] = {skyCubePi,         2 * skyCubePi / 3, 2 * skyCubePi / 3,
                                       2 * skyCubePi / 3, skyCubePi / 4,     skyCubePi / 4,
                                       skyCubePi / 4,     skyCubePi / 4,     skyCubePi / 4};
    double sums[9][3] = {};
    double const area = static_cast<double>(size) * size;
    for (int f = 0; f < 6; f++) {
        float const* texel = face(f);
        for (int j = 0; j < size; j++) {
            float v = faceCoordinate(j, size);
            for (int i = 0; i < size; i++, texel += 3) {
                float u = faceCoordinate(i, size);
                double uv = 1.0 + static_cast<double>(u) * u + static_cast<double>(v) * v;
                // The texel's solid angle: its area on the face, 4 / area, over the cubed distance
                // from the cube's centre. Near a corner uv approaches 3, so a texel there counts
                // about a fifth of a central one.
                double weight = 4.0 / (area * uv * std::sqrt(uv));
                glm::dvec3 d = glm::normalize(glm::dvec3(faceDirection(f, u, v)));
                double const y[9] = {
                    1.0, d.y, d.z, d.x, d.x * d.y, d.y * d.z, 3.0 * d.z * d.z - 1.0, d.x * d.z, d.x * d.x - d.y * d.y};
                for (int k = 0; k < 9; k++) {
                    double w = weight * y[k];
                    sums[k][0] += texel[0] * w;
                    sums[k][1] += texel[1] * w;
                    sums[k][2] += texel[2] * w;
                }
            }
        }
    }
    std::array<glm::vec3, 9> result;
    for (int k = 0; k < 9; k++) {
        // A uniform sky of radiance 1 shows the scale: its weights add up to about 4 pi,
        // 0.2820948^2 * pi is 0.25, and coefficient 0 comes out as about pi.
        double factor = basis[k] * basis[k] * band[k];
        result[static_cast<size_t>(k)] = glm::vec3(sums[k][0] * factor, sums[k][1] * factor, sums[k][2] * factor);
    }
    return result;
}

} // namespace qvl::render
