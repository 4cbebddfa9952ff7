#pragma once

#include <cstdint>
#include <vector>

struct _ENetPacket;

namespace qvl::client {

// Request 31, the content files this client wants from the server's offer (none is an answer
// too): [31][u16 count][count x u16 file id], 3 + 2 x count bytes, as a new reliable ENet packet
// that the caller sends on channel 0. At most 65535 ids are written; later ones are left out.
_ENetPacket* makeServerFileRequest(std::vector<uint16_t> const& ids);
// Request 32, the next batch of file pieces: the byte 32, likewise for channel 0.
_ENetPacket* makeServerFileResume();

} // namespace qvl::client
