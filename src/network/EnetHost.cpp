#include "network/EnetHost.h"

#include <enet/enet.h>

namespace qvl::network {

void EnetHostDeleter::operator()(ENetHost* host) const {
    if (host)
        enet_host_destroy(host);
}

} // namespace qvl::network
