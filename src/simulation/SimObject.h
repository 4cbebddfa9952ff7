#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

namespace qvl::simulation {

// The one-byte kind of a replicated or scripted object: byte 1 of the creation, update and
// deletion packets and the "type" field of a scripted object table.
enum class SimObjectType : unsigned char {
    invalid = 0,
    dynamic = 1, // items too
    staticObject = 2,
    client = 3, // scripts only
    brick = 4,  // scripts only
    light = 5,
    emitter = 6,
    vehicle = 7,
    rope = 8,
};

// The tag in every Bullet rigid body's user index, set when the body is made and never changed.
// Code that holds only a body reads this first and only then interprets the user pointer:
// 20, 30 and 50 carry a separately allocated std::shared_ptr<SimObject>, 40 the Brick, 10 none.
enum BodyKind : int {
    bodyKindGround = 10, // the ground plane and every terrain tile
    bodyKindDynamic = 20,
    bodyKindStatic = 30,
    bodyKindBrick = 40,
    bodyKindVehicle = 50,
};

// The abstract base of every replicated world object. The object registry of each kind is its
// only creator: it sets `self`, `id` and `creationTime`, calls `onCreation`, and on destruction
// calls `requestDestruction` and releases `self`. Main thread only.
class SimObject {
public:
    uint32_t creationTime = 0;    // millisecond tick at which the registry created the object
    uint32_t id = 0;              // unique within the kind, never reused
    bool updateRequested = false; // one-shot request for an update record
    // Keeps the object alive while it is registered, whoever else holds it. Bodies that must
    // lead back to the object copy it (see BodyKind).
    std::shared_ptr<SimObject> self;
    bool updatePending = false; // the latest answer of requiresNetUpdate

    SimObject() = default;
    SimObject(SimObject const&) = delete;
    SimObject& operator=(SimObject const&) = delete;

    // The virtual operations, in the order the registries rely on.

    // Take out of the physics world what the object put there and drop references to other
    // objects, so that the last shared pointer can be released.
    virtual void requestDestruction() = 0;
    // Server, once per sending pass: whether an update record is due. Overrides store their
    // answer in `updatePending`.
    virtual bool requiresNetUpdate();
    // Right after `id`, `creationTime` and `self` are set.
    virtual void onCreation() = 0;
    // The script metatable when it differs from the registry's; null for all but items.
    virtual char const* getLuaMetatable() const;
    virtual unsigned getCreationPacketBytes() const = 0;
    virtual unsigned getUpdatePacketBytes() const = 0;
    // False (and `out` untouched) when the object has no position: its updates go to every
    // client in every pass.
    virtual bool getNetRelevancePosition(glm::vec3& out) const;
    virtual void requireFullNetUpdate();
    // Asked right after addToUpdatePacket: whether later records rest on the one just written.
    virtual bool lastUpdateAnchorsLaterOnes() const;
    // Called on a copy of the update record sent at a reduced rate (factor 2 or 4).
    virtual void scaleUpdateInterval(unsigned char* record, unsigned factor) const;
    virtual void addToCreationPacket(unsigned char* out) const = 0;
    virtual void addToUpdatePacket(unsigned char* out) = 0;
    virtual ~SimObject();

    uint32_t getID() const { return id; }
    uint32_t getCreationTime() const { return creationTime; }
};

} // namespace qvl::simulation
