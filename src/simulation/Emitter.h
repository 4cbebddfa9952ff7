#pragma once

#include <cstdint>
#include <memory>

#include <glm/gtc/type_precision.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "simulation/EmitterClock.h"
#include "simulation/SimObject.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::simulation {

class VehicleAnchor;
class Dynamic;

// A replicated particle emitter (kind 6): an emitter type by index, placed at a world position
// or fixed to a dynamic (optionally one of its meshes), a brick or a vehicle, with a tint, a
// particle scale and an optional aim along a dynamic's look. The server sends its state with
// its age on creation and in the next four update passes after each change; the client emits
// from it every frame. No physics body. Main thread only.
class Emitter : public SimObject {
public:
    enum AttachKind : uint8_t { attachWorld = 0, attachDynamic = 1, attachBrick = 2, attachVehicle = 3 };

    static constexpr unsigned stateBytes = 36;
    static constexpr unsigned creationBytes = 8 + stateBytes;
    static constexpr int updatesPerChange = 4;

    Emitter(unsigned short emitterType, glm::vec3 const& position);
    ~Emitter() override;

    // SimObject.
    void onCreation() override {}
    void requestDestruction() override;
    bool requiresNetUpdate() override;
    unsigned getCreationPacketBytes() const override { return creationBytes; }
    unsigned getUpdatePacketBytes() const override { return stateBytes; }
    // Id, age (milliseconds since the registry made it, by simulationNowMS32), then the state.
    void addToCreationPacket(unsigned char* out) const override;
    void addToUpdatePacket(unsigned char* out) override;

    // The 36-byte emitter state.
    void writeState(unsigned char* out) const;
    void writeState(ByteWriter& out) const;
    // Client: applies a state. The pointer form reads exactly stateBytes that the caller made
    // sure are there; the reader form returns false (reader failed, emitter unchanged) when they
    // are not. Non-finite floats become their defaults.
    void readFromPacket(unsigned char const* in);
    bool readFromPacket(ByteReader& in);
    // Client: reads a whole creation record into a new emitter: its id, its age (from which
    // `startTime` = `clientTick` − age), then the state. Null (reader failed) when it does not fit.
    static std::shared_ptr<Emitter> readCreationRecord(ByteReader& in, uint32_t& id, int64_t clientTick);

    // Setters (server); each marks four update passes when it changes something.
    void setType(unsigned short type);
    void setColor(glm::u8vec4 const& colour);
    // Clamped to [0.2, 5]; NaN is ignored.
    void setScale(float scale);
    // A null dynamic stops aiming (id −1, range 0).
    void aimWith(std::shared_ptr<Dynamic> const& dynamic, float range);

    // Placement (server); each replaces the previous attachment and marks four update passes.
    void setPosition(glm::vec3 const& position);
    // A null dynamic or vehicle is logged and changes nothing.
    void attachToDynamic(std::shared_ptr<Dynamic> const& dynamic, int mesh, glm::vec3 const& offset);
    void attachToBrick(unsigned brickId, glm::vec3 const& position);
    void attachToVehicle(std::shared_ptr<VehicleAnchor> const& vehicle, glm::vec3 const& offset);

    // Server: the emitter's world position through whatever it is fixed to.
    glm::vec3 getPosition() const;

    int pendingUpdates = 0;
    unsigned short emitterType = 0;
    uint8_t attachKind = attachWorld;
    glm::vec3 position{0.0f};
    int32_t attachedId = 0;
    int32_t meshIndex = -1;
    glm::u8vec4 colour{255, 255, 255, 255};
    int32_t aimDynamicId = -1;
    float aimRange = 0.0f;
    float scale = 1.0f;
    std::weak_ptr<Dynamic> attachedDynamic;
    std::weak_ptr<VehicleAnchor> vehicle;
    uint32_t brickId = 0xffffffffu;
    // Client.
    int64_t startTime = 0;
    EmitterClock emissionClock;
    std::weak_ptr<Dynamic> cachedAimDynamic;

private:
    void markChanged() { pendingUpdates = updatesPerChange; }
};

} // namespace qvl::simulation
