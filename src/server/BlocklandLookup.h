#pragma once

#include <string>

#include "saves/BlocklandSaves.h"

namespace qvl::bricks {
class BrickAttachments;
}

namespace qvl::server {

class ServerProgramData;

// How the Blockland import maps the light, emitter and music names of a Blockland save onto this
// server's own, from the tables its scripts filled (addBlocklandLight, addBlocklandEmitter) on
// the server `pd` (nothing is found for a null one).

// The lookup the Blockland import uses on this server: its Blockland lights, its Blockland
// emitters (else an emitter type of that display name) and its music.
saves::BlocklandAttachmentLookup makeBlocklandLookup(ServerProgramData const* pd);
// Gives the attachments the light registered for that Blockland name (any case): false when
// none is.
bool setBlocklandLight(ServerProgramData const* pd, std::string const& name, bricks::BrickAttachments& attachments);
// The emitter type registered for that Blockland name (empty when it no longer exists), or for
// a name never registered the emitter type whose display name it is.
std::string findBlocklandEmitter(ServerProgramData const* pd, std::string const& name);

} // namespace qvl::server
