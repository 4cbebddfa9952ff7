#pragma once

namespace qvl::bricks {
class Brick;
class BrickAttachments;
} // namespace qvl::bricks

namespace qvl::server {

class ServerProgramData;

// The things in the server's world that realise a brick's attachments record: its music
// loop, light, emitter, displayed item and spawned vehicle. The record holds the settings and the
// ids of these things; these functions make, change and destroy them to match, on the server
// `pd`. Every writer of attachments goes through them. Nothing happens for a null server. Main
// thread only.
//
// A vehicle spawn runs a script, which may remove bricks (this one included): callers that use
// the brick afterwards look it up again by id.

// Installs a clamped copy of `attachments` on the brick, carrying over the ids of what the old
// record made (a changed vehicle spawn destroys the old vehicle, a changed music setting stops
// the loop), then realises it; a record with nothing left to attach is dropped from the brick.
void setBrickAttachments(ServerProgramData const* pd, bricks::Brick* brick,
                         bricks::BrickAttachments const& attachments);

// Brings the brick's things in step with its record, in the order music, light, emitter,
// displayed item, vehicle: missing ones (a script destroyed them, a loop ended) are made again
// with new ids, unwanted ones destroyed. Nothing for a brick without a record. The brick store
// calls it for every brick it adds with a record.
void updateBrickAttachments(ServerProgramData const* pd, bricks::Brick* brick);

// Clears the brick's music, light, emitter, item spawn and vehicle spawn settings in place and
// destroys what they made. The brick store calls it for a brick with a record that it removes.
void removeBrickAttachments(ServerProgramData const* pd, bricks::Brick* brick);

} // namespace qvl::server
