#pragma once

// The client's held server packets as the fuzzers of its packet appliers feed them: a packet made
// from its type and body, handed to its applier, and kept while it cannot apply yet (at most 64
// are kept), as the client's frame holds and retries them.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <enet/enet.h>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ExecutableArguments.h"

namespace qvl::fuzz {

// Tries every held packet again; the applied ones go.
template <typename Held, typename... Applier>
void retryHeld(Held& held, Applier&... applier) {
    for (auto entry = held.begin(); entry != held.end();) {
        if ((*entry)->applyPacket(applier...))
            entry = held.erase(entry);
        else
            ++entry;
    }
}

// Packet `type` with `body` after its type byte, applied or held, then the held ones retried;
// false when no packet class takes the type.
template <typename Held, typename... Applier>
bool applyOrHold(Held& held, uint8_t type, std::string const& body, Applier&... applier) {
    std::string bytes = char(type) + body;
    auto packet = client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
    if (!packet)
        return false;
    if (!packet->applyPacket(applier...) && held.size() < 64)
        held.push_back(std::move(packet));
    retryHeld(held, applier...);
    return true;
}

// A headless client in game that the packets are applied to; the held ones go before its world.
class HeldPacketClient {
public:
    HeldPacketClient() { arguments.connectionStage = ConnectionStage::inGame; }
    ~HeldPacketClient() {
        held.clear();
        simulation.leave();
    }
    HeldPacketClient(HeldPacketClient const&) = delete;
    HeldPacketClient& operator=(HeldPacketClient const&) = delete;

    // Packet `type` with `body` applied or held (above).
    bool applyOrHold(uint8_t type, std::string const& body) {
        return fuzz::applyOrHold(held, type, body, programData, simulation, arguments);
    }
    void retryHeld() { fuzz::retryHeld(held, programData, simulation, arguments); }

    client::ClientProgramData programData;
    client::Simulation simulation;
    ExecutableArguments arguments{0, nullptr};
    std::deque<std::unique_ptr<client::HeldServerPacket>> held;
};

} // namespace qvl::fuzz
