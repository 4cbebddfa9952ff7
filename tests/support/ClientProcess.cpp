/*
 * Runs a real game client on an X server of its own and gathers what it leaves behind. start()
 * writes the game folder and the state file, brings up the display, launches the client with that
 * display in its environment and then watches the client's log. The input methods and screenshot()
 * work on the display rather than on the process, so they need a start() that got that far. stop()
 * ends the process first and reads the logs after it. The game folder, the screen file and the
 * output of both processes lie in one temporary folder, `root`.
 */
#include "support/ClientProcess.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/SettingManager.h"

namespace qvl::test {

namespace fs = std::filesystem;

namespace {

// The full path of a program on PATH; the name itself when it is not found (exec then fails).
std::string findProgram(std::string const& name) {
    // An unset PATH falls back to the two usual folders. A PATH that is set but empty yields no
    // folder at all, so the plain name is returned.
    char const* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::error_code ec;
        fs::path candidate = fs::path(folder) / name;
        // Skips an empty entry, as in "/usr/bin::/bin", which a shell would read as the current
        // folder. The error_code form makes a folder that cannot be read count as no match instead
        // of throwing.
        if (!folder.empty() && fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return name;
}

// Digits only: "99" passes, while "", "-1" and "99 " do not. It picks display numbers and window
// ids out of output that may hold messages too.
bool isNumber(std::string const& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

std::vector<std::string> const xvfbErrors = {"SDL_GL_SetSwapInterval failed"};

std::vector<GameSetting> clientProfileSettings(ClientProfile profile) {
    std::vector<GameSetting> settings = {
        {"graphics/openglmajor", 4},
        {"graphics/openglminor", 5},
        {"graphics/multisamplebuffers", 0},
        {"graphics/multisamplesamples", 0},
        {"graphics/startresolutionx", 640},
        {"graphics/startresolutiony", 360},
        {"graphics/startfullscreen", false},
        {"graphics/usevsync", false},
        {"graphics/menudemo", false},
        {"network/masterserver", std::string()},
        {"network/openlinks", false},
        {"hosting/listserver", false},
        {"logger/verbose", true},
        {"graphics/debug", true},
        {"graphics/itemicons3d", false},
        {"graphics/skyquality", 0},
        {"graphics/spritedensity", 0},
        // Trilinear, as the game's Low preset: Mesa's software driver samples anisotropically at
        // many times the cost, and at 2x as dearly as at 16x, which made the ground of a 320 by 180
        // frame take seconds. The level's own effect is checked on a texture (TextureManager).
        {"graphics/texturefiltering", 0},
    };
    // Only the effects differ between the profiles. Low gives 0 or false for each; high gives 1,
    // except for point shadows, which get 4, and the tessellation, which is a bool and takes
    // `high` itself.
    bool high = profile == ClientProfile::high;
    std::vector<GameSetting> effects = {
        {"graphics/shadowresolution", high ? 1 : 0}, {"graphics/waterquality", high ? 1 : 0},
        {"graphics/watertessellation", high},        {"graphics/godrayquality", high ? 1 : 0},
        {"graphics/reflectionprobes", high ? 1 : 0}, {"graphics/pointshadows", high ? 4 : 0},
    };
    settings.insert(settings.end(), effects.begin(), effects.end());
    return settings;
}

// Blocks until the server has written its display number, has ended or 30 seconds have passed.
// Without a number `name` stays empty, which is what ready() tests.
XvfbDisplay::XvfbDisplay(fs::path const& screenFolder, fs::path const& outputFile, int width, int height)
    : fbdir(screenFolder) {
    // The folder has to exist before the process starts, because -fbdir names it as the place of
    // the screen file.
    fs::create_directories(fbdir);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd picks a free display itself and writes its number once it takes connections.
    process = std::make_unique<ChildProcess>(findProgram("Xvfb"),
                                             std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen,
                                                                      "-nolisten", "tcp", "-fbdir", fbdir.string()},
                                             fbdir, outputFile, std::map<std::string, std::string>{},
                                             StandardInput::endOfFile);
    if (!process->started())
        return;
    waitUntil(
        [&] {
            // Descriptor 1, given to -displayfd, is standard output and so ends up in this file,
            // perhaps among messages. The first line of digits alone is taken: "99" gives the
            // display ":99".
            for (std::string const& line : readLines(outputFile))
                if (isNumber(line)) {
                    name = ":" + line;
                    return true;
                }
            // A server that has ended will write no number, so the wait stops here instead of
            // using up its 30 seconds; the empty name then leads to the failure below.
            return !process->running();
        },
        std::chrono::seconds(30));
    if (name.empty())
        ADD_FAILURE() << "Xvfb did not start:\n" << process->output();
}

XvfbDisplay::~XvfbDisplay() {
    // Ended in order, so that it removes its lock file and socket.
    if (process && process->signal(SIGTERM))
        process->wait(std::chrono::seconds(10));
}

std::string ClientEnd::dump() const { return describeGameEnd(process, log, errors); }

// `game` is built from `root`, so the class must go on declaring `root` before it: members are
// initialized in the order of their declaration.
ClientProcess::ClientProcess(ClientOptions clientOptions) : options(std::move(clientOptions)), game(root / "game") {}

ClientProcess::~ClientProcess() {
    // The client goes before its display; the other way round it would lose its X connection while
    // still running.
    process.reset(); // kills a client that still runs
    screen.reset();
    // `root` is a member and is destroyed after this body, so this is the last chance to mark the
    // folder as kept.
    if (::testing::Test::HasFailure()) {
        root.keep();
        std::cerr << "The client test's folder is kept: " << root.str() << "\n";
    }
}

// Returns a reference, so before start() it must refer to something that outlives the call: one
// static empty string.
std::string const& ClientProcess::display() const {
    static std::string const none;
    return screen ? screen->display() : none;
}

// The order of the steps matters: the port goes into the settings, the folder must be complete
// before the client reads it, and the display's name must be known for the environment. The
// deadline covers only the wait for the log line; the display has its own 30 seconds.
ClientStart ClientProcess::start(std::chrono::milliseconds deadline) {
    listenPort = freeLoopbackPort();
    GameFolderContents contents;
    contents.linkedFolders = {"Assets"};
    contents.linkedFrom["Shaders"] =
        (options.shaders.empty() ? sourceDir() / "game/Shaders" : options.shaders).string();
    contents.files = options.files;
    contents.plainSkyPreset = options.plainSkyPreset;
    contents.withDefaults = true;
    contents.settings = clientProfileSettings(options.profile);
    // The list runs from the profile through this run's values to the test's own settings. The
    // start resolution is therefore in it twice, for example 640 from the profile and then
    // `screenWidth`.
    contents.settings.push_back({"hosting/port", listenPort});
    contents.settings.push_back({"graphics/startresolutionx", options.screenWidth});
    contents.settings.push_back({"graphics/startresolutiony", options.screenHeight});
    contents.settings.insert(contents.settings.end(), options.settings.begin(), options.settings.end());
    writeGameFolder(game, contents);
    {
        // The file is made empty first, so that the manager is given one that exists. The settings
        // are gathered in memory and exported to the same path before the client starts.
        fs::path statePath = game / "Config/state.txt";
        writeFile(statePath, "");
        SettingManager state(statePath.string());
        state.addString("network/username", options.username, true, "");
        applySettings(state, options.state);
        if (!state.exportToFile(statePath.string()))
            ADD_FAILURE() << "could not write the test client's state file";
    }

    screen =
        std::make_unique<XvfbDisplay>(root / "screen", root / "xvfb.txt", options.screenWidth, options.screenHeight);
    if (!screen->ready())
        return ClientStart::failed;

    // HOME and XDG_DATA_HOME lead into the test's folder, which keeps the client away from the
    // user's own files. Software GL and the null sound driver let it run without a graphics card
    // or sound device.
    std::map<std::string, std::string> environment = {
        {"DISPLAY", screen->display()}, {"HOME", root.str()},           {"XDG_DATA_HOME", (root / "share").string()},
        {"ALSOFT_DRIVERS", "null"},     {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"XAUTHORITY", ""},
        {"WAYLAND_DISPLAY", ""}};
    // A link port of its own: a client given a link would otherwise hand it to whatever copy of
    // the game holds the usual port (a developer's open game) and end at once.
    environment["QVL_LINK_PORT"] = std::to_string(freeLoopbackPort());
    // Assignment replaces, so a test can override each default above, DISPLAY included.
    for (auto const& [name, value] : options.environment)
        environment[name] = value;
    std::vector<std::string> arguments = {"folder", game.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    process = std::make_unique<ChildProcess>(QVL_EXECUTABLE, arguments, root.path(), root / "output.txt", environment,
                                             StandardInput::endOfFile);
    if (!process->started())
        return ClientStart::failed;
    // The process is asked again after the wait, whichever way it went. A client that logged the
    // line and then ended counts as failed, and a wait without the line is hung only if the client
    // still runs.
    if (log().waitFor(
            "Start up complete", [this] { return process->running(); }, deadline))
        return process->running() ? ClientStart::running : ClientStart::failed;
    return process->running() ? ClientStart::hung : ClientStart::failed;
}

bool ClientProcess::waitForLog(std::string const& text, std::chrono::milliseconds deadline) {
    return log().waitFor(
        text, [this] { return running(); }, deadline);
}

// An unreadable screen file adds a test failure and gives nullopt. A PNG that cannot be written
// adds a failure too, but the image is still returned.
std::optional<Screenshot> ClientProcess::screenshot(std::string const& name) {
    if (!screen)
        return std::nullopt;
    std::string problem;
    std::optional<Screenshot> shot = readXwd(screen->screenFile(), problem);
    if (!shot) {
        ADD_FAILURE() << "could not read the screen: " << problem;
        return shot;
    }
    if (!shot->writePng(root / (name + ".png")))
        ADD_FAILURE() << "could not write " << name << ".png";
    return shot;
}

// Without a ready display this returns false and adds no test failure; a non-zero exit of xdotool
// adds one with its output.
bool ClientProcess::xdotool(std::vector<std::string> const& arguments) {
    if (!screen || !screen->ready())
        return false;
    ProcessResult result = runProcess(findProgram("xdotool"), arguments, root.path(), {{"DISPLAY", screen->display()}},
                                      std::chrono::seconds(30));
    if (result.exitStatus != 0)
        ADD_FAILURE() << "xdotool failed (is it installed?):\n" << result.output;
    return result.exitStatus == 0;
}

bool ClientProcess::focus() {
    if (!process || !screen)
        return false;
    // The window carries the client's process id; with no window manager, focusing it is
    // what gives it the keyboard.
    ProcessResult found = runProcess(
        findProgram("xdotool"), {"search", "--sync", "--onlyvisible", "--pid", std::to_string(process->processId())},
        root.path(), {{"DISPLAY", screen->display()}}, std::chrono::seconds(30));
    std::istringstream ids(found.output);
    std::string id;
    // Cleared so that an id from an earlier call cannot stand in when this search finds none. Of
    // several ids the last is kept: "123 456" focuses 456.
    windowId.clear();
    while (ids >> id)
        if (isNumber(id))
            windowId = id;
    if (found.exitStatus != 0 || windowId.empty()) {
        ADD_FAILURE() << "no window of the client on " << screen->display() << ":\n" << found.output;
        return false;
    }
    return xdotool({"windowfocus", "--sync", windowId});
}

bool ClientProcess::key(std::string const& keys) { return xdotool({"key", "--delay", "50", keys}); }
bool ClientProcess::keyDown(std::string const& keys) { return xdotool({"keydown", keys}); }
bool ClientProcess::keyUp(std::string const& keys) { return xdotool({"keyup", keys}); }
// The "--" ends xdotool's options, so a text such as "-1" is typed and not parsed.
bool ClientProcess::type(std::string const& text) { return xdotool({"type", "--delay", "30", "--", text}); }

// One xdotool run does both steps, and --sync holds the click back until the pointer has moved.
// The coordinates are the screen's, as no window is named.
bool ClientProcess::click(int x, int y, int button) {
    return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

ClientEnd ClientProcess::stop(int number, std::chrono::milliseconds deadline) {
    ClientEnd end;
    if (process) {
        process->signal(number);
        end.process = process->wait(deadline);
    }
    // Read after the wait, so the lines written during the shutdown are included. `errors` keeps
    // them all; only `unexpectedErrors` leaves out the allowed ones.
    end.log = log().lines();
    end.errors = log().errors();
    end.unexpectedErrors = log().unexpectedErrors(options.allowedErrors);
    return end;
}

} // namespace qvl::test
