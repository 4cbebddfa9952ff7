/*
 * Runs the client's part of movement for a frame. updateControllers turns keys, mouse state and
 * camera into one step per player controller and sends the resulting input packets, and
 * predictLocalCollisions stamps time windows on the loose dynamics that the controlled objects
 * push. The lookups at the end find the own player, the equipped item and the vehicle in the
 * Simulation's lists. One of them, getRiddenVehicle, also feeds updateControllers, where riding
 * rules out jets and crawling.
 */
#include "client/ControllerStep.h"

#include <cmath>
#include <string>

#include <SDL2/SDL_keyboard.h>
#include <btBulletDynamicsCommon.h>

#include "audio/AudioSystem.h"
#include "client/Client.h"
#include "client/Simulation.h"
#include "network/MovementInputsMessage.h"
#include "network/PacketChannel.h"
#include "render/Camera.h"
#include "simulation/Dynamic.h"
#include "simulation/Item.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "simulation/SimObject.h"
#include "simulation/WaterSurface.h"
#include "tools/ItemHotbar.h"
#include "ui/InputMap.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

using simulation::Dynamic;
using ui::InputCommand;

namespace {

// The dynamic of a body tagged as a dynamic's, without the log line dynamicFromBody writes for
// other kinds (walls and bricks touch everything).
Dynamic* dynamicOf(btCollisionObject const* body) {
    if (!body || body->getUserIndex() != simulation::bodyKindDynamic)
        return nullptr;
    // The returned pointer carries no ownership, so it may be used only while something else keeps
    // the dynamic alive.
    return dynamic_cast<Dynamic*>(simulation::PhysicsBody::ownerOf(body, simulation::bodyKindDynamic).get());
}

// Wraps at 2^32, so 4294967297.0 gives 1. Converting a double beyond the range of uint32_t without
// the fmod would be undefined behaviour.
uint32_t truncatedMs(double ms) { return static_cast<uint32_t>(std::fmod(ms, 4294967296.0)); }

} // namespace

bool ControllerStep::control(simulation::PlayerController& controller, ui::InputMap& input,
                             render::Camera const& camera, float milliseconds, simulation::PhysicsWorld& world,
                             bool jet, bool crawl, simulation::WaterSurface const& water) {
    controller.onServer = false;
    // First person holds only for the controller whose body the camera follows. The expired() test
    // is needed because two empty weak pointers both lock to null and would compare equal.
    controller.firstPerson =
        camera.firstPerson && !controller.target.expired() && camera.target.lock() == controller.target.lock();
    simulation::MovementKeys keys;
    keys.jumpPressed = input.pollCommand(InputCommand::jump);
    keys.jumpHeld = input.isCommandKeydown(InputCommand::jump);
    keys.forward = input.isCommandKeydown(InputCommand::walkForward);
    // With Ctrl down the forward key may be half of "drop item"; it walks only when dropping has
    // a key of its own.
    if (keys.forward && (SDL_GetModState() & KMOD_CTRL) &&
        input.getKeyBind(InputCommand::dropItem) == input.getKeyBind(InputCommand::walkForward))
        keys.forward = false;
    keys.backward = input.isCommandKeydown(InputCommand::walkBackward);
    keys.left = input.isCommandKeydown(InputCommand::walkLeft);
    keys.right = input.isCommandKeydown(InputCommand::walkRight);
    keys.jet = jet;
    keys.crawl = crawl;
    return controller.control(world, milliseconds, camera.direction, camera.position, keys, water);
}

