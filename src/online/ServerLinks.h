#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace qvl::online {

// Hands a "qvl://" link to a copy of the game that is already running. True only when that
// copy took it; the program then ends at once.
bool passServerLinkToRunningGame(std::string const& link);

// Registers the game as the desktop's handler of "qvl://" links.
void registerServerLinkHandler();

// Stores a link for the client loop to pick up, replacing one not yet taken.
void queueServerLink(std::string const& link);
// Takes the queued link, or an empty string.
std::string takeQueuedServerLink();
// True while a link waits to be taken.
bool serverLinkWaiting();
// Takes the queued link into `link`; false, leaving `link` alone, when none waits.
bool takeServerLink(std::string& link);

// Listens on the local link socket for links that a second copy hands over.
class ServerLinkListener {
public:
    ServerLinkListener() = default;
    ~ServerLinkListener();
    ServerLinkListener(ServerLinkListener const&) = delete;
    ServerLinkListener& operator=(ServerLinkListener const&) = delete;

    // Whether this build listens for links at all. The listener comes with online services;
    // until then every start() fails and links only reach the copy they were given to.
    static constexpr bool canListen() { return false; }

    // True when it listens; false when another copy holds the socket, and always false while
    // canListen() is false.
    bool start();
    // Harmless when it never started or was stopped before.
    void stop();

private:
    int socket = -1;
    std::thread thread;
    std::atomic<bool> stopFlag{false};
};

} // namespace qvl::online
