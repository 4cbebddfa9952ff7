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

constexpr char const* meshKindError = "Invalid simobject type for mesh appearance packet";
constexpr char const* highlightKindError = "Invalid simobject type for highlight appearance packet";

// type, class, stage, store, missing object, shortest, short waits,
// strings at, string count, bytes after them, id at, kind byte, vehicles, kind error,
// sound location at, floats at, float count
// One packet a row, as the column names above read.
// clang-format off
constexpr std::array<FamilyRule, 36> rules{{
    {wireId(ServerPacketId::chatMessage), "ChatMessagePacket", Stage::inGame, Store::none, Missing::none, 2, false, 1, 1, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::evalLoginResponse), "EvalLoginResponsePacket", Stage::inGameOrDropped, Store::none, Missing::none, 2, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::consoleLine), "ConsoleLinePacket", Stage::inGame, Store::none, Missing::none, 3, false, 2, 1, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::takeOverPhysics), "TakeOverPhysicsPacket", Stage::inGame, Store::none, Missing::waits, 6, true, 0, 0, 0, 2, false, false, nullptr, 0, 0, 0},
    // The bind bit's id and the vectors that the bits announce are the handler's own checks.
    {wireId(ServerPacketId::cameraSettings), "CameraSettingsPacket", Stage::inGame, Store::none, Missing::waits, 2, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::movementSettings), "MovementSettingsPacket", Stage::inGame, Store::none, Missing::waits, 5, false, 0, 0, 0, 1, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::meshAppearance), "MeshAppearancePacket", Stage::inGame, Store::none, Missing::waits, 23, false, 0, 0, 0, 2, true, true, meshKindError, 0, 7, 4},
    {wireId(ServerPacketId::serverPerformanceDetails), "ServerPerformanceDetailsPacket", Stage::inGame, Store::none, Missing::none, 9, false, 0, 0, 0, 0, false, false, nullptr, 0, 1, 2},
    {wireId(ServerPacketId::centerPrint), "CenterPrintPacket", Stage::inGame, Store::none, Missing::none, 18, false, 17, 1, 0, 0, false, false, nullptr, 0, 5, 3},
    {wireId(ServerPacketId::highlightAppearance), "HighlightAppearancePacket", Stage::inGame, Store::none, Missing::waits, 26, false, 0, 0, 0, 2, true, false, highlightKindError, 0, 6, 5},
    {wireId(ServerPacketId::worldStateUpdate), "WorldStateUpdatePacket", Stage::inGame, Store::none, Missing::none, 238, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    // The brick count and the records after it are the brick messages' own checks (bricks/).
    {wireId(ServerPacketId::addBricks), "AddBricksPacket", Stage::inGame, Store::bricks, Missing::none, 3, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::removeBricks), "RemoveBricksPacket", Stage::inGame, Store::bricks, Missing::none, 4, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::addSoundType), "AddSoundTypePacket", Stage::atOnce, Store::none, Missing::none, 5, false, 4, 2, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::oneShotSound), "OneShotSoundPacket", Stage::inGameOrDropped, Store::none, Missing::waits, 11, false, 0, 0, 0, 0, false, false, nullptr, 11, 3, 2},
    // Only a loop's start names a place, and only that waits for its object: the handler's check.
    {wireId(ServerPacketId::soundLoop), "SoundLoopPacket", Stage::inGame, Store::none, Missing::waits, 6, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::audioEffect), "AudioEffectPacket", Stage::atOnce, Store::none, Missing::none, 2, false, 1, 1, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::voiceFrameFromServer), "VoiceFrameFromServerPacket", Stage::inGameOrDropped, Store::voiceChat, Missing::dropped, 8, false, 0, 0, 0, 0, false, false, nullptr, 8, 0, 0},
    {wireId(ServerPacketId::voiceStatus), "VoiceStatusPacket", Stage::atOnce, Store::voiceChat, Missing::none, 2, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::dynamicBuoyancy), "DynamicBuoyancyPacket", Stage::inGame, Store::none, Missing::waits, 9, false, 0, 0, 0, 1, false, false, nullptr, 0, 5, 1},
    {wireId(ServerPacketId::particleEmitterType), "ParticleEmitterTypePacket", Stage::atOnce, Store::none, Missing::none, 4, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::playerAbilities), "PlayerAbilitiesPacket", Stage::inGame, Store::none, Missing::none, 2, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::meshDecal), "MeshDecalPacket", Stage::inGame, Store::none, Missing::waits, 7, false, 6, 1, 0, 1, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::specialBrickTypes), "SpecialBrickTypesPacket", Stage::atOnce, Store::none, Missing::none, 3, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::itemState), "ItemStatePacket", Stage::inGame, Store::none, Missing::dropped, 26, false, 0, 0, 0, 1, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::inventoryContents), "InventoryContentsPacket", Stage::inGame, Store::none, Missing::none, 21, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::nameTag), "NameTagPacket", Stage::inGame, Store::none, Missing::waits, 18, false, 17, 1, 0, 1, false, false, nullptr, 0, 5, 3},
    {wireId(ServerPacketId::brickPrintTypes), "BrickPrintTypesPacket", Stage::atOnce, Store::none, Missing::none, 3, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::chatSuggestion), "ChatSuggestionPacket", Stage::atOnce, Store::none, Missing::none, 3, false, 1, 2, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::vignette), "VignettePacket", Stage::inGame, Store::none, Missing::none, 25, false, 0, 0, 0, 0, false, false, nullptr, 0, 1, 5},
    {wireId(ServerPacketId::dynamicPart), "DynamicPartPacket", Stage::inGame, Store::none, Missing::waits, 6, false, 5, 2, 20, 1, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::decalUpdate), "DecalUpdatePacket", Stage::atOnce, Store::worldDecals, Missing::none, 2, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::customDecalUpdate), "CustomDecalUpdatePacket", Stage::atOnce, Store::customDecals, Missing::none, 3, false, 0, 0, 0, 0, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::bottomPrint), "CenterPrintPacket", Stage::inGame, Store::none, Missing::none, 18, false, 17, 1, 0, 0, false, false, nullptr, 0, 5, 3},
    {wireId(ServerPacketId::meshHidden), "MeshHiddenPacket", Stage::inGame, Store::none, Missing::waits, 7, false, 0, 0, 0, 1, false, false, nullptr, 0, 0, 0},
    {wireId(ServerPacketId::dynamicScale), "DynamicScalePacket", Stage::inGame, Store::none, Missing::waits, 17, false, 0, 0, 0, 1, false, false, nullptr, 0, 5, 3},
}};
// clang-format on

