#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <assimp/matrix4x4.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qvl::graphics {

// A new vertex array holding one flat quad: six vertices (two triangles, no index buffer) in the
// plane y = 0 from -1 to 1 on x and z, with the mesh attribute numbers (0 position, 1 normal,
// 2 tangent, 3 bitangent, 4 texture coordinate). The buffers live as long as the program.
uint32_t createQuadVAO();

// Describes interleaved float vertices to the bound vertex array from the bound array buffer:
// attribute n (from 0) takes sizes[n] floats, packed in that order, and is enabled.
void setFloatAttributes(std::initializer_list<int> sizes);

// Logs every pending OpenGL error as two lines: context + " OpenGL error: " + code, then
// context + " Last SDL error string: " + SDL's error text. Nothing when none is pending.
void printAllGraphicsErrors(std::string const& context);

// Parts of a transform, through glm's full decomposition. A matrix that cannot be decomposed
// (bottom-right element 0) gives the identity rotation, a scale of 1 and no translation.
glm::quat getRotationFromMatrix(glm::mat4 const& matrix);
glm::vec3 getScaleFromMatrix(glm::mat4 const& matrix);
glm::vec3 getTransformFromMatrix(glm::mat4 const& matrix);

// The same mathematical matrix in glm's column storage (assimp stores rows).
void CopyaiMat(aiMatrix4x4 const& from, glm::mat4& to);

// a * (1 - t) + b * t per component; t is not clamped.
glm::vec3 lerp(glm::vec3 const& a, glm::vec3 const& b, float t);

// Debug output to standard output: "x,y,z" and "w,x,y,z", each with a line feed.
void printVec3(glm::vec3 const& vector);
void printQuat(glm::quat const& quaternion);

} // namespace qvl::graphics
