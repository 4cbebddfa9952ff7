/*
 * Holds one table row per packet type of the family and runs the checks that the row describes
 * before a handler applies its packet. familyRule finds the row by the type byte;
 * checkFamilyPacket then tests the connection stage and the needed store, next the length, strings
 * and floats, and last the addressed object or sound location. The first failed check ends the run
 * with passed false, and finished then says whether the packet is dropped (true) or tried again
 * later (false). On success the result carries a shared pointer to the object found, so the
 * handler need not look it up again.
 */
#include "client/packets/ServerPacketFamily.h"

#include <array>
#include <cmath>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/readSoundLocation.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "simulation/Dynamic.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

using Stage = FamilyRule::Stage;
using Store = FamilyRule::Store;
using Missing = FamilyRule::Missing;

// Each row that sets kindByte needs such a text, because checkFamilyPacket hands kindError to the
// logger without testing it for null.
constexpr char const* meshKindError = "Invalid simobject type for mesh appearance packet";
constexpr char const* highlightKindError = "Invalid simobject type for highlight appearance packet";

// One packet a row, each field by its name (FamilyRule says what a field left out holds).
// clang-format off
constexpr std::array<FamilyRule, 36> rules{{
    {.type = wireId(ServerPacketId::chatMessage), .className = "ChatMessagePacket", .stage = Stage::inGame, .shortest = 2, .stringsAt = 1, .stringCount = 1},
    {.type = wireId(ServerPacketId::evalLoginResponse), .className = "EvalLoginResponsePacket", .stage = Stage::inGameOrDropped, .shortest = 2},
    {.type = wireId(ServerPacketId::consoleLine), .className = "ConsoleLinePacket", .stage = Stage::inGame, .shortest = 3, .stringsAt = 2, .stringCount = 1},
    {.type = wireId(ServerPacketId::takeOverPhysics), .className = "TakeOverPhysicsPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 6, .shortWaits = true, .idAt = 2},
    // The bind bit's id and the vectors that the bits announce are the handler's own checks.
    {.type = wireId(ServerPacketId::cameraSettings), .className = "CameraSettingsPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 2},
    {.type = wireId(ServerPacketId::movementSettings), .className = "MovementSettingsPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 5, .idAt = 1},
    {.type = wireId(ServerPacketId::meshAppearance), .className = "MeshAppearancePacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 23, .idAt = 2, .kindByte = true, .vehicles = true, .kindError = meshKindError, .floatsAt = 7, .floatCount = 4},
    {.type = wireId(ServerPacketId::serverPerformanceDetails), .className = "ServerPerformanceDetailsPacket", .stage = Stage::inGame, .shortest = 9, .floatsAt = 1, .floatCount = 2},
    {.type = wireId(ServerPacketId::centerPrint), .className = "CenterPrintPacket", .stage = Stage::inGame, .shortest = 18, .stringsAt = 17, .stringCount = 1, .floatsAt = 5, .floatCount = 3},
    {.type = wireId(ServerPacketId::highlightAppearance), .className = "HighlightAppearancePacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 26, .idAt = 2, .kindByte = true, .kindError = highlightKindError, .floatsAt = 6, .floatCount = 5},
    {.type = wireId(ServerPacketId::worldStateUpdate), .className = "WorldStateUpdatePacket", .stage = Stage::inGame, .shortest = 238},
    // The brick count and the records after it are the brick messages' own checks (bricks/).
    {.type = wireId(ServerPacketId::addBricks), .className = "AddBricksPacket", .stage = Stage::inGame, .store = Store::bricks, .shortest = 3},
    {.type = wireId(ServerPacketId::removeBricks), .className = "RemoveBricksPacket", .stage = Stage::inGame, .store = Store::bricks, .shortest = 4},
    {.type = wireId(ServerPacketId::addSoundType), .className = "AddSoundTypePacket", .stage = Stage::atOnce, .shortest = 5, .stringsAt = 4, .stringCount = 2},
    {.type = wireId(ServerPacketId::oneShotSound), .className = "OneShotSoundPacket", .stage = Stage::inGameOrDropped, .missing = Missing::waits, .shortest = 11, .locationAt = 11, .floatsAt = 3, .floatCount = 2},
    // Only a loop's start names a place, and only that waits for its object: the handler's check.
    {.type = wireId(ServerPacketId::soundLoop), .className = "SoundLoopPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 6},
    {.type = wireId(ServerPacketId::audioEffect), .className = "AudioEffectPacket", .stage = Stage::atOnce, .shortest = 2, .stringsAt = 1, .stringCount = 1},
    {.type = wireId(ServerPacketId::voiceFrameFromServer), .className = "VoiceFrameFromServerPacket", .stage = Stage::inGameOrDropped, .store = Store::voiceChat, .missing = Missing::dropped, .shortest = 8, .locationAt = 8},
    {.type = wireId(ServerPacketId::voiceStatus), .className = "VoiceStatusPacket", .stage = Stage::atOnce, .store = Store::voiceChat, .shortest = 2},
    {.type = wireId(ServerPacketId::dynamicBuoyancy), .className = "DynamicBuoyancyPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 9, .idAt = 1, .floatsAt = 5, .floatCount = 1},
    {.type = wireId(ServerPacketId::particleEmitterType), .className = "ParticleEmitterTypePacket", .stage = Stage::atOnce, .shortest = 4},
    {.type = wireId(ServerPacketId::playerAbilities), .className = "PlayerAbilitiesPacket", .stage = Stage::inGame, .shortest = 2},
    {.type = wireId(ServerPacketId::meshDecal), .className = "MeshDecalPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 7, .stringsAt = 6, .stringCount = 1, .idAt = 1},
    {.type = wireId(ServerPacketId::specialBrickTypes), .className = "SpecialBrickTypesPacket", .stage = Stage::atOnce, .shortest = 3},
    {.type = wireId(ServerPacketId::itemState), .className = "ItemStatePacket", .stage = Stage::inGame, .missing = Missing::dropped, .shortest = 26, .idAt = 1},
    {.type = wireId(ServerPacketId::inventoryContents), .className = "InventoryContentsPacket", .stage = Stage::inGame, .shortest = 21},
    {.type = wireId(ServerPacketId::nameTag), .className = "NameTagPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 18, .stringsAt = 17, .stringCount = 1, .idAt = 1, .floatsAt = 5, .floatCount = 3},
    {.type = wireId(ServerPacketId::brickPrintTypes), .className = "BrickPrintTypesPacket", .stage = Stage::atOnce, .shortest = 3},
    {.type = wireId(ServerPacketId::chatSuggestion), .className = "ChatSuggestionPacket", .stage = Stage::atOnce, .shortest = 3, .stringsAt = 1, .stringCount = 2},
    {.type = wireId(ServerPacketId::vignette), .className = "VignettePacket", .stage = Stage::inGame, .shortest = 25, .floatsAt = 1, .floatCount = 5},
    {.type = wireId(ServerPacketId::dynamicPart), .className = "DynamicPartPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 6, .stringsAt = 5, .stringCount = 2, .afterStrings = 20, .idAt = 1},
    {.type = wireId(ServerPacketId::decalUpdate), .className = "DecalUpdatePacket", .stage = Stage::atOnce, .store = Store::worldDecals, .shortest = 2},
    {.type = wireId(ServerPacketId::customDecalUpdate), .className = "CustomDecalUpdatePacket", .stage = Stage::atOnce, .store = Store::customDecals, .shortest = 3},
    {.type = wireId(ServerPacketId::bottomPrint), .className = "CenterPrintPacket", .stage = Stage::inGame, .shortest = 18, .stringsAt = 17, .stringCount = 1, .floatsAt = 5, .floatCount = 3},
    {.type = wireId(ServerPacketId::meshHidden), .className = "MeshHiddenPacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 7, .idAt = 1},
    {.type = wireId(ServerPacketId::dynamicScale), .className = "DynamicScalePacket", .stage = Stage::inGame, .missing = Missing::waits, .shortest = 17, .idAt = 1, .floatsAt = 5, .floatCount = 3},
}};
// clang-format on

FamilyCheck answer(bool finished) {
    // passed keeps its default of false, so a result built here tells the handler to stop; only
    // finished varies, true to drop the packet and false to keep it for another try.
    FamilyCheck check;
    check.finished = finished;
    return check;
}

// Whether the store the row needs exists.
bool hasStore(Store store, ClientProgramData const& programData, Simulation const& simulation) {
    // The brick and world decal stores hang on the simulation, the voice chat and custom decal
    // stores on the program data, which is why both are passed in.
    switch (store) {
    case Store::none:
        return true;
    case Store::bricks:
        return simulation.bricks != nullptr;
    case Store::worldDecals:
        return simulation.worldDecals != nullptr;
    case Store::voiceChat:
        return programData.voiceChat != nullptr;
    case Store::customDecals:
        return programData.customDecalStore != nullptr;
    }
    // Reached only by a value outside the enumerators, since each case above returns; such a store
    // counts as absent.
    return false;
}

// A registry that does not exist gives the same null as an unknown id, so the row's missing rule
// decides both cases.
template <typename T>
std::shared_ptr<T> findIn(std::unique_ptr<simulation::ObjHolder<T>> const& registry, uint32_t id) {
    return registry ? registry->find(id) : nullptr;
}

} // namespace

std::span<FamilyRule const> familyRules() { return rules; }

FamilyRule const* familyRule(uint8_t type) {
    // Every held packet looks its row up on every try: by type, not by a search.
    static std::array<FamilyRule const*, 256> const byType = [] {
        // The slots start as null, which is the answer for a type outside the family. The table is
        // filled once, on the first call, with pointers into the constexpr rules, so they stay
        // valid for the whole run. Its 256 slots cover each value of a uint8_t, so the lookup
        // needs no range check. Two rows of the same type would leave only the later one
        // reachable.
        std::array<FamilyRule const*, 256> table{};
        for (auto const& rule : rules)
            table[rule.type] = &rule;
        return table;
    }();
    return byType[type];
}

// The offsets in a row count from the type byte, so packet must be the whole packet and not its
// payload. The steps build on each other: the fixed-offset reads further down rely on the length
// test, and the object lookup runs only for a packet whose strings and floats have passed.
FamilyCheck checkFamilyPacket(FamilyRule const& rule, std::span<unsigned char const> packet,
                              ClientProgramData const& programData, Simulation const& simulation,
                              ExecutableArguments const& arguments) {
    // 1. Readiness.
    bool inGame = arguments.connectionStage == ConnectionStage::inGame;
    // Dropped before its length or contents are looked at, so a malformed packet of such a row
    // gets the same answer as a good one here.
    if (rule.stage == Stage::inGameOrDropped && !inGame)
        return answer(true);
    if (rule.stage == Stage::inGame && !inGame)
        return answer(false);
    // The comparison turns the store into the answer: true for voiceChat and customDecals, which
    // drops the packet, and false for bricks and worldDecals, which holds it. Store::none never
    // gets inside, as hasStore returns true for it.
    if (!hasStore(rule.store, programData, simulation))
        return answer(rule.store == Store::voiceChat || rule.store == Store::customDecals);

    // 2. Length: the fixed fields, then the strings wholly inside the packet.
    if (packet.size() < rule.shortest)
        return answer(!rule.shortWaits);
    // From here on the packet has at least `shortest` bytes. The id and float fields of each row
    // end within that length, so they can be read without another size test; strings and sound
    // locations can reach beyond it.
    ByteReader reader(packet);
    if (rule.stringCount > 0) {
        reader.seek(rule.stringsAt);
        // Each pass reads a length byte and jumps over that many bytes, which leaves the reader at
        // the next string. For dynamicPart the strings start at 5: with lengths 3 and 4 the first
        // ends before offset 9 and the second before 14, and the 20 bytes after them make 34 the
        // smallest size that passes.
        for (unsigned index = 0; index < rule.stringCount; index++)
            reader.skip(reader.readU8());
        reader.skip(rule.afterStrings);
        // One test covers all strings and the bytes after them, which relies on the reader
        // remembering a failed read or skip. A string that runs past the end drops the packet even
        // in a row with shortWaits.
        if (!reader.ok())
            return answer(true);
    }
    // A hostile server must not put NaN into the physics world, the camera or the shaders.
    reader.seek(rule.floatsAt);
    // The seek above is needed because the string walk has moved the reader. In the centerPrint
    // row three floats from offset 5 take bytes 5 to 16, just before the string's length byte at
    // 17. A row without floats skips the loop.
    for (unsigned index = 0; index < rule.floatCount; index++)
        if (!std::isfinite(reader.readF32()))
            return answer(true);

    // 3. The addressed object.
    FamilyCheck check;
    // Offset 0 holds the type byte and can never be an id, so 0 is free to mean that the row
    // addresses no object.
    if (rule.idAt > 0) {
        reader.seek(rule.idAt);
        uint32_t id = reader.readU32();
        // The kind byte sits directly before the id, so with idAt 2 it is byte 1. A row without
        // one is treated as kind 1 and can address dynamics only.
        uint8_t kind = rule.kindByte ? packet[rule.idAt - 1u] : 1;
        bool found = false;
        if (kind == 1) {
            check.dynamic = findIn(simulation.dynamics, id);
            found = check.dynamic != nullptr;
        } else if (kind == 2 && rule.kindByte) {
            check.staticObject = findIn(simulation.staticObjects, id);
            found = check.staticObject != nullptr;
        } else if (kind == 7 && rule.vehicles) {
            // Of the two rows with a kind byte only meshAppearance sets vehicles; a kind of 7 in a
            // highlightAppearance packet goes to the error branch.
            check.vehicle = findIn(simulation.vehicles, id);
            found = check.vehicle != nullptr;
        } else {
            // Waiting cannot turn a wrong kind into a right one, so the packet is dropped whatever
            // the row's missing rule says. Rows without a kind byte do not get here, so their null
            // kindError is not logged.
            error(rule.kindError);
            return answer(true);
        }
        // Among the rows with an id only itemState drops the packet when its object is missing;
        // the others hold it, as the object may still arrive.
        if (!found)
            return answer(rule.missing == Missing::dropped);
    }
    // In both rows with a location, shortest equals locationAt, so the length test above covers
    // only the bytes before the field. On failure the packet is held only if the lookup asks to
    // wait and the row allows it: oneShotSound can be held, while voiceFrameFromServer is dropped
    // either way.
    if (rule.locationAt > 0) {
        unsigned offset = rule.locationAt;
        bool wait = false;
        if (!readSoundLocation(packet, offset, simulation, check.location, wait))
            return answer(!(wait && rule.missing == Missing::waits));
    }
    // finished still has its default of true, but it counts only when passed is false. At most one
    // of the three object pointers is set, the one that matches the kind; the others stay null.
    check.passed = true;
    return check;
}

} // namespace qvl::client
