#pragma once

#include <cstddef>

#include "bricks/Brick.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::bricks {

// The fixed 23-byte little-endian wire form of a brick, shared by planting requests, the add
// packet, vehicles and saves. It carries neither owner, name nor attachments.
//
//  0 u32 id | 4 i16 x | 6 u16 y | 8 i16 z | 10 u8 width | 11 u8 height | 12 u8 length
// 13 u8 angle | 14..17 u8 red, green, blue, alpha | 18 u8 bit 0 colliding, bits 1-4 material
// 19 u16 type | 21 u16 print
class BrickRecord {
public:
    static constexpr size_t size = 23;

    // Appends the record. Coordinates go out as their low 16 bits; the planting rules keep
    // stored bricks inside that range.
    static void write(Brick const& brick, ByteWriter& out);
    // The same record written in place into `size` bytes at `out`: packets of many records are
    // built a record at a time rather than a byte at a time.
    static void encode(Brick const& brick, unsigned char* out);
    // Reads one record into a brick with every other field at its default. x and z are
    // sign-extended, y zero-extended, the angle masked to two bits and a material above 10 read
    // as 0; sizes, type and print are taken as they stand. When fewer than 23 bytes remain the
    // reader is marked failed, nothing is consumed and a default brick is returned.
    static Brick read(ByteReader& in);
};

} // namespace qvl::bricks
