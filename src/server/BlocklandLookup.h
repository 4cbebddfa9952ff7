#pragma once

#include <string>

#include "saves/BlocklandSaves.h"

namespace qvl::bricks {
class BrickAttachments;
}

namespace qvl::server {

// How the Blockland import maps the light, emitter and music names of a Blockland save onto this
// server's own, from the tables its scripts filled (addBlocklandLight, addBlocklandEmitter) on
// the running server (LUA_pd).

// The lookup the Blockland import uses on this server: its Blockland lights, its Blockland
// emitters (else an emitter type of that display name) and its music.
saves::BlocklandAttachmentLookup makeBlocklandLookup();
// Gives the attachments the light registered for that Blockland name (any case): false when
// none is.
bool setBlocklandLight(std::string const& name, bricks::BrickAttachments& attachments);
// The emitter type registered for that Blockland name (empty when it no longer exists), or for
// a name never registered the emitter type whose display name it is.
std::string findBlocklandEmitter(std::string const& name);

} // namespace qvl::server
