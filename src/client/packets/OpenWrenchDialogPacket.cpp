/*
 * Opens the wrench dialog on a brick. The packet supplies the brick's current settings and the
 * spawn names, while the title and the lists of music, sounds, emitters and items come from what
 * the client already holds. Everything is read and checked before the dialog is touched, so a
 * broken packet leaves it as it was.
 */
#include "client/packets/OpenWrenchDialogPacket.h"

#include <string>
#include <vector>

#include "audio/AudioSystem.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "bricks/SpecialBrickType.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "graphics/RenderContext.h"
#include "render/ParticleSystem.h"
#include "simulation/DynamicType.h"
#include "tools/WrenchDialog.h"
#include "tools/WrenchRecord.h"

namespace qvl::client {

namespace {

// Returns the dialog's title and, for a special brick, also fills `brickKind` and
// `vehicleSpawnBrick` in `settings`. When the brick or its special type is not found the title is
// plain "Brick" and `settings` is left alone.
std::string brickTitle(ClientProgramData const& programData, Simulation const& simulation, uint32_t id,
                       tools::WrenchSubmission& settings) {
    bricks::Brick const* brick = simulation.bricks ? simulation.bricks->find(id) : nullptr;
    if (!brick)
        return "Brick";
    if (brick->type != 0) {
        // Type 0 is an ordinary brick and special types count from 1, so type 1 looks up special
        // 0.
        bricks::SpecialBrickType const* special = programData.brickTypes.getSpecial(brick->type - 1);
        if (!special)
            return "Brick";
        // Only vehicle parts 1 and 2 are passed on; other values become 0.
        settings.brickKind = special->vehiclePart == 1 || special->vehiclePart == 2 ? special->vehiclePart : 0;
        settings.vehicleSpawnBrick = special->vehicleSpawn;
        return special->name;
    }
    // Width 2, length 4 and height 3 give "2x4 brick, 3 plates tall".
    return std::to_string(brick->width) + "x" + std::to_string(brick->length) + " brick, " +
           std::to_string(brick->height) + (brick->height == 1 ? " plate" : " plates") + " tall";
}

} // namespace

void soundTypeNames(ClientProgramData const& programData, std::vector<std::string>& music,
                    std::vector<std::string>& others) {
    // Names are appended without clearing the lists, so callers pass empty ones; without audio
    // both stay as they were.
    if (programData.audio)
        for (auto const& sound : programData.audio->soundTypes)
            if (!sound.name.empty())
                (sound.music ? music : others).push_back(sound.name);
}

bool OpenWrenchDialogPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                         ExecutableArguments const& arguments) {
    // Held until the client is in game; every later return finishes the packet.
    if (arguments.connectionStage != ConnectionStage::inGame)
        return false;
    if (bytes().size() <= 6)
        return true;
    ByteReader in(bytes());
    in.skip(1);
    tools::WrenchRecord record;
    // The result is kept because a short name ends silently, while other failures are logged after
    // the remaining fields are read.
    tools::WrenchRecord::Read read = record.read(in);
    if (read == tools::WrenchRecord::Read::shortName)
        return true; // a name past the end: dropped without a word
    int32_t lightId = in.readI32();
    uint8_t count = in.readU8();
    std::vector<std::string> spawnNames;
    spawnNames.reserve(count);
    // Stops at the first name that fails, so a truncated packet with a count of 255 does not add a
    // long run of failed names.
    for (unsigned i = 0; i < count && in.ok(); i++)
        spawnNames.push_back(in.readShortString());
    if (read != tools::WrenchRecord::Read::ok || !in.ok()) {
        error("Wrench dialog packet was too short");
        return true;
    }
    if (!programData.wrenchDialog)
        return true;

    tools::WrenchSubmission settings;
    settings.brickId = record.brickId;
    settings.colliding = record.colliding;
    // The name and attachments are moved out, so `record` must not be used for them afterwards.
    settings.name = std::move(record.name);
    settings.attachments = std::move(record.attachments);
    settings.lightId = lightId;
    // Also writes into `settings`, so it has to run before the dialog receives them.
    std::string title = brickTitle(programData, simulation, settings.brickId, settings);
    // Ticking "Has light" starts from a default light.
    if (!settings.attachments.hasLight)
        settings.attachments.resetLight();

    // Pairs of script name and displayed name, in that order; empty type slots, types that are not
    // items and items without a displayed name are left out.
    std::vector<std::pair<std::string, std::string>> items;
    for (auto const& type : simulation.netTypes)
        if (type && type->isItem && !type->uiName.empty())
            items.emplace_back(type->scriptName, type->uiName);
    std::vector<std::string> music, sounds, emitters;
    soundTypeNames(programData, music, sounds);
    // Undefined or unnamed emitter slots are skipped; without a particle system the list stays
    // empty.
    if (programData.particleSystem)
        for (auto const& slot : programData.particleSystem->emitterTypes)
            if (slot.defined && !slot.data.name.empty())
                emitters.push_back(slot.data.name);

    programData.wrenchDialog->openFor(settings, title, music, emitters, sounds, spawnNames, items);
    if (programData.renderContext)
        programData.renderContext->setMouseLock(false);
    return true;
}

} // namespace qvl::client
