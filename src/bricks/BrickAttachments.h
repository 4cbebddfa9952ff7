#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace qvl::bricks {

// How one wheel brick drives once its bricks are sliced into a vehicle. The field names are also
// the keys scripts use.
struct WheelSettings {
    float engineForce = 200;         // -2000 to 2000; negative drives backward, 0 only rolls
    float brakeForce = 400;          // 0 to 2000
    float steerAngle = 0.5f;         // -3.1415 to 3.1415 radians; 0 does not steer
    float suspensionLength = 0.7f;   // 0.1 to 5 studs
    float suspensionStiffness = 100; // 1 to 1000
    float dampingCompression = 6;    // 1 to 100
    float dampingRelaxation = 10;    // 1 to 100
    float frictionSlip = 1.2f;       // 0.1 to 10
    float rollInfluence = 0.6f;      // 0.1 to 10

    // Brings every field into its range; a value that is not finite takes its default.
    void clampValues();
};

// Vehicle-wide settings carried by a steering brick.
struct SteeringSettings {
    float brickMass = 1.5f;       // 1.5 to 30, per brick
    float angularDamping = 0.03f; // 0 to 1
    bool realisticCenterOfMass = false;

    void clampValues();
};

// A brick's extras: music loop, light, emitter, wheel, steering, horn, vehicle and item spawns.
// A brick holds them through a shared pointer (null for none). This is also the one definition
// of the binary parts format that saves, vehicle files and the wrench packets embed.
class BrickAttachments {
public:
    std::string musicSound; // empty: no music
    float musicVolume = 1.0f;
    float musicPitch = 1.0f;
    bool hasLight = false;
    glm::vec3 color{1, 1, 1};
    float brightness = 50; // negative takes light away
    float flicker = 0;
    float blinkSpeed = 0; // seconds per cycle, 0 for none
    float blinkStrength = 1;
    float coronaWidth = 0;
    float coneAngle = 0; // 0 a point light, else a spotlight of 1 to 179 degrees
    glm::vec3 direction{0, -1, 0};
    float spin = 0; // degrees per second
    glm::vec3 offset{0, 0, 0};
    bool shadows = true;
    std::string emitterType; // empty: no emitter
    bool hasWheel = false;
    WheelSettings wheel;
    bool hasSteering = false;
    SteeringSettings steering;
    bool hasHorn = false;
    std::string hornSound;
    bool vehicleHeadlight = false; // the light becomes the vehicle's headlight once sliced
    std::string vehicleSpawn;      // empty: no vehicle spawn
    std::string itemSpawn;         // empty: no item spawn

    // What the server made for the brick; never written to any format and never clamped.
    int32_t soundLoopId = -1;
    int32_t lightId = -1;
    int32_t emitterId = -1;
    int32_t vehicleId = -1;
    int32_t displayItemId = -1;
    // When a spawned vehicle that is gone may come back: milliseconds of the simulation clock
    // (simulationNow), whole and exact for far longer than any server runs.
    double respawnTime = 0;

    // First flag byte bits; bits 0 and 3 are left to formats that embed this byte.
    static constexpr unsigned char flagMusic = 2;
    static constexpr unsigned char flagLight = 4;
    static constexpr unsigned char flagEmitter = 16;
    static constexpr unsigned char flagWheel = 32;
    static constexpr unsigned char flagSteering = 64;
    static constexpr unsigned char flagHorn = 128;
    // Second flag byte bits.
    static constexpr unsigned char extraVehicleSpawn = 1;
    static constexpr unsigned char extraItemSpawn = 2;
    static constexpr unsigned char extraNoShadows = 4;
    // Light floats of the current format; older saves carry 15 (no blink strength).
    static constexpr size_t lightFloatCount = 16;
    static constexpr size_t maxStringBytes = 255;

    unsigned char getFlags() const;
    unsigned char getExtraFlags() const;

    // Brings every field into range, the five strings first and the light direction last.
    // Everyone who takes attachments from a player or a file calls this before using them.
    void clampValues();
    // Puts the light fields (colour to shadows) back to their defaults.
    void resetLight();
    // Takes `from`'s light: whether there is one and its fields (colour to shadows).
    void copyLight(BrickAttachments const& from);
    // The default headlight of a vehicle, shining along `direction` (0, 0, 1 when it is too short).
    void resetHeadlight(glm::vec3 const& direction);

    // Hands the present parts, in format order, to the sink one field at a time. No flag bytes.
    void writeParts(std::function<void(void const*, size_t)> const& sink) const;
    // Appends both flag bytes, then the parts.
    void write(std::vector<unsigned char>& out) const;

    // Reads the parts the flag bytes name from a source that fills a buffer and answers false
    // when it cannot. False on a short source or more than 16 light floats; the value is then
    // partly read. Applies no ranges: call clampValues afterwards.
    bool readParts(unsigned char flags, unsigned char extraFlags, std::function<bool(void*, size_t)> const& source,
                   size_t lightFloats);
    // Reads both flag bytes and the parts from data[position, length); `position` advances past
    // what was consumed. False when anything runs past `length`.
    bool read(unsigned char const* data, size_t length, size_t& position);
};

} // namespace qvl::bricks
