#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace qvl::tools {

// One timed effect of a click action. Every field exists for every kind; a kind uses its own.
struct ClickActionStep {
    static constexpr uint8_t sound = 0;
    static constexpr uint8_t animation = 1;
    static constexpr uint8_t emitter = 2;
    static constexpr uint8_t light = 3;
    static constexpr uint8_t kickAnimation = 255; // the item's built-in kick, not a model animation

    uint16_t atMs = 0; // after the start of the action
    uint8_t kind = sound;
    uint16_t soundType = 0;
    float pitch = 1;
    float volume = 1;
    uint8_t animationIndex = 0;
    uint16_t emitterType = 0;
    float scale = 1;
    uint16_t durationMs = 0; // how long an emitter or light lasts
    glm::vec3 offset{0.0f};  // from the item, turned with it
    glm::vec3 color{1.0f};
    float brightness = 0; // negative: a light whose reach is the magnitude
    float coronaWidth = 0;

    // The bytes of this step on the wire: 13, 4, 23 or 37 by kind, 3 for an unknown kind.
    uint32_t packedSize() const;
};

// What a client does at once when its player clicks with one item: sounds, item animations,
// particle emitters and lights on a timeline, perhaps repeated while the button is held. The
// server builds it from a script and sends it in packet 41; the client keeps the newest.
class ClickAction {
public:
    static constexpr uint32_t noItem = 0xffffffffu; // clears the client's action
    static constexpr unsigned maxSteps = 32;
    static constexpr unsigned headerBytes = 12;

    // 12 plus each step's packed size (of the first 32 steps).
    uint32_t packedSize() const;
    // Writes the wire form (at most 32 steps, the count byte saying how many) into `out`, which
    // holds packedSize() bytes. Returns the bytes written.
    uint32_t writeTo(unsigned char* out) const;
    // Reads the wire form from `length` bytes. False for a short header, a count above 32, a
    // step kind above 3 or a step that runs past the end; the steps read before stay, and the
    // caller discards the record. An emitter's scale is made valid (1 when not finite, else 0.2
    // to 5); every other float that is not finite becomes its default, and pitch, volume,
    // colour, brightness and corona width are brought into the ranges a script can give them.
    // Bytes after the last step are ignored.
    bool readFrom(unsigned char const* bytes, unsigned length);

    uint32_t itemId = noItem;
    uint32_t serial = 0;
    uint16_t repeatMs = 0;
    uint8_t repeatLimit = 0; // the action starts at most repeatLimit + 1 times
    std::vector<ClickActionStep> steps;
};

} // namespace qvl::tools
