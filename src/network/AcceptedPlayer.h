#pragma once

namespace qvl::network {

// The server's record of an accepted player (server::ClientData) as the folders below the server
// keep it: a connection's record points at it and a vehicle knows who sits in it, without
// knowing what it holds. Only the server reads it, through its own type (ClientData::of).
class AcceptedPlayer {
public:
    virtual ~AcceptedPlayer() = default;
};

} // namespace qvl::network
