// Joining a server: the connection, the join request with the account's proof, the join's
// stages in the frame, and the joins that links and the server browser ask for.
#include <ctime>
#include <utility>

#include <SDL2/SDL.h>
#include <enet/enet.h>

#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/JoinFlow.h"
#include "client/Simulation.h"
#include "client/ToolRequests.h"
#include "client/packets/AcceptConnectionPacket.h"
#include "core/ByteReader.h"
#include "core/Crypto.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "graphics/RenderContext.h"
#include "network/EnetPacket.h"
#include "online/MasterServer.h"
#include "online/ServerLinks.h"
#include "render/InstancedBrickRenderer.h"
#include "render/WorldDecals.h"
#include "server/LoopServer.h"
#include "simulation/PhysicsWorld.h"
#include "tools/AppearanceChoice.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickDebris.h"
#include "tools/PaintMenu.h"
#include "tools/PlayerListWindow.h"
#include "ui/ChatWindow.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/JoinProblemWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/SkyWindow.h"
#include "ui/UserInterface.h"

namespace qvl::client {

namespace {

constexpr uint8_t protocolVersion = 66;
// A server that has not introduced itself this long after the connection is given up.
constexpr uint32_t introductionWaitMs = 15000;
constexpr size_t longestProof = 255;

constexpr char const* connectingNote = "Connecting to server...";
constexpr int refusedCode = 1002;

void setNote(ClientProgramData& data, std::string const& note) {
    if (data.mainMenu)
        data.mainMenu->setConnectionNote(note);
}

std::string baseUrlOf(ClientProgramData const& data) {
    return data.masterServer ? data.masterServer->getBaseUrl() : std::string();
}

} // namespace

JoinFlow::JoinFlow(ClientProgramData& data, Simulation& simulation, std::unique_ptr<client::Client>& client,
                   std::unique_ptr<server::LoopServer> const& hostedServer, LoopActions actions)
    : data(data), simulation(simulation), client(client), hostedServer(hostedServer), actions(std::move(actions)) {}

int64_t JoinFlow::secondsNow() const {
    return secondsSince1970 ? secondsSince1970() : static_cast<int64_t>(std::time(nullptr));
}

uint32_t JoinFlow::ticksNow() const { return joinTicks ? joinTicks() : SDL_GetTicks(); }

void JoinFlow::dropPendingJoin() {
    awaitingIntroduction = false;
    connectingInFrames = false;
}

void JoinFlow::connectToServer(std::string host, unsigned port, std::string name, std::string password,
                               ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings,
                               bool menuDemo) {
    if (arguments.connectionStage != ConnectionStage::menu)
        actions.leaveServer(arguments);
    if (!menuDemo)
        setNote(data, connectingNote);
    info("Attempting connection to " + host + ":" + std::to_string(port));
    playerName = name;
    serverAddress = host + ":" + std::to_string(port);
    if (data.playerListWindow)
        data.playerListWindow->ownName = playerName;

    if (!menuDemo && data.stateFile) {
        if (!name.empty())
            data.stateFile->addString("network/username", name, true, "");
        data.stateFile->addString("network/lastip", host, true, "");
        data.stateFile->addInt("network/lastport", static_cast<int>(port), true, "", 1, 65535);
        if (!data.stateFile->exportToFile("Config/state.txt"))
            error("Couldn't write Config/state.txt");
    }
    data.inMenuDemo = menuDemo;
    arguments.connectionStage = ConnectionStage::connecting;

    // A server on this thread must answer while ENet waits for it, and again when we say goodbye.
    std::function<void()> pump;
    if (hostedServer) {
        pump = [this, &arguments, settings] {
            if (!hostedServer)
                return;
            hostedServer->run(0.0f, arguments, settings);
        };
    }
    unsigned const connectPort = joinPort ? joinPort(port) : port;
    unsigned const holdTime = static_cast<unsigned>(settings->getInt("network/packetholdtime"));
    connecting = {host, port, name, password};
    if (!pump && !menuDemo) {
        // A server elsewhere may take seconds to answer, or never: the frames go on meanwhile, so
        // the player sees that the game is connecting and can still use the menu.
        client = std::make_unique<client::Client>(host, connectPort, holdTime, client::Client::InFrames{});
        connectingInFrames = true;
        finishConnecting(arguments);
        return;
    }
    // Its server ticks on this thread, once a frame: the frame services the connection too, so
    // that a long frame stalls both ends alike instead of one end giving the other up.
    client = std::make_unique<client::Client>(host, connectPort, holdTime, pump);
    // The hosted server outlives the connection: leaving deletes it only after the connection.
    client->goodbyePump = pump;
    if (client->connected)
        connectionMade();
    else
        connectionFailed(arguments);
}

void JoinFlow::finishConnecting(ExecutableArguments& arguments) {
    if (!client || !connectingInFrames)
        return;
    client::Client::Connecting const state = client->pollConnection();
    if (state == client::Client::Connecting::waiting)
        return;
    connectingInFrames = false;
    if (state == Client::Connecting::connected)
        connectionMade();
    else
        connectionFailed(arguments);
}

void JoinFlow::connectionMade() {
    joinName = connecting.name;
    joinPassword = connecting.password;
    awaitingIntroduction = true;
    connectStartMs = ticksNow();
    if (!data.inMenuDemo)
        lastServer = connecting;
}

void JoinFlow::connectionFailed(ExecutableArguments& arguments) {
    if (!data.inMenuDemo)
        setNote(data, "Could not connect");
    client.reset();
    arguments.connectionStage = ConnectionStage::menu;
    data.inMenuDemo = false;
}

void JoinFlow::explainEndedJoin(int code) {
    if (!data.mainMenu)
        return;
    std::string const& note = data.mainMenu->getConnectionNote();
    bool const progress = note == connectingNote || note == AcceptConnectionPacket::loadingNote;
    // A refusal names its reason before the server hangs up with this code.
    if (code == refusedCode && !progress)
        return;
    if (code == refusedCode)
        setNote(data, "The server turned the join down.");
    else if (char const* text = ui::MainMenu::disconnectText(code))
        setNote(data, text);
    else
        setNote(data, "Lost connection with the server (code " + std::to_string(code) + ").");
    // The content offer closes the window the join started from: the note needs one to show in.
    bool const shown = data.userInterface && [&] {
        for (char const* started : {"Join Game", "Start Game"})
            if (auto window = data.userInterface->getWindowByName(started); window && window->isOpen)
                return true;
        return false;
    }();
    if (!shown && data.serverBrowser)
        data.serverBrowser->open();
}

void JoinFlow::sendConnectionRequest(std::shared_ptr<SettingManager> settings) {
    if (!client)
        return;
    awaitingIntroduction = false;

    int32_t userId = 0, keyId = 0;
    int64_t issued = 0;
    std::string proof;
    SettingManager const* state = data.stateFile.get();
    if (!joinAsGuest && state && state->getPreference("account/playingkey") && state->getPreference("account/userid")) {
        userId = state->getInt("account/userid");
        keyId = state->getPreference("account/keyid") ? state->getInt("account/keyid") : 0;
        issued = secondsNow();
        // The proof names this server and this connection's
        // nonce, so it is good for this join only.
        std::string text = "qvl1\n" + std::to_string(userId) + "\n" + data.serverIdentity + "\n" + data.joinNonce +
                           "\n" + std::to_string(issued);
        proof = hmacSha256Hex(state->getString("account/playingkey"), text);
    }

    ByteWriter request;
    request.writeU8(wireId(RequestId::applyConnectionRequest));
    request.writeU8(protocolVersion);
    // Both texts are cut to their first 255 bytes: a longer one would wrap its length byte.
    request.writeShortString(joinName);
    request.writeShortString(joinPassword);
    if (userId >= 1 && !proof.empty() && proof.size() <= longestProof) {
        request.writeU8(1);
        request.writeI32(userId);
        request.writeI32(keyId);
        request.writeU64(static_cast<uint64_t>(issued));
        request.writeShortString(proof);
    } else {
        request.writeU8(0);
    }
    client->send(request.data().data(), static_cast<unsigned>(request.size()), network::PacketChannel::handshake);
    joinAsGuest = false;

    client->send(tools::makeAppearanceChoicePacket(tools::AppearanceEditor::loadAppearance(settings)),
                 network::PacketChannel::handshake);

    ByteWriter paint;
    ToolRequests::writePaint(paint, data.paintMenu ? data.paintMenu->getColor() : 0xffffffffu,
                             data.paintMenu ? data.paintMenu->material : 0);
    client->send(paint.data().data(), static_cast<unsigned>(paint.size()), network::PacketChannel::handshake);

    joinPassword.clear();
}

void JoinFlow::advanceJoin(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    LastServer const last = lastServer;
    std::string lastAddress = last.host + ":" + std::to_string(last.port);

    if (data.loginNotChecked && data.joinProblemWindow) {
        std::string account = data.mainMenu ? data.mainMenu->welcomeName : std::string();
        data.joinProblemWindow->ask(account.empty() ? "That server couldn't check your login."
                                                    : "That server couldn't check that you're " + account + ".",
                                    lastAddress);
    }
    if (data.joinProblemWindow && data.joinProblemWindow->takeRetry()) {
        if (data.masterServer && data.masterServer->hasBaseUrl() && data.stateFile &&
            data.stateFile->getPreference("account/token")) {
            info("Getting a new playing key before trying " + last.host + " again");
            setNote(data, "Getting a new playing key...");
            joinAgain = true;
            data.masterServer->requestPlayingKey(data.stateFile->getString("account/token"));
        } else {
            setNote(data, "");
            connectToServer(last.host, last.port, last.name, last.password, arguments, settings, false);
        }
    }
    if (data.joinProblemWindow && data.joinProblemWindow->takeLogInAgain()) {
        actions.logOut();
        setNote(data, "");
        if (data.loginWindow) {
            data.loginWindow->openLogin(baseUrlOf(data));
            data.loginWindow->note = "Log in to join " + lastAddress + ".";
        }
        joinAgain = true;
    }
    // A login window closed without logging in drops the join that waited for it.
    if (joinAgain && (!data.mainMenu || data.mainMenu->welcomeName.empty()) &&
        !(data.loginWindow && data.loginWindow->isOpen)) {
        joinAgain = false;
        setNote(data, "");
    }
    if (data.joinProblemWindow && data.joinProblemWindow->takeGuest()) {
        info("Joining " + last.host + " as a guest instead");
        setNote(data, "");
        joinAsGuest = true;
        connectToServer(last.host, last.port, last.name, last.password, arguments, settings, false);
    }

    if (data.challengeReceived && awaitingIntroduction)
        sendConnectionRequest(settings);
    if (awaitingIntroduction && ticksNow() - connectStartMs > introductionWaitMs) {
        error("The server never introduced itself, giving up on it");
        awaitingIntroduction = false;
        actions.leaveServer(arguments);
        setNote(data, "The server didn't answer");
    }

    // The acceptance counts only while joining, and all types only while loading, both over a
    // connection that still exists: a second packet 1 in game would swap the physics world under
    // live bodies, a second all-types event would build a second world over the first, and a
    // connection that ended this frame must get no request 2.
    if (data.joinAccepted) {
        if (!client || arguments.connectionStage != ConnectionStage::connecting) {
            info("Ignoring a join acceptance outside the join");
        } else {
            if (!data.acceptedPlayerName.empty()) {
                playerName = data.acceptedPlayerName;
                if (data.playerListWindow)
                    data.playerListWindow->ownName = playerName;
            }
            data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
            if (!simulation.worldDecals)
                simulation.worldDecals = std::make_unique<render::WorldDecals>();
            arguments.connectionStage = ConnectionStage::loading;
        }
    }
    // A server without object types announces none and sends none: no type packet can complete
    // the count, so the applied end of its join data does.
    if (client && arguments.connectionStage == ConnectionStage::loading && data.expectedTypeCount == 0 &&
        client->joinDataEnded)
        data.allTypesReceived = true;
    if (data.allTypesReceived) {
        if (!client || arguments.connectionStage != ConnectionStage::loading || !data.physicsWorld) {
            info("Ignoring the end of the object types outside loading");
        } else {
            simulation.buildRegistries();
            simulation.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, &data.brickTypes, nullptr);
            simulation.bricks->setRenderer(data.brickRenderer.get());
            simulation.brickDebris = std::make_unique<tools::BrickDebris>(data.physicsWorld, &data.brickTypes);
            simulation.brickDebris->setLifetime(settings->getFloat("graphics/brickdebrisseconds"));
            char const loaded[] = {char(wireId(RequestId::clientFinishedLoading))};
            client->send(loaded, sizeof(loaded), network::PacketChannel::events);
            arguments.connectionStage = ConnectionStage::inGame;
            if (!data.inMenuDemo) {
                setNote(data, "");
                for (ui::Window* window : {static_cast<ui::Window*>(data.serverBrowser.get()),
                                           static_cast<ui::Window*>(data.hostGameWindow.get()),
                                           static_cast<ui::Window*>(data.skyWindow.get())})
                    if (window)
                        window->close();
                if (data.chatWindow)
                    data.chatWindow->open();
                if (data.renderContext)
                    data.renderContext->setMouseLock(true);
            }
        }
    }

