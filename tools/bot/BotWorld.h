#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ExecutableArguments.h"

namespace qvl::client {
class HeldServerPacket;
}
namespace qvl::simulation {
class DynamicType;
class PhysicsWorld;
} // namespace qvl::simulation

namespace qvl::bot {

// A bot's copy of the server's world, built by the game's own appliers of packets 2 to 5 and of
// the vehicle packets 34, 35 and 38: the types arrive during the join, the registries are made
// once every announced type is there, and creations and removals wait for them as a client's do
// (updates before then are dropped).
// Its objects have no model instances (no render context) and live in the bot's own physics
// world, which is never stepped: their placements are the ones the server sent.
class BotWorld {
public:
    // Its objects live in `physics`, a world of its own when none is given.
    explicit BotWorld(std::shared_ptr<simulation::PhysicsWorld> physics = nullptr);
    ~BotWorld();
    BotWorld(BotWorld const&) = delete;
    BotWorld& operator=(BotWorld const&) = delete;

    // Packet 1's announced count of types.
    void expectTypes(uint32_t count) { programData.expectedTypeCount = count; }
    // A received packet: types 2 to 5, 34, 35 and 38 are applied (or held), others ignored.
    void receive(std::span<unsigned char const> packet);
    // Types made elsewhere, in place of packets 2 (the fuzz target loads its models once).
    void giveTypes(std::vector<std::shared_ptr<simulation::DynamicType>> types);
    // Once every announced type arrived (or the join finished with none announced): the
    // registries are made and the held packets apply.
    void enter();
    bool entered() const { return arguments.connectionStage == ConnectionStage::inGame; }
    bool allTypesReceived() const { return typesComplete; }

    // One pass of the bot: every vehicle's drawn pose follows its snapshots by the time since the
    // last pass, as a client's frame moves it.
    void advance();

    client::Simulation const& simulation() const { return world; }
    client::ClientProgramData const& data() const { return programData; }
    size_t heldPackets() const { return held.size(); }

private:
    void applyHeld();

    client::ClientProgramData programData;
    client::Simulation world;
    ExecutableArguments arguments{0, nullptr};
    std::shared_ptr<simulation::PhysicsWorld> physics;
    std::deque<std::unique_ptr<client::HeldServerPacket>> held;
    bool typesComplete = false;
    double lastAdvanceMs = -1;
};

} // namespace qvl::bot
