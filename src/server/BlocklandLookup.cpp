/*
 * Resolves the light, emitter and music names of a Blockland save against the tables in the
 * server's data. makeBlocklandLookup bundles the three searches as callbacks, so the import can
 * ask by name without knowing the server. Lights and emitters are looked up under the lower-case
 * name, which the tables must therefore use as their key.
 */
#include "server/BlocklandLookup.h"

#include "bricks/BrickAttachments.h"
#include "core/StringFunctions.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"

namespace qvl::server {

bool setBlocklandLight(ServerProgramData const* pd, std::string const& name, bricks::BrickAttachments& attachments) {
    if (!pd)
        return false;
    auto found = pd->blocklandLights.find(lowercase(name));
    if (found == pd->blocklandLights.end())
        return false;
    bricks::BrickAttachments const& light = found->second;
    // Only the light's fields are copied, one by one, so that music, emitter or spawns already set
    // on the attachments stay as they are. On a failed lookup nothing has been touched.
    attachments.hasLight = true;
    attachments.color = light.color;
    attachments.brightness = light.brightness;
    attachments.flicker = light.flicker;
    attachments.blinkSpeed = light.blinkSpeed;
    attachments.blinkStrength = light.blinkStrength;
    attachments.coronaWidth = light.coronaWidth;
    attachments.coneAngle = light.coneAngle;
    attachments.direction = light.direction;
    attachments.spin = light.spin;
    attachments.offset = light.offset;
    attachments.shadows = light.shadows;
    return true;
}

std::string findBlocklandEmitter(ServerProgramData const* pd, std::string const& name) {
    if (!pd)
        return {};
    auto found = pd->blocklandEmitters.find(lowercase(name));
    if (found == pd->blocklandEmitters.end())
        return findEmitterTypeByUiName(pd, name);
    // A registered name whose type went stands for no emitter, not for one of a similar name.
    return emitterTypeExists(pd, found->second) ? found->second : std::string();
}

saves::BlocklandAttachmentLookup makeBlocklandLookup(ServerProgramData const* pd) {
    saves::BlocklandAttachmentLookup lookup;
    // Each callback captures the bare pointer, so the lookup must not be used after the server
    // data is gone.
    lookup.setLight = [pd](std::string const& name, bricks::BrickAttachments& attachments) {
        return setBlocklandLight(pd, name, attachments);
    };
    lookup.findEmitter = [pd](std::string const& name) { return findBlocklandEmitter(pd, name); };
    lookup.findMusic = [pd](std::string const& name) { return findMusicByName(pd, name); };
    return lookup;
}

} // namespace qvl::server