    data.joinAccepted = false;
    data.allTypesReceived = false;
    data.challengeReceived = false;
    data.loginNotChecked = false;
    data.acceptedPlayerName.clear();
}

bool JoinFlow::linkNamesCurrentServer(std::string const& host, int port) const {
    client::Client const* connection = client.get();
    if (!connection || !connection->serverPeer || port != connection->serverAddress.port)
        return false;
    std::string const named = lowercase(host);
    size_t const colon = serverAddress.rfind(':');
    if (colon != std::string::npos && named == lowercase(serverAddress.substr(0, colon)))
        return true;
    // A numeric address is compared as one, without asking any name server.
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, named == "localhost" ? "127.0.0.1" : named.c_str()) != 0)
        return false;
    return address.host == connection->serverAddress.host;
}

void JoinFlow::takeJoinRequests(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    std::string link;
    if (online::takeServerLink(link)) {
        std::string host;
        int port = 0;
        bool const inGame = client && !data.inMenuDemo;
        if (!ui::ServerBrowser::parseServerLink(link, host, port)) {
            // Any program may hand over a link: one that
            // names no server is no reason to cover a game.
            info("A link from outside names no server the game can join: " + escapeForLog(link));
            if (!inGame && data.userInterface)
                data.userInterface->popupText = link + " isn't a server the game can join.";
        } else if (inGame && linkNamesCurrentServer(host, port)) {
            info("A link from outside names the server already joined: " + escapeForLog(link));
        } else if (inGame && !askedLink.link.empty()) {
            // The open question stays as it is: a click meant for it never joins another server.
            info("Still asking about " + escapeForLog(askedLink.link) + ", so not about " + escapeForLog(link));
        } else if (inGame && data.userInterface) {
            // Any program on the machine can hand over a link: it takes nobody out of a game
            // without asking.
            info("Asking before joining " + escapeForLog(link) + " from outside the game");
            bringWindowForward();
            askedLink = {link, host, port};
            data.userInterface->ask("Join another server?",
                                    "Join " + host + ":" + std::to_string(port) + "? You will leave this server.");
        } else {
            bringWindowForward();
            joinLinkFromOutside(link, host, port);
        }
    }
    bool yes = false;
    if (data.userInterface && data.userInterface->takeAnswer(yes) && !askedLink.link.empty()) {
        AskedLink const asked = std::exchange(askedLink, {});
        if (yes)
            joinLinkFromOutside(asked.link, asked.host, asked.port);
        else
            info("Staying in the game rather than joining " + escapeForLog(asked.link));
    }
    if (data.serverBrowser && data.serverBrowser->joinRequested) {
        std::string address, name, password;
        int port = 0;
        data.serverBrowser->getServerData(address, port, name, password);
        connectToServer(address, static_cast<unsigned>(port), name, password, arguments, settings, false);
    }
}

void JoinFlow::bringWindowForward() {
    if (data.renderContext) {
        data.renderContext->bringToFront();
        data.renderContext->setMouseLock(false);
    }
}

void JoinFlow::joinLinkFromOutside(std::string const& link, std::string const& host, int port) {
    info("Joining " + escapeForLog(link) + " from outside the game");
    if (data.forumWindow)
        data.forumWindow->close();
    data.serverBrowser->joinFromLink(host, port);
}

} // namespace qvl::client
