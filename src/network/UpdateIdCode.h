#pragma once

#include <cstdint>

namespace qvl {
class ByteReader;
}

namespace qvl::network {

// The id code in front of each record of an update packet (4): big-endian, its length in its
// first bits. 0xxxxxxx a difference of 0 to 127 from the previous entry's id; 10xxxxxx xxxxxxxx
// a difference of 128 to 16383; 11xxxxxx and three more bytes the id itself (below 2^30).
namespace UpdateIdCode {

// Ids from here on cannot be coded: their objects are sent no updates.
constexpr uint32_t firstUncodableId = 1u << 30;

// The bytes of the shortest code for `id` after `previous`; 4 for the first entry of a packet.
unsigned length(uint32_t previous, uint32_t id, bool first);
// Writes that code; returns its length.
unsigned write(unsigned char* out, uint32_t previous, uint32_t id, bool first);
// Reads one code and turns `id` (the previous entry's id, all ones before the first) into this
// entry's. False (reader failed) when the code runs past the end. `sawAbsolute` tells whether
// an absolute code came before; a delta first logs "Expected full ID got ID delta instead."
// and is applied all the same.
bool read(ByteReader& reader, uint32_t& id, bool& sawAbsolute);

} // namespace UpdateIdCode

} // namespace qvl::network
