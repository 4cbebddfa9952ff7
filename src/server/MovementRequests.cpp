#include "server/MovementRequests.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <span>
#include <vector>

#include <enet/enet.h>

#include "network/JoinedClient.h"
#include "network/MovementInputsMessage.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "simulation/Quantization.h"
#include "simulation/SimClock.h"
#include "simulation/WaterSurface.h"

namespace qvl::server {

namespace {

constexpr char const* shortAdjustmentLine = "Packet too small to be a physics adjustment packet";
constexpr uint32_t shortAdjustmentReportMs = 1000;

// Request 6's fixed head: type, dynamic id, the record's interval byte, its content flags and
// its position byte.
constexpr size_t adjustmentHead = 8;
constexpr unsigned char hasTransform = 1, hasVelocity = 2, hasAngularVelocity = 4;
constexpr unsigned char positionIsDelta = 4;

bool finiteVector(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Standard output, not the log; rate-limited so that no player can flood the server's output.
void reportShortAdjustment(ClientData& player) {
    uint32_t now = simulation::simulationNowMS32();
    if (player.shortAdjustmentReported && now - player.lastShortAdjustmentReportMs < shortAdjustmentReportMs)
        return;
    player.shortAdjustmentReported = true;
    player.lastShortAdjustmentReportMs = now;
    std::cout << shortAdjustmentLine << std::endl;
}

// Steps the controllers of one list, erasing those whose body is gone.
void replay(std::vector<simulation::PlayerController>& controllers, simulation::PhysicsWorld& world, float elapsedMs,
            simulation::WaterSurface const& water) {
    for (size_t index = 0; index < controllers.size();) {
        if (controllers[index].controlWithLastInput(world, elapsedMs, water))
            controllers.erase(controllers.begin() + static_cast<std::ptrdiff_t>(index));
        else
            index++;
    }
}

} // namespace

simulation::WaterSurface serverWater(ServerProgramData const& pd) {
    if (!pd.hasWater)
        return simulation::PlayerController::noWater;
    return simulation::WaterSurface(pd.waterLevel, pd.windStrength, pd.windDirection, pd.wavePhase);
}

void movementInputs(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                    ServerProgramData const* pd) {
    network::MovementInputsMessage message;
    if (!packet || !message.read(std::span<unsigned char const>(packet->data, packet->dataLength)))
        return;
    if (!client || !client->clientData || !pd || !pd->world || !message.finite())
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    for (simulation::PlayerController& controller : ClientData::of(client->clientData)->controllers) {
        std::shared_ptr<simulation::Dynamic> body = controller.target.lock();
        if (!body || body->getID() != message.dynamicId)
            continue;
        simulation::MovementKeys keys = simulation::MovementKeys::fromBits(message.bits);
        // The client repeats unchanged inputs every 100 ms with its newest camera position, which
        // the step only stores. With the same keys and look the step would store what the
        // controller already holds: only new keys or a new look (a jump press always is new)
        // take the step.
        if (!keys.jumpPressed && message.bits == controller.keys().bits() && message.look == controller.lookDirection) {
            controller.cameraPosition = message.camera;
            return;
        }
        controller.control(*pd->world, 0.0f, message.look, message.camera, keys, serverWater(*pd));
        // A press jumps once, here: the tick replays the stored inputs until the next request,
        // and a release that comes a tick late must not lift the body a second time.
        controller.jumpPressed = false;
        return;
    }
}

void applyPhysicsAdjustment(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                            ServerProgramData const* pd) {
    if (!packet || !client || !client->clientData)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    unsigned char const* data = packet->data;
    size_t length = packet->dataLength;
    if (length < adjustmentHead) {
        reportShortAdjustment(*player);
        return;
    }
    uint32_t id = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                  static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
    unsigned char content = data[6];
    unsigned char positionByte = data[7];
    size_t needed = adjustmentHead;
    if (content & hasTransform)
        needed += (positionByte & positionIsDelta ? 4 : 8) + 4;
    if (content & hasVelocity)
        needed += 6;
    if (content & hasAngularVelocity)
        needed += 4;
    if (length < needed) {
        reportShortAdjustment(*player);
        return;
    }
    if (!pd || !pd->dynamics)
        return;
    std::shared_ptr<simulation::Dynamic> dynamic = pd->dynamics->find(id);
    if (!dynamic)
        return;
    auto const& controlled = player->controlledDynamics;
    if (std::find(controlled.begin(), controlled.end(), dynamic) == controlled.end())
        return;

    btRigidBody* rigid = dynamic->getBody();
    unsigned char const* at = data + adjustmentHead;
    if (content & hasTransform) {
        glm::vec3 position;
        bool anchored = dynamic->readUpdatePosition(at, positionByte, position);
        at += positionByte & positionIsDelta ? 4 : 8;
        glm::quat rotation;
        simulation::getQuaternion(at, rotation);
        at += 4;
        // NaN on one server body would spread through everything it touches.
        if (anchored && finiteVector(position) && std::isfinite(rotation.x) && std::isfinite(rotation.y) &&
            std::isfinite(rotation.z) && std::isfinite(rotation.w))
            rigid->setWorldTransform(btTransform(simulation::toBullet(rotation), simulation::toBullet(position)));
    }
    if (content & hasVelocity) {
        glm::vec3 velocity;
        simulation::getVelocity(at, velocity);
        at += 6;
        if (finiteVector(velocity))
            rigid->setLinearVelocity(simulation::toBullet(velocity));
    }
    if (content & hasAngularVelocity) {
        glm::vec3 angularVelocity;
        simulation::getAngularVelocity(at, angularVelocity);
        if (finiteVector(angularVelocity))
            rigid->setAngularVelocity(simulation::toBullet(angularVelocity));
    }
}

void moveControlledBodies(ServerProgramData& pd, float elapsedMs) {
    if (!pd.world)
        return;
    simulation::WaterSurface water = serverWater(pd);
    for (size_t index = 0; index < pd.clients.size(); index++)
        if (std::shared_ptr<ClientData> player = pd.clients[index])
            replay(player->controllers, *pd.world, elapsedMs, water);
    replay(pd.botControllers, *pd.world, elapsedMs, water);
}

} // namespace qvl::server
