/*
 * Carries what the player asked for in the windows to whatever acts on it: the game server through
 * packets, the master server and hosting flows, or the callbacks in actions. The run method goes
 * through the windows in a fixed order each time it is called, asking each one for a waiting
 * request, and the windows themselves send nothing from here. Between calls it remembers which
 * windows were open, so that it notices a closing and can give the mouse back to the game. Most
 * windows and the connection may be null and are checked before use, but data.userInterface must
 * exist.
 */
#include "client/WindowRequests.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>
#include <vector>

#include "audio/AudioSystem.h"
#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/HostingFlow.h"
#include "client/MasterServerFlow.h"
#include "client/Simulation.h"
#include "client/UploadFiles.h"
#include "content/AddOns.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/GlobalStartup.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "online/MasterServer.h"
#include "saves/BrickSaveList.h"
#include "tools/AppearanceChoice.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickHotbar.h"
#include "tools/ItemHotbar.h"
#include "tools/PaintMenu.h"
#include "tools/PlayerListWindow.h"
#include "tools/PrintMenu.h"
#include "tools/WrenchDialog.h"
#include "tools/WrenchRecord.h"
#include "ui/AddOnBrowser.h"
#include "ui/BrickSaveMenu.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/SettingsMenu.h"
#include "ui/SkyWindow.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"

