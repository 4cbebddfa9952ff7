#pragma once

#include <array>
#include <vector>

#include <glm/vec3.hpp>

namespace qvl::render {

class FloatImage;

// The six faces of a sky cube as float RGB texels on the CPU, in OpenGL's face order (+X, -X,
// +Y, -Y, +Z, -Z), each face's rows in the order OpenGL uploads them. Built from an
// equirectangular panorama or from six face images; gives the nine spherical-harmonic
// irradiance coefficients of the sky. No OpenGL: the sky box uploads the texels.
class SkyCube {
public:
    // The direction (not normalised) of face coordinates a (along a face's columns) and b (along
    // its rows), each -1..1, on the face.
    static glm::vec3 faceDirection(int face, float a, float b);

    // Resamples an equirectangular panorama (longitude along x, latitude along y) into faces of
    // `size` texels, bilinear, wrapping around in longitude. The panorama must not be empty.
    static SkyCube fromPanorama(FloatImage const& panorama, int size);
    // Resamples face images 0..4 (and 5, the bottom, when given; face 0 stands in for it when
    // null) into faces of `size` texels, bilinear, clamped at the image edges. None may be empty.
    static SkyCube fromFaces(std::array<FloatImage const*, 6> const& faces, int size);
    // The face image that cube face `face` shows (+X 1, -X 2, +Y 0, -Y 5 or 0 without a bottom,
    // +Z 3, -Z 4): every texel of a cube face looks along that face's axis more than along any
    // other, so no other image is read for it.
    static int imageOfFace(int face, bool haveBottom);
    // Cube face `face` of fromFaces, size x size x 3 floats: only faces[imageOfFace(face, faces[5]
    // != null)] is read, so the face images can be read and dropped one at a time.
    static std::vector<float> faceFromImages(int face, std::array<FloatImage const*, 6> const& faces, int size);

    // Scales every texel whose largest channel exceeds `limit` down to that largest channel.
    void clampBrightness(float limit);
    // Coefficients 0..8 of the sky's irradiance: the shader sums coefficient k times
    // (1, y, z, x, xy, yz, 3z^2 - 1, xz, x^2 - y^2)[k] for a normal (x, y, z).
    std::array<glm::vec3, 9> irradiance() const;

    float* face(int index) { return texels.data() + static_cast<size_t>(index) * size * size * 3; }
    float const* face(int index) const { return texels.data() + static_cast<size_t>(index) * size * size * 3; }

    int size = 0;
    std::vector<float> texels; // 6 x size x size x 3
};

} // namespace qvl::render
