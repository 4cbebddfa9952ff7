#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio/SoundLocation.h"

namespace qvl {
struct ExecutableArguments;
}
namespace qvl::simulation {
class Dynamic;
class StaticObject;
} // namespace qvl::simulation
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::client {

struct ClientProgramData;
struct Simulation;

// The checks that every handler of the client loop's server packets makes before it applies its
// packet, as one row per packet type: readiness, then length, then the addressed object.
struct FamilyRule {
    enum class Stage : uint8_t {
        atOnce,         // applies in any stage
        inGame,         // waits until the connection stage is inGame
        inGameOrDropped // thrown away when it arrives outside a game
    };
    enum class Store : uint8_t {
        none,
        bricks,      // waits for the brick store
        worldDecals, // waits for the world decal store
        voiceChat,   // dropped without voice chat
        customDecals // dropped without the player-image store
    };
    enum class Missing : uint8_t { none, waits, dropped };

    // A row names its type, class, stage and shortest length; every other field it leaves out
    // is none, 0, false or null.
    uint8_t type;
    char const* className;
    Stage stage;
    Store store = Store::none;
    Missing missing = Missing::none; // what a missing addressed object does
    uint8_t shortest;                // the shortest usable packet, type byte included
    // A shorter packet is held like an unready one instead of dropped.
    bool shortWaits = false;
    // Strings (a length byte and its bytes) that must lie wholly inside the packet: `stringCount`
    // of them back to back from `stringsAt`, followed by `afterStrings` more bytes.
    uint8_t stringsAt = 0;
    uint8_t stringCount = 0;
    uint8_t afterStrings = 0;
    uint8_t idAt = 0; // the 32-bit id of the addressed object; 0 for none
    // The object kind (1 dynamic, 2 static, 7 vehicle) comes before the id.
    bool kindByte = false;
    bool vehicles = false;           // with `kindByte`: vehicles may be addressed too
    char const* kindError = nullptr; // logged for any other kind
    uint8_t locationAt = 0;          // a sound location field at this offset; 0 for none
    // Floats at fixed offsets that must be finite: `floatCount` of them from `floatsAt`.
    uint8_t floatsAt = 0;
    uint8_t floatCount = 0;
};

// The 36 packet types of the family (types 14 and 55 share a class), in type order.
std::span<FamilyRule const> familyRules();
// The row of a packet type; null outside the family.
FamilyRule const* familyRule(uint8_t type);

// What the shared check found: whether the handler may go on and, when not, its answer.
struct FamilyCheck {
    bool passed = false;
    bool finished = true; // the handler's answer when not passed: true finished with, false wait
    std::shared_ptr<simulation::Dynamic> dynamic;
    std::shared_ptr<simulation::StaticObject> staticObject;
    std::shared_ptr<vehicles::Vehicle> vehicle;
    audio::SoundLocation location;
};

// Runs the row's checks on the packet (type byte included).
FamilyCheck checkFamilyPacket(FamilyRule const& rule, std::span<unsigned char const> packet,
                              ClientProgramData const& programData, Simulation const& simulation,
                              ExecutableArguments const& arguments);

} // namespace qvl::client
