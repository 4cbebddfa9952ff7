/*
 * Converts a decal to and from its fixed wire record and tells whether it can be drawn. write and
 * read must handle the fields in the same order, and since read accepts any bytes, isDrawable is
 * the check to make afterwards.
 */
#include "environment/WorldDecal.h"

#include <cmath>
#include <cstring>

#include "core/ByteReader.h"

namespace qvl::environment {

void WorldDecal::write(unsigned char* out) const {
    ByteWriter writer;
    writer.writeU16(type);
    for (int i = 0; i < 3; i++)
        writer.writeF32(position[i]);
    for (int i = 0; i < 3; i++)
        writer.writeF32(normal[i]);
    writer.writeF32(size);
    writer.writeF32(roll);
    writer.writeI32(brick);
    // The fields add up to 2 + 12 + 12 + 4 + 4 + 4 = 38 bytes; a new field needs wireBytes raised
    // too.
    std::memcpy(out, writer.data().data(), wireBytes);
}

WorldDecal WorldDecal::read(unsigned char const* in) {
    ByteReader reader(in, wireBytes);
    WorldDecal decal;
    decal.type = reader.readU16();
    for (int i = 0; i < 3; i++)
        decal.position[i] = reader.readF32();
    for (int i = 0; i < 3; i++)
        decal.normal[i] = reader.readF32();
    decal.size = reader.readF32();
    decal.roll = reader.readF32();
    decal.brick = reader.readI32();
    return decal;
}

bool WorldDecal::isDrawable() const {
    auto finite = [](glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(position) || !finite(normal) || !std::isfinite(size) || !std::isfinite(roll))
        return false;
    // Compared squared: a finite normal's length can still overflow to infinity.
    double x = normal.x, y = normal.y, z = normal.z;
    // The bound is 1e-6 squared: a normal of (0, 0, 1e-7) gives 1e-14 and is refused.
    return x * x + y * y + z * z >= 1e-12;
}

} // namespace qvl::environment
