/*
 * Moves items between the world and a player's slots or hand, makes and destroys the lights tied
 * to the player, and packs the packets that tell the player about abilities, inventory and click
 * actions. Items, lights, the vehicle and the controlled body are reached through weak pointers,
 * so the methods lock them first and treat a gone object as absent. Pick-ups go through
 * takeOutOfWorld and drops through putBackIntoWorld, which set the item's owner and slot; their
 * callers check or clear the reference in the slot or hand and send the inventory.
 */
#include "server/ClientData.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "graphics/Model.h"
#include "network/JoinedClient.h"
#include "server/BrickStream.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleSeats.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicType.h"
#include "simulation/Emitter.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "tools/ClickAction.h"
#include "vehicles/Vehicle.h"

#include <enet/enet.h>

namespace qvl::server {

namespace {

glm::vec3 const freeCameraColor{1.0f, 0.85f, 0.25f};
constexpr float effectLightBrightness = 150.0f;
constexpr float flashlightCorona = 0.8f;
constexpr float freeCameraCorona = 6.0f;
constexpr float flashlightConeDegrees = 80.0f;

// A hand item carries slot -1, which fails this test, so the callers use it both as an index guard
// and to tell a slot from the hand.
bool validSlot(int slot) { return slot >= 0 && slot < ClientData::inventorySlots; }

// The collision box's half extents of a dynamic, scaled by its model and by itself.
glm::vec3 scaledHalfExtents(simulation::Dynamic const& dynamic) {
    // Without a model the size counts as zero, which leaves only the fixed gap of 0.25 in
    // droppedItemTransform.
    if (!dynamic.type || !dynamic.type->model)
        return glm::vec3(0.0f);
    return dynamic.type->model->collisionHalfExtents * dynamic.type->model->scale * dynamic.scale;
}

// Walking speed in percent as packet 27 carries it: rounded half away from zero, at most 255,
// at least 1 (also for a value that is not a number).
uint8_t walkSpeedPercent(float scale) {
    // A scale of 1.0 gives 100 and 3.0 is capped at 255; 0.004 gives 0.4, which rounds to 0 and is
    // raised to 1.
    double percent = std::round(100.0 * static_cast<double>(scale));
    if (percent > 255.0)
        return 255;
    // Written as a negation because a value that is not a number fails both comparisons; it must
    // end here, since casting it to an integer is undefined.
    if (!(percent > 0.0))
        return 1;
    return static_cast<uint8_t>(percent);
}

// Wraps to 0 after 2^32 ms, about 49.7 days. The remainder is taken before the cast because
// converting a double too large for uint32_t is undefined. Compare such times by unsigned
// subtraction, which survives the wrap.
uint32_t nowMs() { return static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)); }

} // namespace

// `self` is still empty after construction. It must be set before the first item is taken, because
// takeOutOfWorld hands it to the item as its owner.
ClientData::ClientData(std::shared_ptr<network::JoinedClient> joined) : client(std::move(joined)), joinedMs(nowMs()) {}

// Defined here, where BrickStream is a complete type: the header only declares it, and destroying
// the unique_ptr to it needs the full definition.
ClientData::~ClientData() = default;

void ClientData::send(std::string const& bytes) const {
    if (client)
        client->send(network::EnetPacket::make(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE),
                     network::PacketChannel::events);
}

void ClientData::leaveVehicle(ServerProgramData const* pd) {
    if (!vehicle.expired())
        server::exitVehicle(pd, *this, false);
}

glm::vec3 ClientData::getCameraPosition() const {
    return controllers.empty() ? glm::vec3(0.0f) : controllers.front().cameraPosition;
}

bool ClientData::bodyReaches(glm::vec3 const& place, float reach) const {
    std::shared_ptr<simulation::Dynamic> body = carryingBody();
    if (!body || !body->getBody() || !std::isfinite(place.x) || !std::isfinite(place.y) || !std::isfinite(place.z))
        return false;
    // The factor is the largest of the body's three scales but never below 1, so a shrunken body
    // keeps the full reach. With a scale of (1, 2, 1) a reach of 10 becomes 20.
    float scale = std::max({1.0f, body->scale.x, body->scale.y, body->scale.z});
    return glm::distance(simulation::toGlm(body->getPosition()), place) <= reach * scale;
}

void ClientData::sendAbilities() const {
    ByteWriter writer;
    writer.writeU8(abilitiesPacketType);
    // Bit 0 is jets, bit 1 the flashlight and bit 2 the free camera; a new record's defaults
    // therefore give 3.
    writer.writeU8(
        static_cast<uint8_t>((jetsEnabled ? 1 : 0) | (flashlightAllowed ? 2 : 0) | (freeCameraAllowed ? 4 : 0)));
    writer.writeU8(walkSpeedPercent(walkSpeedScale));
    send(writer.data());
}

