/*
 * Holds a light's settings, carries them over the network and works out what to draw for a given
 * tick. Setters and readFromPacket clamp to the same ranges, so the drawing methods can count on
 * finite values. A light follows at most one target, kept as an id for the wire and a weak pointer
 * for lookups. The const drawing methods for direction and position still advance stored spin,
 * smoothing and flicker state, so their results depend on the ticks of earlier calls.
 */
#include "simulation/Light.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <glm/geometric.hpp>

#include "core/ByteReader.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/VehicleAnchor.h"

namespace qvl::simulation {

namespace {

constexpr float pi = 3.14159265358979f;

// Clamps a value into [low, high]; a value that is not finite becomes `fallback`.
float clampOr(float value, float low, float high, float fallback) {
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, low, high);
}

// 0 means no cone, and a negative or non-finite angle also ends there. Any positive angle is kept
// between 1 and 179 degrees, so 0.3 becomes 1.
float clampConeAngle(float degrees) {
    if (!std::isfinite(degrees) || degrees <= 0.0f)
        return 0.0f;
    return std::clamp(degrees, 1.0f, 179.0f);
}

glm::vec3 clampColour(glm::vec3 const& colour) {
    return {clampOr(colour.x, 0, 1, 1), clampOr(colour.y, 0, 1, 1), clampOr(colour.z, 0, 1, 1)};
}

bool finiteLightVector(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// One generator for every light's flicker, seeded once from the system's random device.
std::mt19937& flickerRandom() {
    static std::mt19937 generator = [] {
        std::random_device device("default");
        return std::mt19937(device());
    }();
    return generator;
}

glm::vec3 transformed(btTransform const& transform, glm::vec3 const& local) {
    return toGlm(transform * toBullet(local));
}

} // namespace

// A negative brightness is allowed down to -500 because getRange reads it as a range given
// directly. The arguments may be non-finite; each then falls back to a neutral value.
Light::Light(glm::vec3 const& position, glm::vec3 const& colour, float brightness, float flicker, float coronaWidth)
    : position(finiteLightVector(position) ? position : glm::vec3(0.0f)), colour(clampColour(colour)),
      brightness(clampOr(brightness, -500.0f, 100000.0f, 0.0f)), flicker(clampOr(flicker, 0.0f, 16.0f, 0.0f)),
      coronaWidth(clampOr(coronaWidth, 0.0f, 256.0f, 0.0f)) {}

Light::~Light() {
    holder.reset();
    vehicle.reset();
    attachedDynamic.reset();
}

std::shared_ptr<Light> Light::makeLocal(glm::vec3 const& position) {
    return std::make_shared<Light>(position, glm::vec3(1.0f), 0.0f, 0.0f, 0.0f);
}

bool Light::requiresNetUpdate() {
    updatePending = pendingUpdates > 0;
    return updatePending;
}

// Writes 78 bytes: sixteen floats, three ids and two single bytes. readFromPacket picks the floats
// by index, so the order here must match it.
void Light::writeState(ByteWriter& out) const {
    for (float value : {position.x, position.y, position.z, colour.x, colour.y, colour.z, brightness, flicker,
                        coronaWidth, direction.x, direction.y, direction.z, coneAngle, spin, blinkPeriod, blinkDepth})
        out.writeF32(value);
    out.writeI32(holderId);
    out.writeI32(vehicleId);
    out.writeI32(dynamicId);
    // 255 marks no mesh, so indexes 0 to 254 survive the trip and anything else is read back as
    // -1.
    out.writeU8(meshIndex < 0 || meshIndex > 255 ? 255 : static_cast<uint8_t>(meshIndex));
    // The bit is inverted: set means that the light casts no shadows.
    out.writeU8(shadows ? 0 : 1);
}

void Light::writeState(unsigned char* out) const {
    ByteWriter writer;
    writeState(writer);
    std::copy(writer.data().begin(), writer.data().end(), out);
}

// The 4-byte id comes first, then the same state that an update carries.
void Light::addToCreationPacket(unsigned char* out) const {
    ByteWriter writer;
    writer.writeU32(id);
    writeState(writer);
    std::copy(writer.data().begin(), writer.data().end(), out);
}

// Each written update uses up one of the pending ones, which requiresNetUpdate checks; the count
// stops at zero.
void Light::addToUpdatePacket(unsigned char* out) {
    writeState(out);
    pendingUpdates = std::max(0, pendingUpdates - 1);
}

void Light::readFromPacket(unsigned char const* in) {
    ByteReader reader(in, stateBytes);
    readFromPacket(reader);
}

bool Light::readFromPacket(ByteReader& in) {
    // Checking the whole length first means that a short packet leaves the light unchanged.
    if (!in.has(stateBytes)) {
        in.fail();
        return false;
    }
    float values[16];
    for (float& value : values)
        value = in.readF32();
    int32_t newHolder = in.readI32(), newVehicle = in.readI32(), newDynamic = in.readI32();
    uint8_t mesh = in.readU8(), flags = in.readU8();

    // A changed id makes the cached pointer stale, so it is dropped; only the id is known here,
    // and getPosition returns the stored position until a pointer is set again. A new holder also
    // restarts the direction smoothing, so the beam does not sweep over from the previous one.
    if (newHolder != holderId) {
        holder.reset();
        smoothedValid = false;
    }
    if (newVehicle != vehicleId)
        vehicle.reset();
    if (newDynamic != dynamicId)
        attachedDynamic.reset();
    holderId = newHolder;
    vehicleId = newVehicle;
    dynamicId = newDynamic;
    meshIndex = mesh == 255 ? -1 : mesh;
    shadows = (flags & 1) == 0;

    glm::vec3 received(values[9], values[10], values[11]);
    float length = finiteLightVector(received) ? glm::length(received) : 0.0f;
    // A direction too short to normalise, or not finite, becomes straight down.
    glm::vec3 newDirection = std::isfinite(length) && length > 0.0001f ? received / length : glm::vec3(0, -1, 0);
    // The spin is measured from the base direction, so a new direction starts again at angle zero.
    if (newDirection != direction)
        spinAngle = 0.0f;
    direction = newDirection;

    glm::vec3 newPosition(values[0], values[1], values[2]);
    position = finiteLightVector(newPosition) ? newPosition : glm::vec3(0.0f);
    colour = clampColour({values[3], values[4], values[5]});
    brightness = clampOr(values[6], -500.0f, 100000.0f, 0.0f);
    flicker = clampOr(values[7], 0.0f, 16.0f, 0.0f);
    coronaWidth = clampOr(values[8], 0.0f, 256.0f, 0.0f);
    coneAngle = clampConeAngle(values[12]);
    spin = clampOr(values[13], -3600.0f, 3600.0f, 0.0f);
    blinkPeriod = clampOr(values[14], 0.0f, 60.0f, 0.0f);
    blinkDepth = clampOr(values[15], 0.0f, 1.0f, 1.0f);
    return true;
}

void Light::setColor(glm::vec3 const& value) {
    colour = clampColour(value);
    markChanged();
}

void Light::setBrightness(float value) {
    brightness = clampOr(value, -500.0f, 100000.0f, 0.0f);
    markChanged();
}

void Light::setFlicker(float value) {
    flicker = clampOr(value, 0.0f, 16.0f, 0.0f);
    markChanged();
}

void Light::setBlink(float period, float depth) {
    blinkPeriod = clampOr(period, 0.0f, 60.0f, 0.0f);
    blinkDepth = clampOr(depth, 0.0f, 1.0f, 1.0f);
    markChanged();
}

void Light::setCoronaWidth(float value) {
    coronaWidth = clampOr(value, 0.0f, 256.0f, 0.0f);
    markChanged();
}

void Light::setShadows(bool value) {
    shadows = value;
    markChanged();
}

// Unlike a received state, an unusable vector here keeps the old direction and does not mark a
// change.
void Light::setDirection(glm::vec3 const& value) {
    if (!finiteLightVector(value))
        return;
    float length = glm::length(value);
    if (!std::isfinite(length) || length <= 0.0001f)
        return;
    direction = value / length;
    markChanged();
}

void Light::setConeAngle(float degrees) {
    coneAngle = clampConeAngle(degrees);
    markChanged();
}

void Light::setSpin(float value) {
    spin = clampOr(value, -3600.0f, 3600.0f, 0.0f);
    markChanged();
}

// Every method that places or attaches the light calls this first, which keeps the targets
// mutually exclusive. It does not touch the position.
void Light::clearAttachments() {
    holder.reset();
    vehicle.reset();
    attachedDynamic.reset();
    holderId = vehicleId = dynamicId = meshIndex = -1;
}

// Detaches the light even when the value is not finite; the stored position then stays as it was.
void Light::setPosition(glm::vec3 const& value) {
    clearAttachments();
    if (finiteLightVector(value))
        position = value;
    markChanged();
}

void Light::setHolder(std::shared_ptr<Dynamic> const& dynamic) {
    clearAttachments();
    holder = dynamic;
    holderId = dynamic ? static_cast<int32_t>(dynamic->getID()) : -1;
    markChanged();
}

// While attached, `position` is an offset in the target's own space, not a world position. A
// non-finite offset keeps the old numbers. attachToDynamic works the same way.
void Light::attachToVehicle(std::shared_ptr<VehicleAnchor> const& target, glm::vec3 const& offset) {
    clearAttachments();
    if (finiteLightVector(offset))
        position = offset;
    vehicle = target;
    vehicleId = target ? static_cast<int32_t>(target->getID()) : -1;
    markChanged();
}

void Light::attachToDynamic(std::shared_ptr<Dynamic> const& dynamic, int mesh, glm::vec3 const& offset) {
    clearAttachments();
    if (finiteLightVector(offset))
        position = offset;
    attachedDynamic = dynamic;
    dynamicId = dynamic ? static_cast<int32_t>(dynamic->getID()) : -1;
    // Without a dynamic the mesh index would refer to nothing, so it stays -1.
    meshIndex = dynamic ? mesh : -1;
    markChanged();
}

// Gives the world position. A holder's own position is used as it is, while for a vehicle or
// dynamic the stored offset is carried through the body's transform. When the target has gone or
// has no body, the stored position is returned unchanged.
glm::vec3 Light::getPosition() const {
    if (holderId != -1) {
        if (auto carrier = holder.lock(); carrier && carrier->getBody())
            return toGlm(carrier->getPosition());
    }
    if (vehicleId != -1) {
        if (auto target = vehicle.lock(); target && target->getBody())
            return transformed(target->getBody()->getWorldTransform(), position);
    }
    if (dynamicId != -1) {
        if (auto target = attachedDynamic.lock(); target && target->getBody())
            return transformed(target->getBody()->getWorldTransform(), position);
    }
    return position;
}

// Solves brightness * strongest / (1 + r * r) = 0.02 for the distance r, capped at 500. Brightness
// 2 with a full colour channel gives the root of 99, about 9.95. A negative brightness of -30
// means a range of 30 unless the colour is black.
float Light::getRange() const {
    float strongest = std::max({colour.x, colour.y, colour.z});
    if (brightness < 0.0f)
        return strongest <= 0.0f ? 0.0f : std::min(500.0f, -brightness);
    float x = brightness * strongest;
    // At or below the threshold the root would be zero or of a negative number.
    if (x <= 0.02f)
        return 0.0f;
    return std::min(500.0f, std::sqrt(x / 0.02f - 1.0f));
}

float Light::getConeCosine() const {
    // The angle is the full width of the cone, so half of it is used: 90 degrees gives cos 45,
    // about 0.71. Without a cone the result is -2, lower than any cosine, so no direction falls
    // outside.
    if (coneAngle > 0.0f)
        return std::cos(coneAngle * 0.5f * pi / 180.0f);
    return -2.0f;
}

float Light::getRenderedBrightness(unsigned tick) const {
    if (blinkPeriod <= 0.0f || blinkDepth <= 0.0f)
        return brightness;
    double period = blinkPeriod;
    double phase = std::fmod(tick / 1000.0, period) / period;
    // Full brightness at the start of a period, lowest halfway through. With brightness 10, period
    // 2 s and depth 0.5, tick 1000 is phase 0.5 and gives 5.
    return static_cast<float>(brightness * (1.0 - (1.0 - std::cos(2.0 * M_PI * phase)) * 0.5 * blinkDepth));
}

glm::vec3 Light::getRenderedDirection(unsigned tick) const {
    // The first call has no earlier tick, so no time passes. A repeated call with the same tick
    // also has dt 0 and advances neither the spin nor the smoothing.
    uint32_t dt = lastDirectionTick != 0 ? tick - lastDirectionTick : 0;
    lastDirectionTick = tick;
    if (spin != 0.0f) {
        float radiansPerSecond = spin * pi / 180.0f;
        // At 90 degrees per second a 500 ms step adds 45 degrees. The angle is kept within one
        // turn so that it does not lose precision as it grows.
        spinAngle = std::fmod(radiansPerSecond * (dt / 1000.0f) + spinAngle, 2.0f * pi);
        if (spinAngle < 0.0f)
            spinAngle += 2.0f * pi;
    }
    glm::vec3 d = direction;
    if (holderId != -1) {
        if (smoothedValid) {
            // The share moved toward the new direction depends on elapsed time, not on the number
            // of calls: 60 ms covers about 63 percent of the way.
            float k = 1.0f - std::exp(-static_cast<float>(dt) / 60.0f);
            glm::vec3 s = smoothedDirection * (1.0f - k) + d * k;
            float length = glm::length(s);
            // Two opposite directions can cancel to almost nothing, which cannot be normalised;
            // the target direction is taken instead.
            smoothedDirection = length > 0.0001f ? s / length : d;
        } else {
            smoothedDirection = d;
        }
        smoothedValid = true;
        d = smoothedDirection;
    }
    // The angle is tested, not the spin speed, so a light whose spin was set back to 0 stays
    // turned where it stopped.
    if (spinAngle == 0.0f)
        return d;
    float c = std::cos(spinAngle), s = std::sin(spinAngle);
    // Turns about the vertical axis: at 90 degrees (0, 0, 1) becomes (1, 0, 0). The height part is
    // unchanged, so a light pointing straight down looks the same at any angle.
    return {d.x * c + d.z * s, d.y, d.z * c - d.x * s};
}

// Lets the light wander around its stored position, at most `flicker` units away. Each leg lasts
// 40 to 160 ms and starts from the previous leg's target, so the path has no jumps.
glm::vec3 Light::getRenderedPosition(unsigned tick) const {
    if (flicker <= 0.0f)
        return position;
    if (tick >= flickerEnd) {
        auto& random = flickerRandom();
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        flickerFrom = flickerTo;
        glm::vec3 next;
        // Drawing again until the point lies inside the unit sphere spreads the targets evenly
        // over it; taking the cube as it is would favour the corners.
        do {
            next = {unit(random), unit(random), unit(random)};
        } while (glm::dot(next, next) > 1.0f);
        flickerTo = next;
        flickerStart = tick;
        flickerEnd = tick + std::uniform_int_distribution<uint32_t>(40, 160)(random);
    }
    float t = static_cast<float>(tick - flickerStart) / static_cast<float>(flickerEnd - flickerStart);
    glm::vec3 offset = flickerTo;
    if (t <= 1.0f) {
        // Eases in and out of each leg: a quarter of the time covers about 16 percent of the way,
        // half the time covers half.
        float s = t * t * (3.0f - 2.0f * t);
        offset = flickerFrom * (1.0f - s) + flickerTo * s;
    }
    return position + offset * flicker;
}

} // namespace qvl::simulation
