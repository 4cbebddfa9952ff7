/*
 * Converts bricks to and from a fixed byte layout. write builds the record on the stack through
 * encode and appends it in one call; read takes the fields in the same order, so a layout change
 * must touch both encode and read.
 */
#include "bricks/BrickRecord.h"

#include "core/ByteReader.h"

namespace qvl::bricks {

namespace {

void putU16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value & 0xff);
    at[1] = static_cast<unsigned char>(value >> 8);
}

} // namespace

void BrickRecord::encode(Brick const& brick, unsigned char* out) {
    putU16(out, static_cast<uint16_t>(brick.id & 0xffff));
    putU16(out + 2, static_cast<uint16_t>(brick.id >> 16));
    // The cast keeps the two's complement bits: -2 goes out as fe ff, and readI16 restores it.
    putU16(out + 4, static_cast<uint16_t>(brick.x));
    putU16(out + 6, static_cast<uint16_t>(brick.y));
    putU16(out + 8, static_cast<uint16_t>(brick.z));
    out[10] = brick.width;
    out[11] = brick.height;
    out[12] = brick.length;
    out[13] = brick.angle;
    out[14] = brick.color.r;
    out[15] = brick.color.g;
    out[16] = brick.color.b;
    out[17] = brick.color.a;
    // Material 5 on a colliding brick gives 0x0a | 1 = 0x0b, which read splits into 1 and 5;
    // material bits above the fourth are dropped.
    out[18] = static_cast<unsigned char>(((brick.material << 1) & 0x1e) | (brick.colliding ? 1 : 0));
    putU16(out + 19, brick.type);
    putU16(out + 21, brick.print);
}

void BrickRecord::write(Brick const& brick, ByteWriter& out) {
    unsigned char record[size];
    encode(brick, record);
    out.writeBytes(record, size);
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
    // Four bits can carry values up to 15, more than there are materials.
    if (brick.material > maxBrickMaterial)
        brick.material = materialNone;
    brick.type = in.readU16();
    brick.print = in.readU16();
    return brick;
}

} // namespace qvl::bricks
