#include "server/BlocklandLookup.h"

#include "bricks/BrickAttachments.h"
#include "core/StringFunctions.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"

namespace qvl::server {

bool setBlocklandLight(std::string const& name, bricks::BrickAttachments& attachments) {
    if (!LUA_pd)
        return false;
    auto found = LUA_pd->blocklandLights.find(lowercase(name));
    if (found == LUA_pd->blocklandLights.end())
        return false;
    bricks::BrickAttachments const& light = found->second;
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

std::string findBlocklandEmitter(std::string const& name) {
    if (!LUA_pd)
        return {};
    auto found = LUA_pd->blocklandEmitters.find(lowercase(name));
    if (found == LUA_pd->blocklandEmitters.end())
        return findEmitterTypeByUiName(name);
    // A registered name whose type went stands for no emitter, not for one of a similar name.
    return emitterTypeExists(found->second) ? found->second : std::string();
}

saves::BlocklandAttachmentLookup makeBlocklandLookup() {
    saves::BlocklandAttachmentLookup lookup;
    lookup.setLight = setBlocklandLight;
    lookup.findEmitter = findBlocklandEmitter;
    lookup.findMusic = findMusicByName;
    return lookup;
}

} // namespace qvl::server