std::shared_ptr<simulation::Item> ClientData::getHeldItem() const {
    if (auto hand = handItem.lock())
        return hand;
    if (holdingSelected && validSlot(selectedSlot))
        return inventory[static_cast<size_t>(selectedSlot)].lock();
    return nullptr;
}

std::shared_ptr<simulation::Dynamic> ClientData::carryingBody() const {
    return controllers.empty() ? nullptr : controllers.front().target.lock();
}

void ClientData::sendClickAction(tools::ClickAction const& action) const {
    // The buffer is one type byte plus packedSize() bytes. writeTo is given no length, so
    // packedSize() must cover all that it writes.
    std::string bytes(1 + action.packedSize(), '\0');
    bytes[0] = static_cast<char>(clickActionPacketType);
    action.writeTo(reinterpret_cast<unsigned char*>(bytes.data() + 1));
    send(bytes);
}

void ClientData::sendInventory() const {
    ByteWriter writer;
    writer.writeU8(inventoryPacketType);
    // The packet has a fixed size of 21 bytes: the type and five ids of four bytes, in slot order.
    for (auto const& slot : inventory) {
        auto item = slot.lock();
        writer.writeU32(item ? item->getID() : emptySlotId);
    }
    send(writer.data());
}

// Clears only this record's reference: the item's own owner and slot stay as they are, and it is
// not put back into the world. Forgetting a hand item sends nothing because the inventory packet
// carries only the slots.
void ClientData::forgetItem(simulation::Item const& item) {
    if (handItem.lock().get() == &item) {
        handItem.reset();
        return;
    }
    // The slot number alone is not enough, as it may refer to another player's inventory; the item
    // in that slot must be this very one.
    if (validSlot(item.slot) && inventory[static_cast<size_t>(item.slot)].lock().get() == &item) {
        inventory[static_cast<size_t>(item.slot)].reset();
        sendInventory();
    }
}

btTransform ClientData::droppedItemTransform(simulation::Item const& item) const {
    btTransform transform = item.getBody() ? item.getBody()->getWorldTransform() : btTransform::getIdentity();
    auto holder = item.getHolder();
    if (!holder)
        return transform;
    // Used when there is no controller or the look is almost straight up or down, where the
    // horizontal part is too short to normalise. Otherwise a look of (0.6, 0.8, 0) is flattened to
    // length 0.6 and becomes (1, 0, 0).
    glm::vec3 direction(0.0f, 0.0f, -1.0f);
    if (!controllers.empty()) {
        glm::vec3 look = controllers.front().lookDirection;
        look.y = 0.0f;
        float length = std::sqrt(look.x * look.x + look.z * look.z);
        if (length > 0.001f)
            direction = look / length;
    }
    glm::vec3 holderHalf = scaledHalfExtents(*holder);
    float reach = std::max(holderHalf.x, holderHalf.z);
    glm::vec3 itemHalf = scaledHalfExtents(item);
    // The half diagonal bounds the item's box at any rotation, which matters because the item
    // keeps its rotation and only its origin is replaced. With a radius of 0.5 and a reach of 0.5
    // the item lands 1.25 in front of the holder.
    float radius = std::sqrt(itemHalf.x * itemHalf.x + itemHalf.y * itemHalf.y + itemHalf.z * itemHalf.z);
    glm::vec3 origin =
        simulation::toGlm(holder->getPosition()) + holder->getColOffset() + direction * (radius + reach + 0.25f);
    transform.setOrigin(simulation::toBullet(origin));
    return transform;
}

void ClientData::putBackIntoWorld(ServerProgramData const* pd, std::shared_ptr<simulation::Item> const& item) {
    // Worked out while the item still has its owner, because the place depends on the item's
    // holder.
    btTransform transform = droppedItemTransform(*item);
    item->owner.reset();
    item->slot = -1;
    item->returnToWorld(transform);
    if (pd)
        pd->markItemChanged(item);
}

// Overwrites the slot or hand without looking at what was there, so callers must have emptied it
// first.
void ClientData::takeOutOfWorld(ServerProgramData const* pd, std::shared_ptr<simulation::Item> const& item, int slot) {
    item->removeFromWorld();
    item->owner = self;
    item->slot = slot;
    if (validSlot(slot))
        inventory[static_cast<size_t>(slot)] = item;
    else
        handItem = item;
    if (pd)
        pd->markItemChanged(item);
}

