/*
 * Tests the helpers that need no GL context: interpolation, copying an Assimp matrix into a GLM
 * one, splitting a transform into its parts, and debug printing. The inputs are small enough to
 * work out by hand, so simple results are compared exactly, and those of the composed transform
 * within 1e-5.
 */
#include "graphics/GraphicsHelpers.h"

#include <assimp/matrix4x4.inl>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace qvl::graphics {
namespace {

TEST(GraphicsHelpers, LerpInterpolatesAndExtrapolates) {
    glm::vec3 a(1, 2, 3), b(5, -2, 3);
    EXPECT_EQ(lerp(a, b, 0.0f), a);
    EXPECT_EQ(lerp(a, b, 1.0f), b);
    EXPECT_EQ(lerp(a, b, 0.5f), glm::vec3(3, 0, 3));
    // The factor is not clamped: 2 gives 2b - a = (9, -6, 3), as far beyond b as b is from a.
    EXPECT_EQ(lerp(a, b, 2.0f), 2.0f * b - a);
}

TEST(GraphicsHelpers, CopyaiMatKeepsRowsAndColumns) {
    // Assimp's constructor takes the values row by row, while GLM indexes by column first, so
    // copying the memory as it is would transpose the matrix.
    aiMatrix4x4 from(1, 2, 3, 10, //
                     4, 5, 6, 20, //
                     7, 8, 9, 30, //
                     0, 0, 0, 1);
    glm::mat4 to(0.0f);
    CopyaiMat(from, to);
    EXPECT_EQ(to[3], glm::vec4(10, 20, 30, 1)) << "the translation is glm's fourth column";
    EXPECT_EQ(to[0], glm::vec4(1, 4, 7, 0));
    // Column 1, row 0 holds the 2 of the first source row; a transposed copy would have 4 here.
    EXPECT_EQ(to[1][0], 2.0f);
    glm::vec4 moved = to * glm::vec4(0, 0, 0, 1);
    EXPECT_EQ(moved, glm::vec4(10, 20, 30, 1));
}

TEST(GraphicsHelpers, DecomposesTransforms) {
    EXPECT_EQ(getTransformFromMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3))), glm::vec3(1, 2, 3));
    glm::quat identity = getRotationFromMatrix(glm::mat4(1.0f));
    EXPECT_FLOAT_EQ(identity.w, 1.0f);
    EXPECT_FLOAT_EQ(glm::length(glm::vec3(identity.x, identity.y, identity.z)), 0.0f);

    // Applies from right to left: scale, then a quarter turn about Y, then the translation.
    glm::mat4 full = glm::translate(glm::mat4(1.0f), glm::vec3(-4, 5, 6)) *
                     glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0)) *
                     glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 4));
    glm::vec3 scale = getScaleFromMatrix(full);
    EXPECT_NEAR(scale.x, 2.0f, 1e-5f);
    EXPECT_NEAR(scale.y, 3.0f, 1e-5f);
    EXPECT_NEAR(scale.z, 4.0f, 1e-5f);
    glm::quat rotation = getRotationFromMatrix(full);
    glm::vec3 turned = rotation * glm::vec3(1, 0, 0);
    EXPECT_NEAR(turned.x, 0.0f, 1e-5f);
    // A quarter turn about +Y takes +X to -Z. The length stays 1, so the scale must have been
    // taken out of the rotation.
    EXPECT_NEAR(turned.z, -1.0f, 1e-5f);

    // Not decomposable: neutral parts rather than whatever the variables held.
    glm::mat4 degenerate(0.0f);
    EXPECT_EQ(getTransformFromMatrix(degenerate), glm::vec3(0.0f));
    EXPECT_EQ(getScaleFromMatrix(degenerate), glm::vec3(1.0f));
}

TEST(GraphicsHelpers, DebugPrintersWriteCommaSeparatedLines) {
    testing::internal::CaptureStdout();
    printVec3(glm::vec3(1, 2.5f, -3));
    printQuat(glm::quat(1, 2, 3, 4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1,2.5,-3\n1,2,3,4\n");
}

} // namespace
} // namespace qvl::graphics
