// Face skies on the CPU: which pixel of which face image every cube texel shows. Solid faces
// cannot tell a face image that is turned or mirrored; 2 x 2 images with four colours can.
#include <gtest/gtest.h>

#include "render/FloatImage.h"
#include "render/SkyCube.h"

namespace qvl::render {
namespace {

// Pixel (column, row) of face image `image` gets a colour naming all three.
glm::vec3 mark(int image, int column, int row) { return {static_cast<float>(image), column * 0.25f, row * 0.5f}; }

TEST(SkyCube, FaceImagesLandTheWayUp) {
    std::array<FloatImage, 6> images;
    for (int f = 0; f < 6; f++) {
        images[f].width = images[f].height = 2;
        for (int row = 0; row < 2; row++)
            for (int column = 0; column < 2; column++) {
                glm::vec3 c = mark(f, column, row);
                images[f].pixels.insert(images[f].pixels.end(), {c.r, c.g, c.b});
            }
    }
    // A 2-texel cube face looks along (+-0.5, +-0.5) of its face coordinates, which the face
    // rules turn into +-0.5 on the images: pixel centres, so no blending. For cube texel (i, j)
    // of OpenGL's faces +X, -X, +Y, -Y, +Z, -Z the image, and its column and row as
    // i or j or their mirror 1 - i, 1 - j, worked out from the face directions by hand.
    enum Source { I, J, MirroredI, MirroredJ };
    struct Face {
        int image;
        Source column, row;
    };
    auto pick = [](Source s, int i, int j) { return s == I ? i : s == J ? j : s == MirroredI ? 1 - i : 1 - j; };
    struct Case {
        bool bottom;
        Face faces[6];
    } const cases[] = {
        {true,
         {{1, MirroredJ, MirroredI},
          {2, MirroredJ, I},
          {0, J, I},
          {5, MirroredJ, I},
          {3, I, MirroredJ},
          {4, MirroredI, MirroredJ}}},
        {false,
         {{1, MirroredJ, MirroredI},
          {2, MirroredJ, I},
          {0, J, I},
          {0, MirroredJ, I},
          {3, I, MirroredJ},
          {4, MirroredI, MirroredJ}}},
    };
    for (Case const& entry : cases) {
        std::array<FloatImage const*, 6> faces{};
        for (size_t f = 0; f < 6; f++)
            faces[f] = &images[f];
        if (!entry.bottom)
            faces[5] = nullptr;
        SkyCube cube = SkyCube::fromFaces(faces, 2);
        ASSERT_EQ(cube.size, 2);
        for (int f = 0; f < 6; f++)
            for (int j = 0; j < 2; j++)
                for (int i = 0; i < 2; i++) {
                    Face const& face = entry.faces[f];
                    glm::vec3 wanted = mark(face.image, pick(face.column, i, j), pick(face.row, i, j));
                    float const* texel = cube.face(f) + (j * 2 + i) * 3;
                    for (int c = 0; c < 3; c++)
                        EXPECT_NEAR(texel[c], wanted[c], 1e-5f) << "bottom " << entry.bottom << " cube face " << f
                                                                << " texel " << i << "," << j << " channel " << c;
                }
    }
}

} // namespace
} // namespace qvl::render
