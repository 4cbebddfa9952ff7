#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>

namespace qvl::environment {

// One decal placed in the world: a textured square of `size` units facing along `normal`,
// turned by `roll` radians about it, lying on brick `brick` (-1 for none). The server keeps the
// world's list of them and sends each as the 38-byte wire record below; the client draws them.
struct WorldDecal {
    static constexpr size_t wireBytes = 38;

    uint16_t type = 0; // index into the decal type table
    glm::vec3 position{0.0f};
    glm::vec3 normal{0.0f, 1.0f, 0.0f}; // need not be unit length, must not be zero
    float size = 1.0f;
    float roll = 0.0f;
    int32_t brick = -1;

    // Writes the record, little-endian and packed: type (u16), position, normal (3 x f32 each),
    // size, roll (f32), brick (i32); `out` has 38 bytes free.
    void write(unsigned char* out) const;
    // Reads a record from the 38 bytes at `in`; nothing is checked (see isDrawable).
    static WorldDecal read(unsigned char const* in);
    // False for a record that would make no geometry but NaN: a position, normal, size or roll
    // that is not finite, or a normal shorter than 1e-6.
    bool isDrawable() const;
};

} // namespace qvl::environment
