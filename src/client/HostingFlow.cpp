// A server in the client's own process: a hosted game (single player or for others) and the
// private menu demo behind the main menu.
#include <cctype>
#include <utility>

#include <enet/enet.h>

#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/HostingFlow.h"
#include "client/JoinFlow.h"
#include "content/AddOns.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/PreferenceNode.h"
#include "core/SettingManager.h"
#include "environment/SkySettings.h"
#include "lua/ServerScripting.h"
#include "online/MasterServer.h"
#include "online/ServerLinks.h"
#include "render/GpuProfiler.h"
#include "render/InstancedBrickRenderer.h"
#include "server/LoopServer.h"
#include "ui/HostGameWindow.h"
#include "ui/MainMenu.h"

namespace qvl::client {

namespace {

constexpr char const* menuDemoScript = "menudemo.lua";
constexpr char const* hostedScript = "serverstart.lua";

// Writes a setting with overwrite on, keeping the label it had (empty when it is new).
void keepSetting(std::shared_ptr<SettingManager> const& settings, std::string const& name, bool value) {
    PreferencePair const* existing = settings->getPreference(name);
    settings->addBool(name, value, true, existing ? existing->label : std::string());
}
void keepSetting(std::shared_ptr<SettingManager> const& settings, std::string const& name, std::string const& value) {
    PreferencePair const* existing = settings->getPreference(name);
    settings->addString(name, value, true, existing ? existing->label : std::string());
}

// The local UDP port of a connection's ENet host, by which
// the hosted server knows it; 0 when unknown.
uint16_t localPortOf(Client const& client) {
    ENetAddress local{};
    if (!client.localAddress(local))
        return 0;
    return local.port;
}

} // namespace

// hostedServer and client refer to the caller's own pointers, so a server or connection replaced
// there is seen here at once. Both pointers must outlive this object.
HostingFlow::HostingFlow(ClientProgramData& data, std::unique_ptr<server::LoopServer>& hostedServer,
                         std::unique_ptr<client::Client> const& client, JoinFlow& join, LoopActions actions)
    : hostedServer(hostedServer), data(data), client(client), join(join), actions(std::move(actions)) {}

void HostingFlow::tick(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    // Returns before the profiler section is opened, so begin and end stay paired.
    if (!hostedServer)
        return;
    data.gpuProfiler->begin("Local server tick");
    hostedServer->run(elapsedMs, arguments, settings);
    data.gpuProfiler->end();
}

// Leaves any current game, drops the old server, reloads changed content, starts the new server
// and then joins it like any other client, over the loopback address. If the start or the join
// fails, hostedServer ends up empty and tick() has nothing to run.
void HostingFlow::hostSinglePlayer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    if (arguments.connectionStage != ConnectionStage::menu)
        actions.leaveServer(arguments);
    // A server kept from before (one whose join failed) would hold the port and tick with nobody.
    hostedServer.reset();
    if (addOnsChanged) {
        // Cleared on use, so the next start skips the reading unless the add-ons change again. The
        // flag is a member because a start may first have to wait for a hosting key.
        addOnsChanged = false;
        info("The add-ons that are on changed, reading brick types and prints again");
        data.printTypes.load("Assets/brick/prints", "Add-ons");
        actions.loadDecalArray(*settings);
        data.brickTypes.load("Assets/brick/types", "Add-ons");
        if (data.brickRenderer)
            data.brickRenderer->uploadSpecialMeshes();
    }
    // This one value serves the server, the messages and the join below, so they cannot disagree
    // about the port.
    int port = server::hostingPort(settings);
    info("Starting server on port " + std::to_string(port));
    environment::SkySettings sky;
    sky.load("Config/sky.txt");
    hostedServer =
        std::make_unique<server::LoopServer>(arguments, settings, hostedScript, port, true,
                                             settings->getString("hosting/terrain"), &sky, lua::makeServerScripting);
    // A server that failed to start is still an object, so the pointer alone says nothing. Its
    // reason has to be read before the reset destroys it.
    if (!hostedServer->started()) {
        if (data.mainMenu) {
            // The reason, when the port was it, written as its own sentence.
            std::string why = hostedServer->startProblem();
            // Turns a reason such as "port in use" into " Port in use." The cast to unsigned char
            // is needed because toupper is undefined for negative char values.
            if (!why.empty())
                why = " " + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])))) +
                      why.substr(1) + ".";
            data.mainMenu->setConnectionNote("Could not start a server on port " + std::to_string(port) +
                                             ", see error log." + why);
        }
        hostedServer.reset();
        return;
    }
    // The name comes from the main menu, else from the saved user name, else it is "Player", so
    // the join never goes out with an empty name.
    std::string name = data.mainMenu ? data.mainMenu->welcomeName : std::string();
    if (name.empty() && data.stateFile && data.stateFile->getPreference("network/username"))
        name = data.stateFile->getString("network/username");
    if (name.empty())
        name = "Player";
    // The password is the one in the settings that the server was given, so the host's own join
    // presents the same password as is set for the game.
    join.connectToServer("127.0.0.1", static_cast<unsigned>(port), name, settings->getString("hosting/password"),
                         arguments, settings, false);
    // `client` is the caller's pointer, looked at again after the join attempt; empty means that
    // no connection was made.
    if (!client) {
        // Nobody can play on it: it goes rather than ticking on with its port held.
        hostedServer.reset();
        return;
    }
    // Only this connection is the server's password-less administrator, never another local peer.
    if (hostedServer)
        hostedServer->setHostingClient(localPortOf(*client));
}