void ControllerStep::updateControllers(Simulation& simulation, simulation::PhysicsWorld* world, ui::InputMap& input,
                                       FrameInput const& frame, float milliseconds,
                                       simulation::WaterSurface const& water, audio::AudioSystem* audio, Client* client,
                                       uint32_t nowMs) {
    if (!world || simulation.playerControllers.empty())
        return;
    bool jet = false, crawl = false, left = false;
    // With the mouse free or input suppressed, jets, crawling and the left button stay false. The
    // walking and jump keys are not covered by this test, as control() reads them itself.
    if (frame.mouseLocked && !input.isSuppressed()) {
        bool riding = getRiddenVehicle(simulation) != nullptr;
        jet = simulation.canJet && frame.rightButtonHeld && !frame.rightButtonTaken && !riding;
        crawl = input.isCommandKeydown(InputCommand::crawl) && !frame.ghostBrickShown && !riding;
        left = frame.leftButtonHeld;
    }
    // Stands in when the simulation has no camera, so the controllers are stepped all the same.
    render::Camera fallbackCamera(1.0f, 90.0f, 0.5f, 1000.0f);
    render::Camera const& camera = simulation.camera ? *simulation.camera : fallbackCamera;

    auto& controllers = simulation.playerControllers;
    for (size_t index = 0; index < controllers.size();) {
        simulation::PlayerController& controller = *controllers[index];
        controller.fastSend = left || frame.freeCameraOn;
        controller.walkSpeedScale = simulation.walkSpeedFactor;
        // With the free camera on, the keys go in empty, so no walking or jumping is asked of the
        // body while the camera flies. The local control() is bypassed, so Jump is not polled in
        // such a frame either.
        bool finished = frame.freeCameraOn
                            ? controller.control(*world, milliseconds, camera.direction, camera.position, {}, water)
                            : control(controller, input, camera, milliseconds, *world, jet, crawl, water);
        if (finished) {
            // The next controller slides into this index, so the index stays where it is. The
            // reference `controller` is dead after the erase, hence the continue before the sound
            // and the packet.
            controllers.erase(controllers.begin() + static_cast<std::ptrdiff_t>(index));
            continue;
        }
        index++;
        if (controller.jumped && audio)
            audio->playSound("Jump", audio::SoundLocation{}, 1.0f, 1.0f);
        if (client) {
            std::string packet = network::makeMovementInputsPacket(controller, nowMs);
            // An empty packet means that nothing is due for this controller now.
            if (!packet.empty())
                client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::controls);
        }
    }
}

bool ControllerStep::touchesUncontrolled(simulation::PhysicsWorld const& world, btCollisionObject const* body) {
    // Fills a list of its own, because predictLocalCollisions calls this while it iterates over
    // `touching`; sharing that list would change it under the loop.
    world.getTouching(body, -1, touchingOther);
    for (btCollisionObject* other : touchingOther) {
        Dynamic const* dynamic = dynamicOf(other);
        if (dynamic && !dynamic->controlledHere)
            return true;
    }
    return false;
}

void ControllerStep::predictLocalCollisions(Simulation& simulation, simulation::PhysicsWorld* world, bool enabled,
                                            double nowMs) {
    if (!world || !enabled)
        return;
    uint32_t now = truncatedMs(nowMs);
    float nowF = static_cast<float>(now);
    // First pass: each loose dynamic in contact with an own object gets a fresh window, unless it
    // is of kind 2 or also touches another dynamic not controlled here. Of two loose objects that
    // lean on each other, neither is started.
    for (auto const& own : simulation.controlledObjects) {
        btRigidBody const* ownBody = own ? own->getBody() : nullptr;
        if (!ownBody)
            continue;
        world->getTouching(ownBody, -1, touching);
        for (btCollisionObject* body : touching) {
            Dynamic* pushed = dynamicOf(body);
            if (!pushed || pushed->controlledHere || pushed->getKind() == 2)
                continue;
            if (touchesUncontrolled(*world, body))
                continue;
            // Slot 1 keeps the time of the last push and slot 0 the end of the window. A push at
            // 10000 stores 10000 and 10250, and continued contact renews both in each call.
            pushed->localCollisionTimes[1] = now;
            pushed->localCollisionTimes[0] = now + predictionHoldMs;
        }
    }
    if (!simulation.dynamics)
        return;
    // Second pass: an object that has left the own body keeps its window while it still moves, so
    // a shoved object is not dropped from prediction in mid-slide. Slot 1 stays untouched here,
    // which is what bounds the extensions.
    for (auto const& dynamic : simulation.dynamics->objects) {
        btRigidBody const* body = dynamic->getBody();
        if (!body || dynamic->controlledHere)
            continue;
        // The window must still be open, the speed above the minimum and the last push less than
        // 1500 ms old. After a push at 10000 the last extension can come at 11499 and then ends at
        // 11749. The negated comparisons also skip a body whose speed is NaN.
        if (!(static_cast<float>(dynamic->localCollisionTimes[0]) > nowF) ||
            !(body->getLinearVelocity().length2() > minPredictedSpeedSquared) ||
            !(static_cast<float>(dynamic->localCollisionTimes[1] + predictionLimitMs) > nowF))
            continue;
        if (!touchesUncontrolled(*world, body))
            dynamic->localCollisionTimes[0] = now + predictionHoldMs;
    }
}

