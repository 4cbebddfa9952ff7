#pragma once

#include <cstdint>
#include <vector>

struct _ENetPacket;

namespace qvl::client {

// Request 31 (serverFileRequest; bytes in content/ContentMessages), the content files this client
// wants from the server's offer (none is an answer too), as a new reliable ENet packet that the
// caller sends on channel 0. At most 65535 ids are written; later ones are left out.
_ENetPacket* makeServerFileRequest(std::vector<uint16_t> const& ids);
// Request 32 (serverFileResume), the next batch of file pieces, likewise for channel 0.
_ENetPacket* makeServerFileResume();

} // namespace qvl::client
