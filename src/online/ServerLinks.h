#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qvl::online {

// The local port on which a running copy takes links from a second copy.
constexpr int serverLinkPort = 28765;

// The port of this run's links: serverLinkPort, or the port the environment variable
// QVL_LINK_PORT names (1 to 65535), so that copies started together with it (a test's) hand links
// only to each other and never to a copy a player has open. A value that is no port is logged
// and the usual port kept.
int serverLinkPortFromEnvironment();

// A link this program acts on: 7 to 512 bytes beginning with "qvl://" in any letter case.
bool isServerLink(std::string const& link);

// The second copy's side: hands the link to a copy already running on 127.0.0.1 `port`. True
// only when that copy acknowledged it, and then logs "The game was already open, handed it ...".
// False at once when nothing listens, after about 1.5 s when nothing answers.
bool passServerLinkToRunningGame(std::string const& link, int port = serverLinkPort);

// Registers this copy as the desktop's opener of "qvl://" links: writes
// "quorvale-links.desktop" into the user's applications folder and runs "xdg-mime" and
// "update-desktop-database", only when the entry's content changed. Every outcome is logged.
void registerServerLinkHandler();
// One argument quoted for a desktop entry's Exec line.
std::string desktopExecArgument(std::string const& text);
// Runs a program found on the search path with its output on /dev/null and waits for it; true
// only when it exited normally with status 0.
bool runQuietly(std::vector<std::string> const& arguments);
// Where the running executable is, read from /proc/self/exe; false when it cannot be read.
// Tests put another path in place; an empty function puts the real one back.
using ExecutablePathReader = std::function<bool(std::string&)>;
void setExecutablePathReaderForTests(ExecutablePathReader reader);

// Stores a link for the client loop to pick up, replacing one not yet taken. Any thread.
void queueServerLink(std::string const& link);
// True while a link waits to be taken.
bool serverLinkWaiting();
// Takes the queued link into `link`; false, leaving `link` alone, when none waits.
bool takeServerLink(std::string& link);

// Listens on 127.0.0.1 for links that a second copy hands over and queues them. Connections are
// served one at a time, each bounded by its time-outs.
class ServerLinkListener {
public:
    ServerLinkListener() = default;
    ~ServerLinkListener();
    ServerLinkListener(ServerLinkListener const&) = delete;
    ServerLinkListener& operator=(ServerLinkListener const&) = delete;

    // True when it listens; false when the socket cannot be made, bound or put to listening
    // (another copy holds the port).
    bool start(int port = serverLinkPort);
    // Returns within about 100 ms; harmless when it never started or was stopped before.
    void stop();
    // The listening socket, -1 when none (tests look at its flags).
    int listeningSocket() const { return socket; }

private:
    void listen();

    int socket = -1;
    std::thread thread;
    std::atomic<bool> stopFlag{false};
};

} // namespace qvl::online
