// The entry point: one executable is both the game client and the dedicated server.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include <SDL2/SDL.h>

#include "client/LoopClient.h"
#include "core/DefaultPreferences.h"
#include "core/ExecutableArguments.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "core/StopSignals.h"
#include "environment/SkySettings.h"
#include "lua/ServerScripting.h"
#include "online/ServerLinks.h"
#include "online/Updater.h"
#include "server/ConsolePrompt.h"
#include "server/LoopServer.h"

using namespace qvl;

namespace {

using Clock = std::chrono::steady_clock;

// Exit status when the server or client could not start, so that start scripts and service
// managers see the failure.
constexpr int startFailed = 1;

// The dedicated server starts a tick at most every 25 ms (40 a second). Between ticks it sleeps
// until the mark, reading its socket meanwhile, and never spins: a spinning wait holds a core
// that the machine's other work could have.
constexpr auto dedicatedTickPeriod = std::chrono::milliseconds(25);
// The socket wait counts whole milliseconds: it ends this far before the mark and a plain sleep
// takes the rest.
constexpr auto dedicatedSocketWaitMargin = std::chrono::milliseconds(1);

template <typename Loop>
void frameLoop(Loop& loop, ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings) {
    Clock::time_point previous = Clock::now();
    while (arguments.running) {
        if (int signal = StopSignals::received()) {
            info("Received signal " + std::to_string(signal) + ", shutting down");
            arguments.running = false;
            break;
        }

        Clock::time_point now = Clock::now();
        double elapsedNs =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous).count());
        previous = now;
        float elapsedMs = static_cast<float>(elapsedNs / 1000000.0);

        Clock::time_point tickStart = Clock::now();
        loop.run(elapsedMs, arguments, settings);
        // Errors are flushed as they come; the rest of a tick's lines go out here, so that a
        // running server's log can be followed and a killed one loses nothing it logged.
        Logger::flush();
        Clock::time_point tickEnd = Clock::now();

        if (!arguments.dedicated) {
            SDL_Delay(1);
        } else if (tickEnd - tickStart < dedicatedTickPeriod) {
            Clock::time_point mark = tickStart + dedicatedTickPeriod;
            // The server reads its socket while it waits, so a stream of junk datagrams cannot
            // fill the socket's buffer between ticks and crowd out the players' own.
            if constexpr (requires { loop.receiveUntil(0.0); }) {
                double const waitMs =
                    std::chrono::duration<double, std::milli>(mark - dedicatedSocketWaitMargin - Clock::now()).count();
                if (waitMs > 0)
                    loop.receiveUntil(getTicksMS() + waitMs);
            }
            std::this_thread::sleep_until(mark);
        }
    }
}

// A dedicated server whose start script failed, started by someone at a terminal, keeps the
// error on the screen until they answer; a service manager or a pipe never waits on input that
// will not come. A stop signal or the end of the input ends the wait too.
void waitAtTerminalBeforeExit() {
    if (!server::ConsolePrompt::hasTerminal())
        return;
    info("Input any text to exit.");
    Logger::flush();
    std::string line;
    while (server::ConsolePrompt::readLine(line, "") && line.find_first_not_of(" \t\r") == std::string::npos) {
    }
}

} // namespace

int main(int argc, char** argv) {
    ExecutableArguments arguments(argc, argv);
    // Before the folder changes: a relaunch must find this program from the game folder too.
    online::recordExecutablePath(argc > 0 ? argv[0] : nullptr);

    std::string folderProblem;
    if (!arguments.folder.empty() && chdir(arguments.folder.c_str()) != 0)
        folderProblem = std::strerror(errno);

    Logger::setErrorFile("Logs/error.txt");
    Logger::setInfoFile("Logs/log.txt");
    info("Starting Quorvale");
    // Before SDL starts: SDL leaves a handler that is already set alone.
    StopSignals::install();
    // A write past the file-size limit (ulimit -f) then fails with EFBIG, which every writer
    // reports as it reports a full disk, instead of ending the process in the middle of a save.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!folderProblem.empty())
        error("Couldn't go to the game's folder " + arguments.folder + ": " + folderProblem);

    if (!arguments.dedicated && !arguments.serverLink.empty() &&
        online::passServerLinkToRunningGame(arguments.serverLink, online::serverLinkPortFromEnvironment()))
        return 0;

    online::ServerLinkListener linkListener;

    if (online::applyStagedUpdate())
        online::relaunchAfterUpdate(argc, argv, true);

    info("Opening settings file");
    auto settings = std::make_shared<SettingManager>("Config/settings.txt");
    populateDefaults(settings, !arguments.dedicated);
    settings->exportToFile("Config/settings.txt");
    Logger::setDebug(settings->getBool("logger/verbose"));

    globalStartup(settings, arguments);

    std::unique_ptr<server::LoopServer> loopServer;
    std::unique_ptr<client::LoopClient> loopClient;
    if (arguments.dedicated) {
        info("Dedicated flag detected, starting server.");
        {
            environment::SkySettings sky;
            sky.load("Config/sky.txt");
            loopServer = std::make_unique<server::LoopServer>(
                arguments, settings, "serverstart.lua", server::hostingPort(settings), true,
                settings->getString("hosting/terrain"), &sky, lua::makeServerScripting);
        }
        if (!loopServer->started()) {
            if (loopServer->startScriptFailed())
                waitAtTerminalBeforeExit();
            return startFailed;
        }
        frameLoop(*loopServer, arguments, settings);
        loopServer.reset();
    } else {
        if (!arguments.singleplayer && settings->getBool("network/openlinks")) {
            online::registerServerLinkHandler();
            if (!linkListener.start(online::serverLinkPortFromEnvironment()))
                info("Another copy of the game is taking qvl:// links, this one won't hear about them");
        }
        if (!arguments.serverLink.empty())
            online::queueServerLink(arguments.serverLink);
        loopClient = std::make_unique<client::LoopClient>(arguments, settings);
        if (!loopClient->started())
            return startFailed;
        frameLoop(*loopClient, arguments, settings);
        // A stop signal ends the client as closing its window does.
        if (StopSignals::received())
            loopClient->quit(arguments, *settings);
        loopClient.reset();
    }

    linkListener.stop();
    globalShutdown(arguments);
    // A stop that asked for a relaunch and could not have one is not a normal stop.
    if (arguments.relaunch)
        online::relaunchAfterUpdateOrExit(argc, argv);
    return 0;
}
