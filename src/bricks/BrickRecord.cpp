#include "bricks/BrickRecord.h"

#include "core/ByteReader.h"

namespace qvl::bricks {

void BrickRecord::write(Brick const& brick, ByteWriter& out) {
    out.writeU32(brick.id);
    out.writeU16(static_cast<uint16_t>(brick.x));
    out.writeU16(static_cast<uint16_t>(brick.y));
    out.writeU16(static_cast<uint16_t>(brick.z));
    out.writeU8(brick.width);
    out.writeU8(brick.height);
    out.writeU8(brick.length);
    out.writeU8(brick.angle);
    out.writeU8(brick.color.r);
    out.writeU8(brick.color.g);
    out.writeU8(brick.color.b);
    out.writeU8(brick.color.a);
    out.writeU8(static_cast<uint8_t>(((brick.material << 1) & 0x1e) | (brick.colliding ? 1 : 0)));
    out.writeU16(brick.type);
    out.writeU16(brick.print);
}

Brick BrickRecord::read(ByteReader& in) {
    Brick brick;
    if (!in.has(size)) {
        in.fail();
        return brick;
    }
    brick.id = in.readU32();
    brick.x = in.readI16();
    brick.y = in.readU16();
    brick.z = in.readI16();
    brick.width = in.readU8();
    brick.height = in.readU8();
    brick.length = in.readU8();
    brick.angle = in.readU8() & 3;
    brick.color.r = in.readU8();
    brick.color.g = in.readU8();
    brick.color.b = in.readU8();
    brick.color.a = in.readU8();
    uint8_t bits = in.readU8();
    brick.colliding = bits & 1;
    brick.material = (bits >> 1) & 0x0f;
    if (brick.material > maxBrickMaterial)
        brick.material = materialNone;
    brick.type = in.readU16();
    brick.print = in.readU16();
    return brick;
}

} // namespace qvl::bricks
