#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "simulation/SimObject.h"

namespace qvl {
class ByteReader;
class ByteWriter;
} // namespace qvl

namespace qvl::simulation {

class VehicleAnchor;
class Dynamic;

// A replicated point or spot light (kind 5): colour, brightness, flicker, blinking, a corona, an
// optional spinning cone and shadows. It stands alone, is carried by a dynamic (a flashlight) or
// is fixed at an offset to a vehicle or a dynamic. The server sends its whole state on creation
// and in the next four update passes after each change; the client turns the state into a drawn
// position, brightness and direction every frame. No physics body. Main thread only.
class Light : public SimObject {
public:
    static constexpr unsigned stateBytes = 78;
    static constexpr unsigned creationBytes = 4 + stateBytes;
    static constexpr int updatesPerChange = 4;

    Light(glm::vec3 const& position, glm::vec3 const& colour, float brightness, float flicker, float coronaWidth);
    ~Light() override;

    // A client-only light that no registry holds and nothing sends (the light preview).
    static std::shared_ptr<Light> makeLocal(glm::vec3 const& position);

    // SimObject.
    void requestDestruction() override {}
    void onCreation() override {}
    bool requiresNetUpdate() override;
    unsigned getCreationPacketBytes() const override { return creationBytes; }
    unsigned getUpdatePacketBytes() const override { return stateBytes; }
    void addToCreationPacket(unsigned char* out) const override;
    void addToUpdatePacket(unsigned char* out) override;

    // The 78-byte light state.
    void writeState(unsigned char* out) const;
    void writeState(ByteWriter& out) const;
    // Client: applies a light state. Received values go through the setters' ranges (a value that
    // is not finite becomes the default), so a server cannot hand the renderer NaN or huge values.
    // The pointer form reads exactly stateBytes that the caller made sure are there; the reader
    // form returns false (reader failed, light unchanged) when they are not.
    void readFromPacket(unsigned char const* in);
    bool readFromPacket(ByteReader& in);

    // Setters (server); each marks four update passes.
    void setColor(glm::vec3 const& colour);
    void setBrightness(float brightness);
    void setFlicker(float flicker);
    void setBlink(float period, float depth);
    void setCoronaWidth(float width);
    void setShadows(bool shadows);
    // Normalised; a vector of length 0.0001 or less (or not finite) changes nothing.
    void setDirection(glm::vec3 const& direction);
    void setConeAngle(float degrees);
    void setSpin(float degreesPerSecond);

    // Attachments (server); each replaces the previous one and marks four update passes.
    void setPosition(glm::vec3 const& position);
    void setHolder(std::shared_ptr<Dynamic> const& holder);
    void attachToVehicle(std::shared_ptr<VehicleAnchor> const& vehicle, glm::vec3 const& offset);
    void attachToDynamic(std::shared_ptr<Dynamic> const& dynamic, int mesh, glm::vec3 const& offset);

    // Server: the light's world position through whatever carries it.
    glm::vec3 getPosition() const;
    // The distance at which brightness × (largest colour component) / (1 + d²) falls to 0.02,
    // at most 500.
    float getRange() const;
    // cos(half the cone angle), or -2 (reached by no cosine) without a cone.
    float getConeCosine() const;
    // Client drawing, relative to the light's own frame; `tick` is the client's millisecond tick.
    float getRenderedBrightness(unsigned tick) const;
    glm::vec3 getRenderedDirection(unsigned tick) const;
    glm::vec3 getRenderedPosition(unsigned tick) const;

    int pendingUpdates = 0;
    glm::vec3 position{0.0f};
    glm::vec3 colour{1.0f};
    float brightness = 0.0f;
    float flicker = 0.0f;
    float blinkPeriod = 0.0f;
    float blinkDepth = 1.0f;
    float coronaWidth = 0.0f;
    glm::vec3 direction{0.0f, -1.0f, 0.0f};
    float coneAngle = 0.0f;
    float spin = 0.0f;
    bool shadows = true;
    int32_t holderId = -1;
    int32_t vehicleId = -1;
    int32_t dynamicId = -1;
    int32_t meshIndex = -1;
    // Client drawing state.
    mutable glm::vec3 flickerFrom{0.0f};
    mutable glm::vec3 flickerTo{0.0f};
    mutable uint32_t flickerStart = 0;
    mutable uint32_t flickerEnd = 0;
    mutable float spinAngle = 0.0f;
    mutable uint32_t lastDirectionTick = 0;
    mutable glm::vec3 smoothedDirection{0.0f, -1.0f, 0.0f};
    mutable bool smoothedValid = false;
    std::weak_ptr<Dynamic> holder;
    std::weak_ptr<VehicleAnchor> vehicle;
    std::weak_ptr<Dynamic> attachedDynamic;

private:
    void markChanged() { pendingUpdates = updatesPerChange; }
    void clearAttachments();
};

} // namespace qvl::simulation
