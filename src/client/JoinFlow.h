#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl
namespace qvl::server {
class LoopServer;
}

namespace qvl::client {

class Client;
struct ClientProgramData;
struct Simulation;

// Joining a server: making the connection, the join request with the account's proof, the
// join's stages frame by frame (connecting, loading, in game:
// `ExecutableArguments::connectionStage`) and the joins that links from outside and the server
// browser ask for.
//
// The connection itself (`LoopClient::Own::client`) stays with the client loop, whose every step
// uses it; this flow makes it, moves the stages on and keeps what the join needs meanwhile.
// Leaving a game (`LoopClient::leaveServer`) ends a join in progress through `dropPendingJoin`.
class JoinFlow {
public:
    // What the loop does when a join asks: leave the current game, drop the account's login.
    struct LoopActions {
        std::function<void(ExecutableArguments&)> leaveServer;
        std::function<void()> logOut;
    };

    // `client` is the loop's connection, which this flow makes and drops; `hostedServer` the
    // server in this process, if any, which a join ticks while ENet waits for it.
    JoinFlow(ClientProgramData& data, Simulation& simulation, std::unique_ptr<client::Client>& client,
             std::unique_ptr<server::LoopServer> const& hostedServer, LoopActions actions);
    JoinFlow(JoinFlow const&) = delete;
    JoinFlow& operator=(JoinFlow const&) = delete;

    // A server to join: its address and the name and password to join with.
    struct LastServer {
        std::string host;
        unsigned port = 0;
        std::string name;
        std::string password;
    };

    // Leaves a current game, connects (ticking a hosted server while ENet waits), remembers the
    // address in the state file (not for the menu demo) and waits for the server's introduction.
    // Success shows as a connection that exists afterwards; a failure sets the note
    // "Could not connect" (not for the menu demo) and the stage `menu`.
    void connectToServer(std::string host, unsigned port, std::string name, std::string password,
                         ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings, bool menuDemo);
    // A connection started in frames: made (the join goes on), failed (the note says so) or,
    // meanwhile, nothing. Called every frame before the connection's network step.
    void finishConnecting(ExecutableArguments& arguments);
    // Requests 1 (with the account's join proof), 13 and 19
    // on channel 0; nothing without a connection.
    void sendConnectionRequest(std::shared_ptr<SettingManager> settings);
    // The frame's join step: the join-problem answers, the join request after the introduction,
    // giving up on a silent server, and the world built at acceptance and once every type arrived.
    void advanceJoin(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // The input step's joins: a "qvl://" link from outside, then the server browser's join request.
    void takeJoinRequests(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // A connection that ended before the game began: the note, which the Join window and the
    // main menu show, says why at once (a refusal's own text stays).
    void explainEndedJoin(int code);
    // Leaving: nothing is awaited any more, neither the connection nor the server's introduction.
    void dropPendingJoin();

    std::string playerName;    // the name in the current game
    std::string serverAddress; // host + ":" + port of the current connection
    std::string joinName;      // request 1 of the current connection
    std::string joinPassword;  // emptied once request 1 is sent
    LastServer lastServer;     // the last server joined outside the menu demo, for retries
    // A link from outside that came while the player was in a game, kept until he answers
    // whether to leave the game for it.
    struct AskedLink {
        std::string link;
        std::string host;
        int port = 0;
    } askedLink;
    // The server being connected to, and whether the frames are still waiting for its answer
    // (a join that does not tick a hosted server does not hold the frame while it connects).
    LastServer connecting;
    bool connectingInFrames = false;
    bool awaitingIntroduction = false; // connected, the server's introduction not seen yet
    uint32_t connectStartMs = 0;       // the join's tick count when the connection was made
    bool joinAsGuest = false;          // the next request 1 carries no account
    bool joinAgain = false;            // waiting for a login or a playing key to join the last server
    // The join proof's clock (seconds since 1970) and the join's tick count (milliseconds);
    // `time` and SDL's tick count unless a test sets its own.
    std::function<int64_t()> secondsSince1970;
    std::function<uint32_t()> joinTicks;
    // The port a join really connects to, given the one asked for; that one unless a test
    // sends the join elsewhere (a port nothing can bind makes it fail at once).
    std::function<unsigned(unsigned)> joinPort;

private:
    // The two ends of making a connection to `connecting`.
    void connectionMade();
    void connectionFailed(ExecutableArguments& arguments);
    // The link names the server of the current connection, by the name it was joined with or by
    // its numeric address.
    bool linkNamesCurrentServer(std::string const& host, int port) const;
    // A link from outside brings the window to the front and frees the mouse to answer or join.
    void bringWindowForward();
    // A link from outside that the player lets take him there: joined through the server browser.
    void joinLinkFromOutside(std::string const& link, std::string const& host, int port);
    int64_t secondsNow() const;
    uint32_t ticksNow() const;

    ClientProgramData& data;
    Simulation& simulation;
    std::unique_ptr<client::Client>& client;
    std::unique_ptr<server::LoopServer> const& hostedServer;
    LoopActions actions;
};

} // namespace qvl::client