namespace qvl::client {

namespace {

constexpr char const* menuNoteSound = "Assets/sound/menunote.wav";
// Counts only the file's bytes in a piece; the id, sizes, offset, flags and name come on top of
// it.
constexpr size_t uploadPieceBytes = 1100;

// Takes a reference, so each caller must have made sure that there is a connection.
void sendEvent(Client& client, ByteWriter const& packet) {
    client.send(packet.data().data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

// The admin console's login waiting for the server's word, and how long it may take.
constexpr char const* loginAwaited = "Logging in...";
// Measured against getTicksMS, from the moment the login was sent.
constexpr double loginAnswerWaitMs = 1000;

void errorPrint(ui::UserInterface& userInterface, std::string const& text) {
    userInterface.addCenterPrint(text, 3000, 1.0f, 0.4f, 0.4f);
}

// Needs at least one character before the ending, so ".bls" alone is refused while "House.BLS" is
// accepted.
bool blocklandSaveName(std::string const& name) {
    if (name.size() <= 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The lambda takes an unsigned char because std::tolower has undefined behaviour for negative
    // values, which a plain char can hold for bytes above 127.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".bls";
}

void writeSettings(SettingManager& settings) {
    if (!settings.exportToFile("Config/settings.txt"))
        error("Couldn't write Config/settings.txt");
}

// Adding the setting passes a label too, so the present one is looked up first and passed on;
// otherwise a toggle would hand over an empty label. The label is copied before addBool runs, so
// it doesn't depend on the old entry staying in place.
void keepBool(SettingManager& settings, std::string const& path, bool value) {
    PreferencePair const* existing = settings.getPreference(path);
    settings.addBool(path, value, true, existing ? existing->label : std::string());
}

} // namespace

// The client is held as a reference to the owner's unique_ptr, not as a pointer to the connection.
// Each step therefore sees the current connection, or null after it is gone, and the owner's
// unique_ptr must outlive this object.
WindowRequests::WindowRequests(ClientProgramData& data, Simulation& simulation,
                               std::unique_ptr<client::Client> const& client, bool& muteMenu, HostingFlow& hosting,
                               MasterServerFlow& masterServer, LoopActions actions)
    : data(data), simulation(simulation), client(client), muteMenu(muteMenu), hosting(hosting),
      masterServer(masterServer), actions(std::move(actions)) {}

// The stage is read into inGame once, for the steps up to the main menu's showing. The steps after
// masterServer.update, which is handed the arguments, look at connectionStage again instead of
// relying on that value.
void WindowRequests::run(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    bool inGame = arguments.connectionStage == ConnectionStage::inGame;

    // 1, 2: the admin console.
    runAdminConsole(inGame);
    // 3 to 7: the tools' dialogs.
    sendWrenchSubmission();
    sendPrintSubmission();
    requestVehicleSave();
    placeSavedVehicle(inGame);
    requestVehicleRemoval();
    closingCheck(data.vehicleLoader.get(), vehicleLoaderWasOpen, arguments);

    // 9, 10: brick saves and uploads.
    takeBrickSaveRequests(inGame);

    // 11: the game windows that closed.
    closingCheck(data.brickSaveMenu.get(), brickSaveMenuWasOpen, arguments);
    closingCheck(data.wrenchDialog.get(), wrenchDialogWasOpen, arguments);
    closingCheck(data.printMenu.get(), printMenuWasOpen, arguments);
    closingCheck(data.paintMenu.get(), paintMenuWasOpen, arguments);

    // 12: the main menu's showing.
    showMainMenu(inGame);

    // 13 to 16: the server list, the add-on catalogue and the forum.
    passMasterServerRequests();

    // 17, 18: the menu's hover note and the master server's answers.
    float note = 0;
    if (data.mainMenu && data.mainMenu->takeHoverNote(note) && data.audio)
        data.audio->playGameSound(menuNoteSound, note, 0.6f);
    masterServer.update(arguments, settings);

    // 19: the main menu's buttons.
    if (!takeMainMenuButton(arguments, settings))
        return;

    // 20 to 22: the menu's sound, the host window and links in forum posts.
    if (data.audio)
        data.audio->setMuted(muteMenu && (arguments.connectionStage != ConnectionStage::inGame || data.inMenuDemo));
    // Runs after the main menu's buttons, so a host window opened by a button in this call is
    // already looked at here.
    takeHostWindowRequests(arguments, settings);
    std::string joinHost;
    int joinPort = 0;
    // A join link closes the forum first, then the server browser takes over the address and port;
    // without a browser the link does nothing more.
    if (data.forumWindow && data.forumWindow->takeJoinRequest(joinHost, joinPort)) {
        data.forumWindow->close();
        if (data.serverBrowser)
            data.serverBrowser->joinFromLink(joinHost, joinPort);
    }

    // 25: the appearance editor.
    followAppearanceEditor(arguments, settings);

    // 26: the escape menu's buttons.
    takeEscapeMenuButton(arguments);
}

// Locks the mouse to the game only if no window at all is left open. Closing one of two windows
// therefore leaves the pointer free, and outside a game nothing is locked.
void WindowRequests::lockMouseWhenFree(ExecutableArguments const& arguments) {
    ui::UserInterface const& userInterface = *data.userInterface;
    if (userInterface.getOpenWindowCount() == 0 && arguments.connectionStage == ConnectionStage::inGame &&
        data.renderContext)
        data.renderContext->setMouseLock(true);
}

// Detects the change from open to closed by comparing with the state kept from the last call. A
// window open in one call and closed in the next triggers the lock once; in the call after that
// wasOpen is false and nothing happens. Each window needs its own wasOpen flag, and the flag must
// be updated after the comparison. A window closed and opened again between two calls goes
// unnoticed.
void WindowRequests::closingCheck(ui::Window* window, bool& wasOpen, ExecutableArguments const& arguments) {
    if (!window)
        return;
    if (wasOpen && !window->isOpen)
        lockMouseWhenFree(arguments);
    wasOpen = window->isOpen;
}

// --- The admin console ---

void WindowRequests::runAdminConsole(bool inGame) {
    if (!data.debugMenu)
        return;
    client::Client* connection = client.get();
    if (data.debugMenu->takeAuthenticateRequest()) {
        // The password is cut to 255 bytes and kept even when there is no server, because each
        // statement sent further down carries it again.
        simulation.evalPassword = data.debugMenu->password.substr(0, 255);
        if (inGame && connection) {
            ByteWriter login;
            login.writeU8(wireId(RequestId::attemptEvalLogin));
            login.writeShortString(simulation.evalPassword);
            sendEvent(*connection, login);
            data.debugMenu->passwordStatus = loginAwaited;
            // Doubles as the mark that a login is waiting: a time of 0 or more means waiting, -1
            // means none.
            adminLoginSentMs = getTicksMS();
        } else {
            data.debugMenu->passwordStatus = "Not in a server!";
        }
    }
    // The server answers a login at once, or never: then the player learns that much.
    if (adminLoginSentMs >= 0 && (data.debugMenu->adminLoggedIn || data.debugMenu->passwordStatus != loginAwaited))
        adminLoginSentMs = -1;
    // Comes after the check for an answer, so an answer that arrived late isn't overwritten by
    // this message. A login sent at 5000 is still waiting at 6000 and is given up only after that.
    if (adminLoginSentMs >= 0 && getTicksMS() - adminLoginSentMs > loginAnswerWaitMs) {
        data.debugMenu->passwordStatus = "The server didn't answer. Its admin console may be off.";
        adminLoginSentMs = -1;
    }
    std::string statement;
    // Asks the menu before looking at the connection, so a statement entered without one is taken
    // and dropped rather than sent. Unlike the login, this needs only a connection and not the
    // in-game stage.
    if (data.debugMenu->takeStatement(statement) && connection) {
        // The length goes out as 16 bits. Without the cut, a statement of 65536 bytes would
        // announce a length of 0 while all its bytes followed.
        statement.resize(std::min<size_t>(statement.size(), 65535));
        ByteWriter packet;
        packet.writeU8(wireId(RequestId::parseEvalCommand));
        packet.writeU16(static_cast<uint16_t>(statement.size()));
        packet.writeBytes(statement.data(), statement.size());
        packet.writeShortString(simulation.evalPassword);
        sendEvent(*connection, packet);
    }
}

// --- The tools' dialogs ---

void WindowRequests::sendWrenchSubmission() {
    client::Client* connection = client.get();
    tools::WrenchSubmission submission;
    if (!data.wrenchDialog || !data.wrenchDialog->takeSubmission(submission) || !connection)
        return;
    ByteWriter packet;
    // The value noVehicle marks a submission for a brick, which is sent as a full record with the
    // brick's id, collision and name.
    if (submission.vehicleId == tools::WrenchSubmission::noVehicle) {
        tools::WrenchRecord record;
        record.brickId = submission.brickId;
        record.colliding = submission.colliding;
        record.name = submission.name;
        record.attachments = submission.attachments;
        packet.writeU8(wireId(RequestId::wrenchSubmit));
        record.write(packet);
    } else {
        // A vehicle keeps its music, its light and its horn; the brick-only parts go.
        bricks::BrickAttachments kept = submission.attachments;
        kept.emitterType.clear();
        kept.hasWheel = false;
        kept.hasSteering = false;
        kept.vehicleHeadlight = false;
        kept.vehicleSpawn.clear();
        kept.itemSpawn.clear();
        std::vector<unsigned char> block;
        // The attachments are written to a separate block first and then appended after the
        // vehicle's id. The dialog's name and collision choice aren't sent for a vehicle.
        kept.write(block);
        packet.writeU8(wireId(RequestId::vehicleWrenchSubmit));
        packet.writeU32(static_cast<uint32_t>(submission.vehicleId));
        packet.writeBytes(block.data(), block.size());
    }
    sendEvent(*connection, packet);
}

void WindowRequests::sendPrintSubmission() {
    client::Client* connection = client.get();
    unsigned brickId = 0;
    std::string printName;
    // The order of the conditions matters: the submission is taken even without a connection and
    // is then dropped.
    if (data.printMenu && data.printMenu->takeSubmission(brickId, printName) && connection) {
        ByteWriter packet;
        packet.writeU8(wireId(RequestId::printSubmit));
        packet.writeU32(brickId);
        packet.writeShortString(printName);
        sendEvent(*connection, packet);
    }
}

// Only asks the server for the vehicle's data; nothing is written to disk here. The chosen file
// name waits in simulation.pendingVehicleSaves under the vehicle's id.
void WindowRequests::requestVehicleSave() {
    client::Client* connection = client.get();
    unsigned vehicleId = 0;
    std::string fileName;
    if (data.wrenchDialog && data.wrenchDialog->takeSaveRequest(vehicleId, fileName) && connection) {
        Simulation::PendingVehicleSave& pending = simulation.pendingVehicleSaves[vehicleId];
        // The entry may be left from an earlier request for the same vehicle. Resetting it throws
        // away whatever that one had gathered, so two saves can't mix.
        pending = Simulation::PendingVehicleSave();
        pending.path = fileName;
        ByteWriter packet;
        packet.writeU8(wireId(RequestId::vehicleSaveRequest));
        packet.writeU32(vehicleId);
        sendEvent(*connection, packet);
    }
}

// Starts the placing of a saved vehicle by loading its file into the vehicle ghost; nothing goes
// to the server at this point. A request made outside a game is taken and dropped.
void WindowRequests::placeSavedVehicle(bool inGame) {
    ui::UserInterface& userInterface = *data.userInterface;
    std::string vehicleFile;
    bool asVehicle = true;
    if (!data.vehicleLoader || !data.vehicleLoader->takeRequest(vehicleFile, asVehicle) || !client || !inGame)
        return;
    UploadFiles::Result file = UploadFiles::read(vehicleFile, UploadFiles::vehicleLimit);
    // A missing, empty or too big file all end in the same message, since the status isn't told
    // apart here.
    if (file.status != UploadFiles::Status::ok) {
        errorPrint(userInterface, "Couldn't read " + vehicleFile);
        return;
    }
    std::string message;
    // The ghost gets the file's name without folder and last extension, so "cars/Truck.old.save"
    // becomes "Truck.old". If the ghost refuses the data, it fills in the message shown below, and
    // the hotbars and selection box stay as they were.
    if (data.vehicleGhost.start(std::filesystem::path(vehicleFile).stem().string(), file.bytes, asVehicle,
                                data.brickTypes, data.printTypes, message)) {
        if (data.brickHotbar)
            data.brickHotbar->putAway();
        if (data.itemHotbar)
            data.itemHotbar->putAway();
        data.selectionBox.switchOff();
    } else {
        errorPrint(userInterface, message);
    }
}

// Sends only the vehicle's id and changes nothing locally, so the vehicle disappears from the
// client only if something else removes it.
void WindowRequests::requestVehicleRemoval() {
    client::Client* connection = client.get();
    unsigned vehicleId = 0;
    if (data.wrenchDialog && data.wrenchDialog->takeRemoveRequest(vehicleId) && connection) {
        ByteWriter packet;
        packet.writeU8(wireId(RequestId::vehicleRemoveRequest));
        packet.writeU32(vehicleId);
        sendEvent(*connection, packet);
    }
}

// --- Brick saves and uploads ---

void WindowRequests::takeBrickSaveRequests(bool inGame) {
    if (!data.brickSaveMenu)
        return;
    ui::UserInterface& userInterface = *data.userInterface;
    client::Client* connection = client.get();
    ui::BrickSaveMenu& saveMenu = *data.brickSaveMenu;
    // Refreshed before the requests are taken, because the save below picks its way by this value:
    // an admin asks the server for the bricks, anyone else saves what the client itself has.
    saveMenu.isAdmin = data.debugMenu && data.debugMenu->adminLoggedIn;
    std::string name;
    if (saveMenu.takeSaveRequest(name) && connection && inGame) {
        // An empty path is the sign that the name can't be used, so it must be checked before
        // either way of saving.
        std::string path = saves::getSavePath(name);
        if (path.empty()) {
            errorPrint(userInterface, "That name can't be used for a file.");
        } else if (saveMenu.isAdmin) {
            // Each save gets a fresh number, which is both the key of the pending entry and part
            // of the packet. Several saves can therefore wait at once, even under the same name.
            uint32_t requestId = nextSaveRequestID++;
            Simulation::PendingBrickSave& pending = simulation.pendingBrickSaves[requestId];
            pending = Simulation::PendingBrickSave();
            pending.path = path;
            // The preview is rendered now, at the time of the request, and kept with the entry
            // until it is needed.
            pending.picture = actions.renderSavePreview();
            ByteWriter packet;
            packet.writeU8(wireId(RequestId::brickSaveRequest));
            packet.writeU32(requestId);
            sendEvent(*connection, packet);
        } else {
            actions.saveBricksLocally(path);
        }
    }
    bool replace = false;
    glm::ivec3 offset{0};
    // Shares the name variable with the save request above, which is finished with it by this
    // point.
    if (saveMenu.takeLoadRequest(name, replace, offset) && connection && inGame)
        uploadBrickSave(name, replace, offset);
}

// Reads a brick save and sends it to the server in pieces. The caller must have checked the
// connection, as it is dereferenced without a test.
void WindowRequests::uploadBrickSave(std::string const& name, bool replace, glm::ivec3 offset) {
    ui::UserInterface& userInterface = *data.userInterface;
    client::Client& connection = *client;
    std::string path = saves::getSavePath(name);
    // A new result has the status unreadable, so when the name gives no path and the read is
    // skipped, the check below still stops the upload.
    UploadFiles::Result file;
    if (!path.empty())
        file = UploadFiles::read(path, UploadFiles::brickUploadLimit);
    std::string const& bytes = file.bytes;
    if (file.status == UploadFiles::Status::unreadable || file.status == UploadFiles::Status::empty) {
        errorPrint(userInterface, "Couldn't read " + path);
        return;
    }
    if (file.status == UploadFiles::Status::tooBig) {
        errorPrint(userInterface, path + " is too big to upload");
        return;
    }
    // Numbers are used up only by files that could be read. All pieces of one upload share the
    // number, which tells them apart from those of another upload.
    uint32_t uploadId = nextBrickUploadID++;
    // Judged by the name's ending alone, not by the file's content.
    bool blockland = blocklandSaveName(name);
    std::vector<ByteWriter> pieces;
    // A file of 3000 bytes gives pieces at 0, 1100 and 2200 with lengths 1100, 1100 and 800. At
    // the full limit of 16777216 bytes there are 15253 pieces, the last with 16 bytes. The header
    // is repeated in each piece, so each one can be placed by itself.
    for (size_t start = 0; start < bytes.size(); start += uploadPieceBytes) {
        size_t length = std::min(uploadPieceBytes, bytes.size() - start);
        // The reference is good only until the next emplace_back, which may move the vector's
        // elements, so it must not be kept past this round.
        ByteWriter& piece = pieces.emplace_back();
        piece.writeU8(wireId(RequestId::brickUpload));
        piece.writeU32(uploadId);
        piece.writeU32(static_cast<uint32_t>(bytes.size()));
        piece.writeU32(static_cast<uint32_t>(start));
        piece.writeBool(replace);
        piece.writeBool(blockland);
        piece.writeI32(offset.x);
        piece.writeI32(offset.y);
        piece.writeI32(offset.z);
        piece.writeShortString(name);
        piece.writeBytes(bytes.data() + start, length);
    }
    // All pieces are handed to the connection in this one call, without waiting for any answer
    // between them.
    for (ByteWriter const& piece : pieces)
        sendEvent(connection, piece);
    userInterface.addCenterPrint("Uploading " + name + "...", 2000, 1.0f, 1.0f, 1.0f);
}

// --- The menus ---

void WindowRequests::showMainMenu(bool inGame) {
    if (!data.mainMenu)
        return;
    if (inGame && !data.inMenuDemo) {
        data.mainMenu->close();
        return;
    }
    // A window that should hide the main menu while it is open has to be in this list. Entries may
    // be null, which the test below skips.
    std::vector<ui::Window*> menuWindows = {data.serverBrowser.get(), data.appearanceEditor.get(),
                                            data.settingsMenu.get(), data.loginWindow.get(), data.hostGameWindow.get(),
                                            data.skyWindow.get(), data.addOnBrowser.get(), data.forumWindow.get(),
                                            // The offer of a server's files stands
                                            // alone while the join waits on it.
                                            data.contentDownloadWindow.get()};
    bool anyOpen = std::any_of(menuWindows.begin(), menuWindows.end(),
                               [](ui::Window* window) { return window && window->isOpen; });
    data.mainMenu->isOpen = !anyOpen;
}

// Passes on what the server browser, add-on browser and forum ask for. Refreshes go to the flow
// object without a check, while a download or server detail also needs the master server object
// and is dropped without it.
void WindowRequests::passMasterServerRequests() {
    online::MasterServer* master = data.masterServer.get();
    if (data.serverBrowser && data.serverBrowser->takeRefreshRequest())
        masterServer.fetchServerList();
    if (data.addOnBrowser) {
        if (data.addOnBrowser->takeRefreshRequest())
            masterServer.fetchAddOnList();
        ui::AddOnListEntry row;
        if (data.addOnBrowser->takeDownloadRequest(row) && master)
            masterServer.startAddOnDownload(row);
    }
    if (data.forumWindow) {
        ui::ForumWindow& forum = *data.forumWindow;
        // Copied again on each call, before the forum's requests are passed on, so the forum
        // follows a login or logout. Without a main menu the name is empty.
        forum.accountName = data.mainMenu ? data.mainMenu->welcomeName : std::string();
        masterServer.passForumRequests(forum);
        if (forum.takeLogInRequest() && data.loginWindow)
            data.loginWindow->openLogin(master ? master->getBaseUrl() : std::string());
    }
    int selectedServer = 0;
    if (data.serverBrowser && data.serverBrowser->takeSelectionChange(selectedServer) && master)
        master->fetchServerDetail(selectedServer);
}

// Carries out the main menu's last button press. The result is false only for quitting, which
// makes run stop at once; without a main menu it is true, so the later steps still run.
bool WindowRequests::takeMainMenuButton(ExecutableArguments& arguments,
                                        std::shared_ptr<SettingManager> const& settings) {
    if (!data.mainMenu)
        return true;
    online::MasterServer* master = data.masterServer.get();
    std::string baseUrl = master ? master->getBaseUrl() : std::string();
    std::string accountName = data.mainMenu->welcomeName;
    switch (data.mainMenu->getLastButtonPress()) {
    case 1:
        if (data.loginWindow)
            data.loginWindow->openLogin(baseUrl);
        break;
    case 2:
        actions.logOut();
        break;
    case 3:
        // Clears the note from an earlier connection attempt before the browser opens; hosting
        // below does the same.
        data.mainMenu->setConnectionNote("");
        masterServer.fetchServerList();
        if (data.serverBrowser)
            data.serverBrowser->open();
        break;
    case 4:
        data.mainMenu->setConnectionNote("");
        if (data.hostGameWindow)
            data.hostGameWindow->openHost(settings, accountName, master && master->hasBaseUrl() ? baseUrl : "");
        break;
    case 5:
        masterServer.fetchAddOnList();
        if (data.addOnBrowser)
            data.addOnBrowser->open();
        break;
    case 6:
        if (data.settingsMenu)
            data.settingsMenu->open();
        break;
    case 7:
        // Remembered until the editor closes, so that followAppearanceEditor doesn't lock the
        // mouse for an editor opened from the menu.
        appearanceOpenedFromMenu = true;
        if (data.appearanceEditor)
            data.appearanceEditor->open();
        break;
    case 8:
        // A hosted game is left before the program ends; nothing else runs this frame.
        if (arguments.connectionStage != ConnectionStage::menu)
            actions.leaveServer(arguments);
        arguments.running = false;
        return false;
    case 9:
        // Three places hold this choice and change together: the flag that run uses for muting,
        // the saved setting and the menu's own display. The sound follows in the same call, since
        // run sets the muting after this step.
        muteMenu = !muteMenu;
        keepBool(*settings, "audio/mutemenu", muteMenu);
        writeSettings(*settings);
        data.mainMenu->menuMuted = muteMenu;
        break;
    case 10:
        if (data.forumWindow)
            data.forumWindow->openForum();
        break;
    case 11:
        // Here the menu's own field is the state, so it is flipped first and then stored.
        data.mainMenu->showTipsTicked = !data.mainMenu->showTipsTicked;
        keepBool(*settings, "gui/showtips", data.mainMenu->showTipsTicked);
        writeSettings(*settings);
        break;
    default:
        break;
    }
    return true;
}

// Handles the host window's two wishes, the sky picker and the start of a hosted game. The locals
// below are filled by takeStartRequest and mean something only if it returns true.
void WindowRequests::takeHostWindowRequests(ExecutableArguments& arguments,
                                            std::shared_ptr<SettingManager> const& settings) {
    if (!data.hostGameWindow)
        return;
    if (data.hostGameWindow->skyRequested) {
        // This is a plain flag that nobody else clears here; left set, it would open the sky
        // window again on each call.
        data.hostGameWindow->skyRequested = false;
        if (data.skyWindow)
            data.skyWindow->openSky();
    }
    std::string name, password, terrain;
    int port = 0;
    bool listed = false, customDecals = false;
    std::vector<content::AddOnListing> addOns;
    if (data.hostGameWindow->takeStartRequest(name, port, password, listed, customDecals, terrain, addOns))
        hosting.startHostedGame(name, port, password, listed, customDecals, terrain, addOns, arguments, settings);
}

// Does the work of closingCheck for the appearance editor, which needs its own form because it can
// be opened from the main menu as well as in a game. It also sends a saved appearance to the
// server.
void WindowRequests::followAppearanceEditor(ExecutableArguments const& arguments,
                                            std::shared_ptr<SettingManager> const& settings) {
    if (!data.appearanceEditor)
        return;
    tools::AppearanceEditor& editor = *data.appearanceEditor;
    if (appearanceWasOpen && !editor.isOpen) {
        if (!appearanceOpenedFromMenu && !data.inMenuDemo)
            lockMouseWhenFree(arguments);
        // Cleared on each closing, so a menu opening can't affect the next time the editor is
        // closed in a game.
        appearanceOpenedFromMenu = false;
    }
    appearanceWasOpen = editor.isOpen;
    // The appearance is loaded from the settings rather than from the editor, so it must have been
    // stored there by the time takeSaved returns true. Without a connection nothing is sent.
    if (editor.takeSaved() && client) {
        client->send(tools::makeAppearanceChoicePacket(tools::AppearanceEditor::loadAppearance(settings)),
                     network::PacketChannel::events);
        // Follows the appearance packet, so the choice is handed to the connection before the
        // decals.
        actions.sendCustomDecals(*settings);
    }
}

// Carries out the escape menu's last button press; numbers without a case do nothing. The windows
// that need a running game check the stage themselves.
void WindowRequests::takeEscapeMenuButton(ExecutableArguments& arguments) {
    if (!data.escapeMenu)
        return;
    switch (data.escapeMenu->getLastButtonPress()) {
    case 1:
        if (arguments.connectionStage != ConnectionStage::menu)
            actions.leaveServer(arguments);
        break;
    // Differs from the first button only in ending the program too. The server is left first,
    // while the program is still running.
    case 2:
        if (arguments.connectionStage != ConnectionStage::menu)
            actions.leaveServer(arguments);
        arguments.running = false;
        break;
    case 4:
        if (data.debugMenu)
            data.debugMenu->open();
        break;
    case 5:
        if (data.settingsMenu)
            data.settingsMenu->open();
        break;
    // Opens the browser with the list it already has; unlike the main menu's button, it doesn't
    // fetch a new one.
    case 6:
        if (data.serverBrowser)
            data.serverBrowser->open();
        break;
    case 7:
        if (arguments.connectionStage == ConnectionStage::inGame && data.vehicleLoader)
            data.vehicleLoader->openLoader();
        break;
    case 8:
        // Clears a mark that the main menu may have set, so that closing the editor can lock the
        // mouse to the game again.
        appearanceOpenedFromMenu = false;
        if (data.appearanceEditor)
            data.appearanceEditor->open();
        // The editor needs a free pointer, so the lock is released here; followAppearanceEditor
        // takes it back after the closing.
        if (data.renderContext)
            data.renderContext->setMouseLock(false);
        break;
    case 9:
        if (arguments.connectionStage == ConnectionStage::inGame && data.brickSaveMenu)
            data.brickSaveMenu->openMenu();
        break;
    case 10:
        if (arguments.connectionStage == ConnectionStage::inGame && data.playerListWindow) {
            data.playerListWindow->show();
            // Locks the mouse at once if no window counts as open after the list is shown;
            // otherwise the pointer stays free.
            lockMouseWhenFree(arguments);
        }
        break;
    case 11:
        if (data.forumWindow)
            data.forumWindow->openForum();
        break;
    default:
        break;
    }
}

} // namespace qvl::client
