#pragma once

#include <memory>

struct _ENetHost;

namespace qvl::network {

// Destroys an ENet host (and with it every peer slot of the host).
struct EnetHostDeleter {
    void operator()(_ENetHost* host) const;
};

// The owner of one ENet host; empty when ENet could not make it.
using EnetHost = std::unique_ptr<_ENetHost, EnetHostDeleter>;

} // namespace qvl::network
