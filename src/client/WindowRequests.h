#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl
namespace qvl::ui {
class Window;
}

namespace qvl::client {

class Client;
struct ClientProgramData;
class HostingFlow;
class MasterServerFlow;
struct Simulation;

// What the windows and menus asked of the loop since the last frame, taken once a frame in the
// input step: the admin console's login and statements, the tools' dialogs (wrench, print,
// vehicles), brick saves and uploads, the main menu's and the escape menu's buttons, the
// server list, the add-on catalogue, the forum and the host window. Each request that goes to
// the server is sent only with a connection. It also gives the mouse back to the game as a
// game window closes, and keeps the main menu up while no game is on and no menu window is.
//
// It owns each window's open flag of the last frame, the admin login's wait and the ids of
// brick save requests and brick uploads, which start at 1 and are never reset, not even on
// leaving a game.
class WindowRequests {
public:
    // What the loop does when a window asks: leave the current game, drop the account's login,
    // send the own images again, the picture of a brick save and a save of the bricks seen here.
    struct LoopActions {
        std::function<void(ExecutableArguments&)> leaveServer;
        std::function<void()> logOut;
        std::function<void(SettingManager const&)> sendCustomDecals;
        std::function<std::string()> renderSavePreview;
        std::function<void(std::string const&)> saveBricksLocally;
    };

    // `client` is the loop's connection (empty outside a game), `muteMenu` the loop's menu mute,
    // which the main menu's button turns; the host window's games start through `hosting`, the
    // master server's windows go to `masterServer`.
    WindowRequests(ClientProgramData& data, Simulation& simulation, std::unique_ptr<client::Client> const& client,
                   bool& muteMenu, HostingFlow& hosting, MasterServerFlow& masterServer, LoopActions actions);
    WindowRequests(WindowRequests const&) = delete;
    WindowRequests& operator=(WindowRequests const&) = delete;

    // The whole step, in this order: the admin console, the tools' dialogs, brick saves, the
    // game windows that closed, the main menu's showing, the master server's windows and
    // answers, the main menu's buttons, the menu's sound, the host window, links in forum posts,
    // the appearance editor and the escape menu's buttons. The main menu's Exit ends the step.
    void run(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);

    // The main menu opened the appearance editor (closing it then leaves the mouse free).
    bool appearanceFromMenu() const { return appearanceOpenedFromMenu; }

private:
    // The debug menu's admin login, its answer's wait, and the statements it sends.
    void runAdminConsole(bool inGame);
    // The wrench's settings for a brick or a vehicle (its brick-only parts dropped).
    void sendWrenchSubmission();
    void sendPrintSubmission();
    void requestVehicleSave();
    // A saved vehicle to place: its size is looked at before it is read, so a huge file is
    // turned away without being held in memory.
    void placeSavedVehicle(bool inGame);
    void requestVehicleRemoval();
    // The brick save menu: saving (through the server for an admin, else what this client sees)
    // and uploading a save in pieces.
    void takeBrickSaveRequests(bool inGame);
    void uploadBrickSave(std::string const& name, bool replace, glm::ivec3 offset);
    // A game window that closed since the last frame gives the mouse back to the game.
    void closingCheck(ui::Window* window, bool& wasOpen, ExecutableArguments const& arguments);
    // Locks the mouse in a game once no window is open.
    void lockMouseWhenFree(ExecutableArguments const& arguments);
    // The main menu shows while no game is under way and no menu window is up.
    void showMainMenu(bool inGame);
    // The server list, the add-on catalogue and the forum.
    void passMasterServerRequests();
    // False when the main menu's Exit ended the program.
    bool takeMainMenuButton(ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings);
    void takeHostWindowRequests(ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings);
    void followAppearanceEditor(ExecutableArguments const& arguments, std::shared_ptr<SettingManager> const& settings);
    void takeEscapeMenuButton(ExecutableArguments& arguments);

    ClientProgramData& data;
    Simulation& simulation;
    std::unique_ptr<client::Client> const& client;
    bool& muteMenu;
    HostingFlow& hosting;
    MasterServerFlow& masterServer;
    LoopActions actions;
    // Each game window's open flag of the last frame.
    bool vehicleLoaderWasOpen = false;
    bool brickSaveMenuWasOpen = false;
    bool wrenchDialogWasOpen = false;
    bool printMenuWasOpen = false;
    bool paintMenuWasOpen = false;
    bool appearanceWasOpen = false;
    bool appearanceOpenedFromMenu = false;
    // getTicksMS() when the admin console's login went out, while its answer is awaited;
    // negative for none. A server whose console is off never answers.
    double adminLoginSentMs = -1;
    uint32_t nextSaveRequestID = 1;
    uint32_t nextBrickUploadID = 1;
};

} // namespace qvl::client