// Stores the dialog's choices before anything starts, because hostSinglePlayer takes the terrain
// and the password from the settings and not from these arguments. The game then starts at once,
// or later if a hosting key has to be fetched first.
void HostingFlow::startHostedGame(std::string const& serverName, int port, std::string const& password, bool listServer,
                                  bool customDecals, std::string const& terrain,
                                  std::vector<content::AddOnListing> const& addOns, ExecutableArguments& arguments,
                                  std::shared_ptr<SettingManager> settings) {
    // The flag is only ever raised here. Assigning the result instead would lose an earlier change
    // that has not been reloaded yet.
    if (content::setAddOnsEnabled(addOns))
        addOnsChanged = true;
    keepSetting(settings, "hosting/servername", serverName);
    keepSetting(settings, "hosting/password", password);
    // The overwrite replaces the whole entry, so label and limits are handed back in; a new entry
    // gets the range 0 to 65535.
    PreferencePair const* portSetting = settings->getPreference("hosting/port");
    settings->addInt("hosting/port", port, true, portSetting ? portSetting->label : std::string(),
                     portSetting ? portSetting->minValue : 0.0f, portSetting ? portSetting->maxValue : 65535.0f);
    keepSetting(settings, "hosting/listserver", listServer);
    keepSetting(settings, "hosting/customdecals", customDecals);
    keepSetting(settings, "hosting/terrain", terrain);
    // A failed write is only logged: the game still starts with the settings in memory, but the
    // choices are not in the file for the next run.
    if (!settings->exportToFile("Config/settings.txt"))
        error("Couldn't write Config/settings.txt");

    std::string token;
    if (data.stateFile && data.stateFile->getPreference("account/token"))
        token = data.stateFile->getString("account/token");
    // A key is requested only for a listed game that has none yet, and only with a master server
    // address and an account token. If one of these is lacking, the game is hosted straight away
    // without a key.
    if (listServer && settings->getString("hosting/hostingkey").empty() && data.masterServer &&
        data.masterServer->hasBaseUrl() && !token.empty()) {
        if (data.hostGameWindow) {
            data.hostGameWindow->note.clear();
            data.hostGameWindow->busy = true;
        }
        // Records that a start is pending. This call returns with no server started, and the
        // window stays open, marked busy, in the meantime.
        hostAfterKey = true;
        std::string label = settings->getString("hosting/servername");
        info("Asking " + data.masterServer->getBaseUrl() + " for a hosting key, so a game started here can be listed");
        data.masterServer->createHostingKey(token, label.empty() ? "Quorvale Server" : label);
        return;
    }
    if (data.hostGameWindow)
        data.hostGameWindow->close();
    hostSinglePlayer(arguments, settings);
}

void HostingFlow::startMenuDemo(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    // Returns without setting menuDemoStarted, so a later call can still start the demo once no
    // link is waiting.
    if (online::serverLinkWaiting())
        return;
    if (menuDemoStarted || arguments.singleplayer || arguments.connectionStage != ConnectionStage::menu ||
        !settings->getBool("graphics/menudemo"))
        return;
    // Set before the attempt, so a demo that fails to start or join is not tried again on every
    // call.
    menuDemoStarted = true;
    info("Starting the menu demo");
    hostedServer.reset();
    // The demo has its own script and port and gets neither a terrain name nor sky settings.
    hostedServer = std::make_unique<server::LoopServer>(arguments, settings, menuDemoScript, menuDemoPort, false, "",
                                                        nullptr, lua::makeServerScripting);
    if (!hostedServer->started()) {
        error("Could not start the menu demo's server, the menu will have no demo behind it.");
        hostedServer.reset();
        return;
    }
    join.connectToServer("127.0.0.1", static_cast<unsigned>(menuDemoPort), "Menu",
                         settings->getString("hosting/password"), arguments, settings, true);
    // A demo server that nobody joined is dropped, as in hostSinglePlayer. On success
    // setHostingClient is not called, so the menu's connection is not made the server's
    // administrator that way.
    if (!client)
        hostedServer.reset();
}

} // namespace qvl::client
