#pragma once

// A joined client's state for the server packet handlers of the client loop: in game, the
// registries with one dynamic (id 3), the brick store with its debris, the world decals, the
// players' image store, the sound engine, the camera and the windows the handlers write to.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../simulation/DynamicTestSupport.h"
#include "audio/AudioSystem.h"
#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "render/Camera.h"
#include "render/ParticleSystem.h"
#include "render/WorldDecals.h"
#include "support/LogCapture.h"
#include "tools/BrickDebris.h"
#include "tools/CustomDecalStore.h"
#include "ui/ChatWindow.h"
#include "ui/DebugMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client::test {

// Pieces of hand-made packets, little-endian as on the wire.
inline std::string u16(uint16_t value) { return std::string(reinterpret_cast<char const*>(&value), 2); }
inline std::string u32(uint32_t value) { return std::string(reinterpret_cast<char const*>(&value), 4); }
inline std::string floats(std::vector<float> const& values) {
    std::string bytes;
    for (float value : values)
        bytes.append(reinterpret_cast<char const*>(&value), 4);
    return bytes;
}
inline std::string text(std::string const& value) { return char(value.size()) + value; }

// One-shots the engine is playing, read back from OpenAL Soft's null back end.
inline int playingSounds(audio::AudioSystem const& audio) {
    int count = 0;
    for (auto const& source : audio.generalSources) {
        ALint state = 0;
        alGetSourcei(source.get(), AL_SOURCE_STATE, &state);
        count += state == AL_PLAYING;
    }
    return count;
}

class ClientPacketFixture : public simulation::test::DynamicFixture {
protected:
    ClientPacketFixture() {
        arguments.connectionStage = ConnectionStage::inGame;
        // The handlers make the objects' bodies in the client's world.
        data.physicsWorld = world;
        sim.netTypes = clientTypes;
        sim.buildRegistries();
        dynamic =
            sim.dynamics->createWithID(existingId, world, clientType, btVector3(0, 5, 0), btQuaternion(0, 0, 0, 1));
        sim.bricks = std::make_unique<bricks::BrickHolder>(world, &data.brickTypes, nullptr);
        sim.brickDebris = std::make_unique<tools::BrickDebris>(world, &data.brickTypes);
        sim.worldDecals = std::make_unique<render::WorldDecals>();
        sim.camera = std::make_shared<render::Camera>(1.0f, 90.0f, 0.5f, 1000.0f);
        data.customDecalStore = std::make_shared<tools::CustomDecalStore>();
        data.audio = std::make_shared<audio::AudioSystem>();
        data.particleSystem = std::make_unique<render::ParticleSystem>();
        data.chatWindow = std::make_shared<ui::ChatWindow>();
        data.debugMenu = std::make_shared<ui::DebugMenu>();
        data.userInterface = std::make_shared<ui::UserInterface>();
    }
    ~ClientPacketFixture() override {
        dynamic.reset();
        sim.leave();
    }

    // Applies the packet through the class that the packet table makes of its type; true when
    // finished with, false when held.
    bool apply(std::string const& bytes) {
        auto held = client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
        EXPECT_NE(held, nullptr);
        return held && held->applyPacket(data, sim, arguments);
    }

    // A connection that never connected, for its list of held packets (the frame's retries).
    static std::unique_ptr<client::Client> unconnectedClient() {
        qvl::test::LogCapture quiet;
        return std::make_unique<client::Client>("127.0.0.1", 70000, 10000, nullptr);
    }
    static void hold(client::Client& client, std::string const& bytes) {
        client.heldPackets.push_back(
            client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0)));
    }

    static constexpr uint32_t existingId = 3;
    ClientProgramData data;
    Simulation sim;
    ExecutableArguments arguments{0, nullptr};
    std::shared_ptr<simulation::Dynamic> dynamic;
};

} // namespace qvl::client::test
