#pragma once

// A client world for the server packet handlers of the client loop, for the fuzzer and for the
// regression test that replays its corpus: every store of a joined game, a few objects of each
// kind the handlers address (dynamics 0 to 2, static objects 0 and 1, vehicles 0 and 1), a hat
// model "cap" and a face "smile", and the camera, particle system and windows that the handlers'
// effects reach.
// An input is: a byte choosing the family's type (modulo its 36 types), a byte choosing the
// connection stage (modulo 4), then the packet after its type byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <enet/enet.h>

#include "audio/AudioSystem.h"
#include "audio/VoiceChat.h"
#include "bricks/BrickHolder.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ServerPacketFamily.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ExecutableArguments.h"
#include "graphics/Model.h"
#include "render/Camera.h"
#include "render/ParticleSystem.h"
#include "render/WorldDecals.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/StaticObject.h"
#include "tools/BrickDebris.h"
#include "tools/CustomDecalStore.h"
#include "ui/ChatWindow.h"
#include "ui/DebugMenu.h"
#include "ui/UserInterface.h"
#include "vehicles/Vehicle.h"

namespace qvl::fuzz {

class ServerPacketFamilyWorld {
public:
    // Needs the game folder as working directory (for the cube model); the objects live in
    // `physics`, the client's world.
    explicit ServerPacketFamilyWorld(std::shared_ptr<simulation::PhysicsWorld> physics) {
        programData.physicsWorld = std::move(physics);
        type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        simulation.netTypes.push_back(type);
        simulation.buildRegistries();
        for (uint32_t id = 0; id < 3; id++)
            simulation.dynamics->createWithID(id, programData.physicsWorld, type, btVector3(float(id) * 4, 5, 0),
                                              btQuaternion(0, 0, 0, 1));
        for (uint32_t id = 0; id < 2; id++) {
            simulation.staticObjects->createWithID(id, programData.physicsWorld, type, btVector3(float(id) * 4, 1, 8),
                                                   btQuaternion(0, 0, 0, 1));
            simulation.vehicles->createWithID(id);
        }
        simulation.bricks = std::make_unique<bricks::BrickHolder>(nullptr, nullptr, nullptr);
        simulation.worldDecals = std::make_unique<render::WorldDecals>();
        programData.audio = std::make_shared<audio::AudioSystem>(); // the null back end in fuzzing
        programData.voiceChat = std::make_shared<audio::VoiceChat>(programData.audio);
        programData.customDecalStore = std::make_shared<tools::CustomDecalStore>();
        simulation.brickDebris = std::make_unique<tools::BrickDebris>(nullptr, nullptr);
        simulation.camera = std::make_shared<render::Camera>(1.0f, 90.0f, 0.5f, 1000.0f);
        programData.particleSystem = std::make_unique<render::ParticleSystem>();
        programData.chatWindow = std::make_shared<ui::ChatWindow>();
        programData.debugMenu = std::make_shared<ui::DebugMenu>();
        programData.userInterface = std::make_shared<ui::UserInterface>();
        // A hat model and a face, so that part and decal packets naming them reach their effects.
        programData.hatNames.push_back("cap");
        programData.hatModels.push_back(
            std::make_unique<graphics::Model>(simulation::DynamicType::cubeModelPath, true, glm::vec3(1.0f)));
        programData.faceDecalNames.push_back("smile");
    }

    // Applies one input (see above); the handler's answer, or false for an input too short to
    // name a type and a stage.
    bool apply(uint8_t const* data, size_t size) {
        if (size < 2)
            return false;
        auto rules = client::familyRules();
        std::string bytes(1, char(rules[data[0] % rules.size()].type));
        bytes.append(reinterpret_cast<char const*>(data + 2), size - 2);
        arguments.connectionStage =
            static_cast<ConnectionStage>(data[1] % (static_cast<int>(ConnectionStage::inGame) + 1));
        auto held = client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
        return held && held->applyPacket(programData, simulation, arguments);
    }

    std::shared_ptr<simulation::DynamicType> type = std::make_shared<simulation::DynamicType>();
    client::ClientProgramData programData;
    client::Simulation simulation;
    ExecutableArguments arguments{0, nullptr};
};

} // namespace qvl::fuzz
