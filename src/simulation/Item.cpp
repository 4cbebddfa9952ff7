/*
 * Keeps an item's holder, display and animation state, packs it into a fixed 21-byte block and
 * applies such a block on the client. On the server the holder is worked out from two weak
 * references, and writeState feeds both the creation record and the state packet. On the client
 * readState moves the body in or out of the world and starts or stops animations, which
 * updateSwing then advances and getSwingAngle and getKickAmount turn into a pose. writeState and
 * readState must agree byte for byte.
 */
#include "simulation/Item.h"

#include <cmath>
#include <cstring>

#include <glm/gtc/constants.hpp>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/DynamicType.h"
#include "simulation/ModelRecords.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Quantization.h"

namespace qvl::simulation {

namespace {

constexpr float swingSpeed = 0.03f; // radians per millisecond
constexpr float kickLengthMS = 90.0f;
constexpr float kickRiseMS = 18.0f;

} // namespace

Item::Item(std::shared_ptr<PhysicsWorld> const& world, std::shared_ptr<DynamicType> type, btVector3 const& position,
           btQuaternion const& rotation)
    : Dynamic(world, std::move(type), position, rotation) {}

Item::~Item() {
    cachedHolder.reset();
    dynamicHolder.reset();
    owner.reset();
}

char const* Item::getLuaMetatable() const { return "metatable_item"; }

unsigned char Item::getKind() const { return 1; }

unsigned Item::getKindCreationBytes() const { return stateBytes; }

void Item::addKindCreationData(unsigned char* out) const { writeState(out); }

bool Item::isHeld() const {
    if (isClientCopy())
        return heldReceived;
    return !owner.expired() || !dynamicHolder.expired();
}

// A holding dynamic takes precedence over an owning player. The result can be empty while isHeld
// is true, when the owner has no carrying body; the state then carries the held flag with holder
// id -1.
std::shared_ptr<Dynamic> Item::getHolder() const {
    if (auto holder = dynamicHolder.lock())
        return holder;
    if (auto player = owner.lock())
        return player->carryingBody();
    return nullptr;
}

bool Item::isEquipped() const {
    if (!dynamicHolder.expired())
        return true;
    auto player = owner.lock();
    return player && player->getHeldItem().get() == this;
}

void Item::makeDisplay(unsigned brickId) {
    isDisplay = true;
    displayBrickId = brickId;
    applyDisplayBody();
}

// Makes the body float in place: nothing pushes against it, gravity is off and any motion is
// stopped. savedGravity is zeroed along with the body's own gravity so that the two agree. Without
// a body this does nothing.
void Item::applyDisplayBody() {
    if (!body)
        return;
    btRigidBody* rigid = body->get();
    rigid->setCollisionFlags(rigid->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    rigid->setGravity(btVector3(0, 0, 0));
    savedGravity = btVector3(0, 0, 0);
    rigid->setLinearVelocity(btVector3(0, 0, 0));
    rigid->setAngularVelocity(btVector3(0, 0, 0));
    gravityChanged = true;
    PhysicsWorld* world = body->getWorld();
    // The bounding box can be refreshed only for a body that has been added to the world, because
    // the box belongs to its broadphase entry.
    if (!isClientCopy() && world && world->hasBody(rigid))
        world->dynamicsWorld->updateSingleAabb(rigid);
}

// One turn about the vertical axis takes 6.25 units of the clock. Only the fraction of a turn is
// kept: a clock of 7.8125 is 1.25 turns, which gives a quarter turn.
glm::quat Item::displaySpin(float clock) {
    float turns = clock / 6.25f;
    float angle = glm::two_pi<float>() * (turns - std::floor(turns));
    return glm::quat(std::cos(angle / 2), 0.0f, std::sin(angle / 2), 0.0f);
}

void Item::turnDisplay(float clock) {
    if (!isDisplay || !inWorld || !body || !body->getWorld())
        return;
    btRigidBody* rigid = body->get();
    // Starting from the current transform keeps the position; only the rotation is replaced.
    btTransform transform = rigid->getWorldTransform();
    transform.setRotation(toBullet(displaySpin(clock)));
    rigid->setWorldTransform(transform);
    body->getWorld()->dynamicsWorld->updateSingleAabb(rigid);
}

void Item::playAnimation(int id, bool loop) {
    if (loop) {
        loopAnimation = id;
        return;
    }
    // Clients notice a one-shot by the counter being different, not larger, so playing the same id
    // twice is seen as new and the wrap from 255 to 0 does no harm.
    oneShotCounter++;
    oneShotAnimation = id;
}

// Ends loops only. noAnimation stops whichever loop is running; another id stops the loop only if
// it is the current one.
void Item::stopAnimation(int id) {
    if (id == noAnimation || id == loopAnimation)
        loopAnimation = noAnimation;
}

int Item::modelAnimationCount() const {
    return type && type->model ? static_cast<int>(type->model->animations.size()) : 0;
}

void Item::startClientAnimation(int id, bool loop) {
    if (id == swingAnimation) {
        // Or-ing the flag lets a single swing arrive during a looping one without ending the loop.
        // A swing already under way goes on from its present angle, whereas a kick starts again
        // from zero.
        swingLoops |= loop;
        swinging = true;
    } else if (id == kickAnimation) {
        kickLoops |= loop;
        kicking = true;
        kickTime = 0;
    } else if (id >= 0 && id < modelAnimationCount() && modelInstance) {
        if (loop)
            modelInstance->playAnimation(id, true);
        else
            modelInstance->restartAnimation(id);
    }
}

// For the swing and the kick only the loop flag is cleared, so the motion under way runs to its
// end in updateSwing instead of snapping back.
void Item::stopClientAnimation(int id) {
    if (id == swingAnimation)
        swingLoops = false;
    else if (id == kickAnimation)
        kickLoops = false;
    else if (id >= 0 && id < modelAnimationCount() && modelInstance)
        modelInstance->stopAnimation(id);
}

// Advances both built-in animations by the elapsed milliseconds; a negative or non-finite step
// counts as zero. A swing is one full turn of swingAngle, about 209 ms at 0.03 radians per
// millisecond.
void Item::updateSwing(float ms) {
    if (!std::isfinite(ms) || ms < 0)
        ms = 0;
    if (kicking) {
        kickTime += ms;
        if (kickTime >= kickLengthMS) {
            // A looping kick keeps the time left over, so the rhythm does not drift: 85 ms plus a
            // 16 ms step gives 101, which continues at 11.
            kickTime = kickLoops ? std::fmod(kickTime, kickLengthMS) : 0.0f;
            kicking = kickLoops;
        }
    }
    if (swinging) {
        swingAngle += ms * swingSpeed;
        if (swingAngle >= glm::two_pi<float>()) {
            if (swingLoops) {
                swingAngle = std::fmod(swingAngle, glm::two_pi<float>());
            } else {
                swingAngle = 0;
                swinging = false;
            }
        }
    }
}

// Turns the running angle into a smooth stroke and return: 0 at the start, minus a quarter turn
// when swingAngle reaches pi, and 0 again after the full turn.
float Item::getSwingAngle() const { return (1.0f - std::cos(swingAngle)) * (-glm::half_pi<float>()) * 0.5f; }

// Rises in a straight line to 1 during the first 18 ms, then falls off as a square over the
// remaining 72. At 54 ms half of the fall is left, so the result is 0.25.
float Item::getKickAmount() const {
    if (!kicking)
        return 0;
    if (kickTime < kickRiseMS)
        return kickTime / kickRiseMS;
    float falling = 1.0f - (kickTime - kickRiseMS) / (kickLengthMS - kickRiseMS);
    return falling * falling;
}

// Packs an animation id into one byte: 0 for none, 1 for the swing, 255 for the kick and id + 2
// for model animations. Ids above 252 have no code and are sent as none. animationFromCode is the
// inverse, so both must change together.
unsigned char Item::animationCode(int id) {
    if (id == swingAnimation)
        return 1;
    if (id == kickAnimation)
        return 255;
    if (id >= 0 && id <= 252)
        return static_cast<unsigned char>(id + 2);
    return 0;
}

int Item::animationFromCode(unsigned char code) {
    if (code == 0)
        return noAnimation;
    if (code == 1)
        return swingAnimation;
    if (code == 255)
        return kickAnimation;
    return code - 2;
}

// Fills exactly stateBytes bytes of `out`: holder id 0-3, flags 4, slot 5, loop 6, one-shot 7,
// counter 8, position 9-16 and rotation 17-20. readState uses the offsets 9 and 17 directly.
void Item::writeState(unsigned char* out) const {
    auto holder = getHolder();
    int32_t holderId = holder ? static_cast<int32_t>(holder->getID()) : -1;
    ByteWriter writer;
    writer.writeI32(holderId);
    writer.writeU8(static_cast<uint8_t>((isHeld() ? 1 : 0) | (isEquipped() ? 2 : 0) | (isDisplay ? 4 : 0)));
    // 255 stands for no slot, so only slots 0 to 254 can be sent.
    writer.writeU8(slot < 0 || slot > 254 ? 255 : static_cast<uint8_t>(slot));
    writer.writeU8(animationCode(loopAnimation));
    writer.writeU8(animationCode(oneShotAnimation));
    writer.writeU8(oneShotCounter);
    unsigned char packed[12];
    simulation::addPosition(packed, toGlm(getPosition()));
    simulation::addQuaternion(packed + 8, toGlm(getRotation()));
    writer.writeBytes(packed, sizeof(packed));
    std::memcpy(out, writer.data().data(), stateBytes);
}

void Item::readState(unsigned char const* in, bool fromCreation, float snapshotTarget) {
    ByteReader reader(in, stateBytes);
    holderIdReceived = reader.readI32();
    unsigned char flags = reader.readU8();
    unsigned char slotByte = reader.readU8();
    int loop = animationFromCode(reader.readU8());
    int oneShot = animationFromCode(reader.readU8());
    unsigned char counter = reader.readU8();
    glm::vec3 position;
    glm::quat rotation;
    simulation::getPosition(in + 9, position);
    simulation::getQuaternion(in + 17, rotation);

    heldReceived = flags & 1;
    equippedReceived = flags & 2;
    slot = slotByte == 255 ? -1 : slotByte;
    if ((flags & 4) && !isDisplay) {
        isDisplay = true;
        applyDisplayBody();
    }

    // The body is moved only when the held flag and its presence in the world disagree. For an
    // item that stays in the world the received position and rotation are not applied here.
    if (heldReceived) {
        if (inWorld)
            removeFromWorld();
    } else if (!inWorld) {
        btTransform transform(toBullet(rotation), toBullet(position));
        returnToWorld(transform);
        // Clearing the buffer and adding with interval 0 leaves one snapshot stamped now, so the
        // item appears where it was dropped and does not glide there from its old place.
        interpolator.reset();
        interpolator.addSnapshot(position, rotation, snapshotTarget, 0);
        setDrawnTransform(position, rotation);
    }

    if (loop != loopAnimation) {
        // The old loop has to be stopped while loopAnimation still names it.
        stopClientAnimation(loopAnimation);
        loopAnimation = loop;
        startClientAnimation(loop, true);
    }
    if (counter != oneShotCounter) {
        // The counter is stored even for a creation record; otherwise the next ordinary state
        // would replay a one-shot from before the item was created here.
        oneShotCounter = counter;
        oneShotAnimation = oneShot;
        if (!fromCreation)
            startClientAnimation(oneShot, false);
    }
}

std::string Item::makeStatePacket() {
    auto holder = getHolder();
    lastSentHolderId = holder ? static_cast<int>(holder->getID()) : -1;
    lastSentEquipped = isEquipped();
    std::string packet(statePacketBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(packet.data());
    out[0] = statePacketType;
    uint32_t itemId = getID();
    // The id goes out lowest byte first, so 258 becomes 2, 1, 0, 0; the state follows at byte 5.
    for (int i = 0; i < 4; i++)
        out[1 + i] = static_cast<unsigned char>(itemId >> (8 * i));
    writeState(out + 5);
    return packet;
}

std::shared_ptr<Item> readItemCreation(ByteReader& reader, std::vector<std::shared_ptr<DynamicType>> const& types,
                                       simulation::ObjHolder<Dynamic>& holder,
                                       std::shared_ptr<PhysicsWorld> const& world, float snapshotTarget) {
    DynamicCreationRecord record;
    if (!record.read(reader)) {
        error("Item creation record does not fit its packet at byte " + std::to_string(reader.position()));
        reader.fail();
        return nullptr;
    }
    if (record.kind != 1 || record.kindData.size() != Item::stateBytes) {
        error("Item creation record of a dynamic that is not an item");
        reader.fail();
        return nullptr;
    }
    std::shared_ptr<DynamicType> type = findLoadedType(types, record.typeID);
    if (!type) {
        error("Item creation record names unknown type " + std::to_string(record.typeID));
        reader.fail();
        return nullptr;
    }
    // The cast is unchecked at run time and rests on the kind test above.
    return std::static_pointer_cast<Item>(record.create(type, types, holder, world, snapshotTarget));
}

} // namespace qvl::simulation