FamilyCheck answer(bool finished) {
    FamilyCheck check;
    check.finished = finished;
    return check;
}

// Whether the store the row needs exists.
bool hasStore(Store store, ClientProgramData const& programData, Simulation const& simulation) {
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
    return false;
}

template <typename T>
std::shared_ptr<T> findIn(std::unique_ptr<simulation::ObjHolder<T>> const& registry, uint32_t id) {
    return registry ? registry->find(id) : nullptr;
}

} // namespace

std::span<FamilyRule const> familyRules() { return rules; }

FamilyRule const* familyRule(uint8_t type) {
    // Every held packet looks its row up on every try: by type, not by a search.
    static std::array<FamilyRule const*, 256> const byType = [] {
        std::array<FamilyRule const*, 256> table{};
        for (auto const& rule : rules)
            table[rule.type] = &rule;
        return table;
    }();
    return byType[type];
}

FamilyCheck checkFamilyPacket(FamilyRule const& rule, std::span<unsigned char const> packet,
                              ClientProgramData const& programData, Simulation const& simulation,
                              ExecutableArguments const& arguments) {
    // 1. Readiness.
    bool inGame = arguments.connectionStage == ConnectionStage::inGame;
    if (rule.stage == Stage::inGameOrDropped && !inGame)
        return answer(true);
    if (rule.stage == Stage::inGame && !inGame)
        return answer(false);
    if (!hasStore(rule.store, programData, simulation))
        return answer(rule.store == Store::voiceChat || rule.store == Store::customDecals);

    // 2. Length: the fixed fields, then the strings wholly inside the packet.
    if (packet.size() < rule.shortest)
        return answer(!rule.shortWaits);
    ByteReader reader(packet);
    if (rule.stringCount > 0) {
        reader.seek(rule.stringsAt);
        for (unsigned index = 0; index < rule.stringCount; index++)
            reader.skip(reader.readU8());
        reader.skip(rule.afterStrings);
        if (!reader.ok())
            return answer(true);
    }
    // A hostile server must not put NaN into the physics world, the camera or the shaders.
    reader.seek(rule.floatsAt);
    for (unsigned index = 0; index < rule.floatCount; index++)
        if (!std::isfinite(reader.readF32()))
            return answer(true);

    // 3. The addressed object.
    FamilyCheck check;
    if (rule.idAt > 0) {
        reader.seek(rule.idAt);
        uint32_t id = reader.readU32();
        uint8_t kind = rule.kindByte ? packet[rule.idAt - 1u] : 1;
        bool found = false;
        if (kind == 1) {
            check.dynamic = findIn(simulation.dynamics, id);
            found = check.dynamic != nullptr;
        } else if (kind == 2 && rule.kindByte) {
            check.staticObject = findIn(simulation.staticObjects, id);
            found = check.staticObject != nullptr;
        } else if (kind == 7 && rule.vehicles) {
            check.vehicle = findIn(simulation.vehicles, id);
            found = check.vehicle != nullptr;
        } else {
            error(rule.kindError);
            return answer(true);
        }
        if (!found)
            return answer(rule.missing == Missing::dropped);
    }
    if (rule.locationAt > 0) {
        unsigned offset = rule.locationAt;
        bool wait = false;
        if (!readSoundLocation(packet, offset, simulation, check.location, wait))
            return answer(!(wait && rule.missing == Missing::waits));
    }
    check.passed = true;
    return check;
}

} // namespace qvl::client
