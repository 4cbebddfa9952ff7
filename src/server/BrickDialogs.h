#pragma once

#include <string>

namespace qvl::bricks {
class Brick;
}

namespace qvl::server {

class ClientData;
class ServerProgramData;

// Opening a brick's wrench dialog (packet 30) and print menu (packet 42) on one player's client.
// Each remembers the brick in the player's ClientData, so that a later submission is taken only
// for that brick. Neither checks the player's rights. A player without a connection gets nothing
// and keeps the bricks remembered before. `pd` may be null (no vehicle spawn names then).

// Packet 30: [30][brick id u32][colliding][name length][name, at most 255 bytes][attachments as
// BrickAttachments::write appends them, a default record's when the brick has none][light id i32,
// -1 without a record][k][k vehicle spawn names, each a length byte and at most 255 bytes].
// The names follow only for a vehicle spawn brick: at most 255, in the server's order.
std::string makeWrenchDialogPacket(ServerProgramData const* pd, bricks::Brick const& brick);
void openWrenchDialog(ServerProgramData const* pd, ClientData& client, bricks::Brick const& brick);

// Packet 42: [42][brick id u32][length][the print's name], empty when the brick has no print or
// its print is outside the catalogue.
std::string makePrintMenuPacket(ServerProgramData const* pd, bricks::Brick const& brick);
void openPrintMenu(ServerProgramData const* pd, ClientData& client, bricks::Brick const& brick);

// Whether the brick's special type exists in the catalogue of the server `pd` and has a print
// face; false for a null server.
bool brickCanPrint(ServerProgramData const* pd, bricks::Brick const* brick);

} // namespace qvl::server