std::shared_ptr<Dynamic> ControllerStep::getOwnPlayer(Simulation const& simulation) {
    return simulation.controlledObjects.empty() ? nullptr : simulation.controlledObjects.front();
}

std::shared_ptr<simulation::Item> ControllerStep::getOwnEquippedItem(Simulation const& simulation,
                                                                     tools::ItemHotbar const* hotbar) {
    // `selected` is checked against both ends of the inventory, since it is used as an index
    // below.
    if (!simulation.dynamics || !hotbar || !hotbar->isOpen || hotbar->selected < 0 ||
        hotbar->selected >= static_cast<int>(simulation.inventory.size()))
        return nullptr;
    int32_t id = simulation.inventory[static_cast<size_t>(hotbar->selected)];
    // An id of -1 marks an empty slot. Without this test it would be searched for as 4294967295.
    if (id == -1)
        return nullptr;
    for (auto const& dynamic : simulation.dynamics->objects) {
        // The first object with the id settles the search: if it is not of kind 1, the result is
        // empty and no later object is tried.
        if (dynamic->getID() == static_cast<uint32_t>(id))
            return dynamic->getKind() == 1 ? std::dynamic_pointer_cast<simulation::Item>(dynamic) : nullptr;
    }
    return nullptr;
}

namespace {

// The own body's id: the body of the first controller, when it still exists.
bool ownBodyId(Simulation const& simulation, int32_t& id) {
    // Testing `vehicles` here lets both callers walk the vehicle list without a null check of
    // their own, so this call must stay ahead of their loops.
    if (!simulation.vehicles || simulation.playerControllers.empty())
        return false;
    std::shared_ptr<Dynamic> body = simulation.playerControllers.front()->target.lock();
    if (!body)
        return false;
    id = static_cast<int32_t>(body->getID());
    return true;
}

} // namespace

std::shared_ptr<vehicles::Vehicle> ControllerStep::getDrivenVehicle(Simulation const& simulation) {
    int32_t id = 0;
    if (!ownBodyId(simulation, id))
        return nullptr;
    for (auto const& vehicle : simulation.vehicles->objects)
        if (vehicle->driverId == id)
            return vehicle;
    return nullptr;
}

std::shared_ptr<vehicles::Vehicle> ControllerStep::getRiddenVehicle(Simulation const& simulation) {
    int32_t id = 0;
    if (!ownBodyId(simulation, id))
        return nullptr;
    for (auto const& vehicle : simulation.vehicles->objects) {
        // The driver is stored apart from the seats, so both have to be compared to find any
        // rider.
        if (vehicle->driverId == id)
            return vehicle;
        for (auto const& seat : vehicle->seats)
            if (seat.occupantId == id)
                return vehicle;
    }
    return nullptr;
}

} // namespace qvl::client
