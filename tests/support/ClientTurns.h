#pragma once

#include <functional>
#include <string>

namespace qvl::test {

class DedicatedServer;
class InProcessClient;
class InterfaceDriver;

// The in-process client and the bots of the process taking turns, for end-to-end tests that join
// both to one server: while a bot waits, the client's frames go on (never inside one of its own),
// and while the client waits for something, the bots are serviced. The bots' idle step is set
// while this lives; make it after the client and before the bots.
class ClientTurns {
public:
    explicit ClientTurns(InProcessClient& client);
    ~ClientTurns();
    ClientTurns(ClientTurns const&) = delete;
    ClientTurns& operator=(ClientTurns const&) = delete;

    // The client's frames until `done` (false at the client's deadline), the bots serviced.
    bool until(std::function<bool()> const& done);
    // Stops the server for a failure's message, with the client's frames held back (they would
    // go on into a game that ended): everything the server left.
    std::string stopped(DedicatedServer& server);
    // From here on the bots wait alone (before the client ends).
    void end();
    // A left click in the game, as the mouse locked by the game gives it: down and up, a frame
    // each.
    void leftClickInGame(InterfaceDriver& driver);

private:
    InProcessClient& client;
    bool busy = false;
};

} // namespace qvl::test