std::shared_ptr<simulation::Item> ClientData::removeItem(ServerProgramData const* pd, int slot) {
    if (!validSlot(slot))
        return nullptr;
    // The slot is cleared even when its item no longer exists. That case needs no packet, since
    // sendInventory reports such a slot as empty anyway.
    auto item = inventory[static_cast<size_t>(slot)].lock();
    inventory[static_cast<size_t>(slot)].reset();
    if (!item)
        return nullptr;
    putBackIntoWorld(pd, item);
    sendInventory();
    return item;
}

int ClientData::addItem(ServerProgramData const* pd, std::shared_ptr<simulation::Item> const& item, int slot) {
    if (!item || item->isHeld() || item->isDisplay)
        return -1;
    // A slot whose item was destroyed counts as free. With slots 0 and 2 taken, -1 picks slot 1;
    // with all five taken the item is refused.
    if (slot == -1) {
        for (int candidate = 0; candidate < inventorySlots; candidate++)
            if (inventory[static_cast<size_t>(candidate)].expired()) {
                slot = candidate;
                break;
            }
        if (slot == -1)
            return -1;
    }
    if (!validSlot(slot) || !inventory[static_cast<size_t>(slot)].expired())
        return -1;
    takeOutOfWorld(pd, item, slot);
    sendInventory();
    return slot;
}

std::shared_ptr<simulation::Item> ClientData::setHandItem(ServerProgramData const* pd,
                                                          std::shared_ptr<simulation::Item> const& item) {
    auto previous = handItem.lock();
    handItem.reset();
    // Giving the hand the item it already holds must not drop it, so only a different previous
    // item goes back into the world.
    if (previous && previous != item)
        putBackIntoWorld(pd, previous);
    if (item)
        takeOutOfWorld(pd, item, -1);
    return previous;
}

void ClientData::dropAllItems(ServerProgramData const* pd) {
    setHandItem(pd, nullptr);
    // removeItem sends the inventory for each living item it drops, so five full slots cause five
    // packets.
    for (int slot = 0; slot < inventorySlots; slot++)
        removeItem(pd, slot);
}

void ClientData::removeEffects(ServerProgramData const* pd) {
    // The reference is cleared in every case, while destroying the light also needs it to be alive
    // and pd to have its light list.
    for (auto* light : {&flashlight, &freeCameraLight}) {
        auto alive = light->lock();
        light->reset();
        if (alive && pd && pd->lights)
            pd->lights->destroy(alive);
    }
    freeCameraOn = false;
    for (auto& controller : controllers)
        for (auto& jet : controller.jetEmitters) {
            auto alive = jet.lock();
            jet.reset();
            if (alive && pd && pd->emitters)
                pd->emitters->destroy(alive);
        }
}

void ClientData::setFlashlight(ServerProgramData const* pd, bool on, glm::vec3 const& color) {
    if (!pd || !pd->lights)
        return;
    auto light = flashlight.lock();
    auto body = controllers.empty() ? nullptr : controllers.front().target.lock();
    // Anything short of all three conditions falls through to switching off, so a request for "on"
    // from a player whose flashlight was disallowed puts out a light that still burns.
    if (on && flashlightAllowed && body) {
        if (light) {
            // Clamped before comparing, so asking for 1.5 in a channel that already stands at 1
            // counts as no change.
            if (glm::clamp(color, 0.0f, 1.0f) != light->colour)
                light->setColor(color);
            return;
        }
        light = pd->lights->create(simulation::toGlm(body->getPosition()), color, effectLightBrightness, 0.0f,
                                   flashlightCorona);
        light->setConeAngle(flashlightConeDegrees);
        light->setDirection(controllers.front().lookDirection);
        light->setHolder(body);
        flashlight = light;
        playSoundOn(pd, "LightOn", body, 1.0f, 1.0f);
        return;
    }
    if (!light)
        return;
    // Read before the light is destroyed, because the sound is played there when the body is gone.
    glm::vec3 position = light->getPosition();
    pd->lights->destroy(light);
    flashlight.reset();
    if (body)
        playSoundOn(pd, "LightOff", body, 1.0f, 1.0f);
    else
        playSoundAt(pd, "LightOff", position, 1.0f, 1.0f);
}

void ClientData::setFreeCamera(ServerProgramData const* pd, bool on) {
    if (!pd || !pd->lights)
        return;
    // The flag records the permitted state, not the wish. The light then follows it: one is
    // created only if none lives, so repeating a request makes no second light.
    freeCameraOn = on && freeCameraAllowed;
    auto light = freeCameraLight.lock();
    if (freeCameraOn && !light) {
        freeCameraLight =
            pd->lights->create(getCameraPosition(), freeCameraColor, effectLightBrightness, 0.0f, freeCameraCorona);
    } else if (!freeCameraOn && light) {
        pd->lights->destroy(light);
        freeCameraLight.reset();
    }
}

} // namespace qvl::server
