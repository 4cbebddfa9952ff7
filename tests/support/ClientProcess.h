#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/GameProcessFolder.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"

namespace qvl::test {

// The settings a client test starts from. Low: OpenGL 4.5 core, no multisampling, a 640 by 360
// window, no vsync, no menu demo, master server or links, verbose log and GL debug on, trilinear
// texture filtering, and every costly effect off. High: as low with shadows, water
// (tessellated), god rays, reflection probes and point shadows on.
enum class ClientProfile { low, high };
std::vector<GameSetting> clientProfileSettings(ClientProfile profile);

// The error lines a client on Xvfb's software GLX logs anyway: swapping the interval fails there
// with vsync off.
extern std::vector<std::string> const xvfbErrors;

// An X server of the test's own: `Xvfb -displayfd` on a free display with one 640 by 360 by 24
// screen, no TCP, its screen kept as an XWD file in `fbdir`. Killed when this goes.
class XvfbDisplay {
public:
    XvfbDisplay(std::filesystem::path const& fbdir, std::filesystem::path const& outputFile, int width = 640,
                int height = 360);
    ~XvfbDisplay();
    XvfbDisplay(XvfbDisplay const&) = delete;
    XvfbDisplay& operator=(XvfbDisplay const&) = delete;
    bool ready() const { return !name.empty(); }
    // ":<number>"; empty when the server did not start.
    std::string const& display() const { return name; }
    std::filesystem::path screenFile() const { return fbdir / "Xvfb_screen0"; }

private:
    std::filesystem::path fbdir;
    std::unique_ptr<ChildProcess> process;
    std::string name;
};

struct ClientOptions {
    ClientProfile profile = ClientProfile::low;
    std::vector<GameSetting> settings;         // after the profile's
    std::vector<std::string> arguments;        // after "folder G" ("singleplayer", a link)
    std::map<std::string, std::string> files;  // start scripts, add-ons: path inside the folder -> bytes
    bool plainSkyPreset = true;                // a Config/sky.txt of the plain sky unless `files` hold one
    std::string username = "Tester";           // network/username of Config/state.txt
    std::vector<GameSetting> state;            // more of Config/state.txt (the hot bar, the paint)
    int screenWidth = 640, screenHeight = 360; // the X screen and the window the client opens on it
    std::filesystem::path shaders;             // linked as Shaders/; empty: the repository's game/Shaders
    std::map<std::string, std::string> environment;
    // Texts that lines of Logs/error.txt may contain: any other error line fails the stop.
    std::vector<std::string> allowedErrors;
};

enum class ClientStart {
    running, // "Start up complete" is in the log and the process runs
    failed,  // the process ended before that
    hung,    // neither within the deadline
};

struct ClientEnd {
    ProcessResult process;
    std::vector<std::string> log;
    std::vector<std::string> errors;
    std::vector<std::string> unexpectedErrors; // errors not on the test's allow-list
    bool logHas(std::string const& text) const { return anyLineHas(log, text); }
    std::string dump() const;
};

// The real `quorvale folder G` as a process under its own Xvfb, in a temporary folder holding the
// game folder G (Assets and Shaders linked, the test's files, settings from a profile, a seeded
// Config/state.txt), HOME, XDG_DATA_HOME and the screen file. The client gets that DISPLAY,
// ALSOFT_DRIVERS=null, LIBGL_ALWAYS_SOFTWARE=1, a free link port of its own in QVL_LINK_PORT
// (clients that should meet share one through `environment`) and standard input from /dev/null.
// When the test has failed, the folder with its logs and screenshots is kept and its path printed.
class ClientProcess {
public:
    explicit ClientProcess(ClientOptions options = {});
    ~ClientProcess();
    ClientProcess(ClientProcess const&) = delete;
    ClientProcess& operator=(ClientProcess const&) = delete;

    // Starts the display and the client, waits for "Start up complete" or the client's end.
    ClientStart start(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    std::filesystem::path const& folder() const { return game; }
    std::filesystem::path const& testFolder() const { return root.path(); }
    std::string const& display() const;
    int port() const { return listenPort; }
    bool running() { return process && process->running(); }
    int processId() const { return process ? process->processId() : 0; }
    GameLog log() const { return GameLog(game); }
    bool waitForLog(std::string const& text, std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // The screen as Xvfb holds it now, also written as `name`.png into the test folder.
    std::optional<Screenshot> screenshot(std::string const& name);

    // Input through xdotool on the client's display (XTEST, as a real keyboard): focus the game
    // window first. Keys are X key names ("h", "Return", "ctrl+z"). False when xdotool failed.
    bool focus();
    bool key(std::string const& keys);
    bool keyDown(std::string const& keys);
    bool keyUp(std::string const& keys);
    bool type(std::string const& text);
    bool click(int x, int y, int button = 1);

    // Sends `number` and waits for the end, killing the client after the deadline.
    ClientEnd stop(int number = SIGTERM, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    bool signal(int number) { return process && process->signal(number); }

private:
    bool xdotool(std::vector<std::string> const& arguments);

    ClientOptions options;
    TempDir root;
    std::filesystem::path game;
    int listenPort = 0;
    std::unique_ptr<XvfbDisplay> screen;
    std::unique_ptr<ChildProcess> process;
    std::string windowId;
};

} // namespace qvl::test
