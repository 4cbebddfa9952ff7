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

// Packet 30 (openWrenchDialog; bytes in core/ProtocolIds.h): a default attachment record when the
// brick has none, and light id -1 then. The vehicle spawn names follow only for a vehicle spawn
// brick: at most 255, in the server's order.
std::string makeWrenchDialogPacket(ServerProgramData const* pd, bricks::Brick const& brick);
void openWrenchDialog(ServerProgramData const* pd, ClientData& client, bricks::Brick const& brick);

// Packet 42 (openPrintMenu; bytes in core/ProtocolIds.h): the print's name is empty when the brick
// has no print or its print is outside the catalogue.
std::string makePrintMenuPacket(ServerProgramData const* pd, bricks::Brick const& brick);
void openPrintMenu(ServerProgramData const* pd, ClientData& client, bricks::Brick const& brick);

// Whether the brick's special type exists in the catalogue of the server `pd` and has a print
// face; false for a null server.
bool brickCanPrint(ServerProgramData const* pd, bricks::Brick const* brick);

} // namespace qvl::server
