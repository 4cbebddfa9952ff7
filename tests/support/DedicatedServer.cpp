/*
 * Runs a real dedicated server as a child process and reads its state from its log files. start()
 * makes up to three attempts through launch(), which picks a port, prepares the folder and hands
 * over to run(). restart() goes straight to run(), so the port and the files stay as they were.
 * While the test waits for a log line or for the end of the process, the bots are pumped, and
 * stop() is a signal followed by waitForEnd().
 */
#include "support/DedicatedServer.h"

#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "Bot.h"
#include "core/SettingManager.h"

namespace qvl::test {

namespace fs = std::filesystem;

namespace {

// Every wait here keeps the test's bots serviced, so they answer the server and record what
// it sends (the disconnections of a shutdown included) while the test waits on the process.
bool waitServicingBots(std::function<bool()> const& condition, std::chrono::milliseconds deadline) {
    return waitUntil(
        [&] {
            bot::Bot::pumpAll();
            return condition();
        },
        deadline);
}

} // namespace

bool ServerEnd::logHas(std::string const& text) const { return anyLineHas(log, text); }
bool ServerEnd::errorsHave(std::string const& text) const { return anyLineHas(errors, text); }

std::string ServerEnd::dump() const { return describeGameEnd(process, log, errors); }

// The parameter has been moved from by the time `game` is set, hence `this->options`. This relies
// on `options` and `root` being declared before `game`.
DedicatedServer::DedicatedServer(DedicatedServerOptions options)
    : options(std::move(options)),
      game(this->options.sharedFolder.empty() ? root / "game" : this->options.sharedFolder) {}

DedicatedServer::~DedicatedServer() {
    process.reset(); // kills a server that still runs
    if (::testing::Test::HasFailure()) {
        root.keep();
        std::cerr << "The server test's folder is kept: " << root.str() << "\n";
    }
}

void DedicatedServer::writeGameFolder() {
    GameFolderContents contents;
    contents.linkedFolders = {"Assets"};
    contents.files = options.files;
    contents.plainSkyPreset = options.plainSkyPreset;
    if (options.withStartScript)
        contents.files["serverstart.lua"] = options.startScript;
    contents.settings = {{"hosting/port", listenPort}, {"network/masterserver", std::string()}};
    contents.settings.insert(contents.settings.end(), options.settings.begin(), options.settings.end());
    // The qualifier reaches the free function; the bare name would find this member, which takes
    // no arguments.
    test::writeGameFolder(game, contents);
}

ServerStart DedicatedServer::launch(std::chrono::milliseconds deadline) {
    listenPort = freeLoopbackPort();
    if (options.beforeLaunch)
        options.beforeLaunch(listenPort);
    // The folder belongs to another server, which may be using it, so this branch returns before
    // the folder is written or its logs are removed.
    if (!options.sharedFolder.empty()) {
        std::string const file = (game / "Config/settings.txt").string();
        SettingManager settings(file);
        applySettings(settings, {{"hosting/port", listenPort}});
        if (!settings.exportToFile(file))
            ADD_FAILURE() << "could not give the second server its port";
        return run(deadline);
    }
    writeGameFolder();
    // Each attempt starts without logs, so start() cannot take an Enet error left by the attempt
    // before for a new one.
    fs::remove_all(game / "Logs");
    return run(deadline);
}

// A server that still runs is reported as a failure, but the restart goes on and run() ends the
// old process.
ServerStart DedicatedServer::restart(std::chrono::milliseconds deadline) {
    if (running())
        ADD_FAILURE() << "restart while the server still runs";
    return run(deadline);
}

ServerStart DedicatedServer::run(std::chrono::milliseconds deadline) {
    std::map<std::string, std::string> environment = {
        {"HOME", root.str()}, {"XDG_DATA_HOME", (root / "share").string()}, {"ALSOFT_DRIVERS", "null"}};
    for (auto const& [name, value] : options.environment)
        environment[name] = value;
    // Ends the old process first. The assignment alone would construct the new one while the old
    // still held the port and the folder.
    process.reset();
    process = std::make_unique<ChildProcess>(
        QVL_EXECUTABLE, std::vector<std::string>{"dedicated", "folder", game.string()}, root.path(),
        root / "output.txt", environment, options.input, options.fileSizeLimit);
    if (!process->started())
        return ServerStart::failed;
    if (options.atStart)
        options.atStart(*process);
    // A restart appends to the log of the run before: only a new "Server running" counts.
    auto runningLines = [this] {
        size_t count = 0;
        for (std::string const& line : logLines())
            count += line.find("Server running") != std::string::npos;
        return count;
    };
    size_t before = runningLines();
    bool settled = waitServicingBots([&] { return runningLines() > before || !process->running(); }, deadline);
    if (!settled)
        return ServerStart::hung;
    // The wait also settles when the process ends, so it is asked once more; a server that logged
    // the line and then ended counts as failed.
    return process->running() ? ServerStart::running : ServerStart::failed;
}

ServerStart DedicatedServer::start(std::chrono::milliseconds deadline) {
    ServerStart outcome = ServerStart::failed;
    // Each round picks a new port through launch(). A third failure with the Enet message is
    // returned as failed.
    for (int attempt = 0; attempt < 3; attempt++) {
        outcome = launch(deadline);
        // Another test may bind the port between our choice and the server's; only that is retried.
        if (outcome != ServerStart::failed || !anyLineHas(errorLines(), "Could not create Enet server!"))
            break;
    }
    return outcome;
}

std::vector<std::string> DedicatedServer::logLines() const { return GameLog(game).lines(); }
std::vector<std::string> DedicatedServer::errorLines() const { return GameLog(game).errors(); }
bool DedicatedServer::logHas(std::string const& text) const { return GameLog(game).has(text); }

bool DedicatedServer::waitForLog(std::string const& text, std::chrono::milliseconds deadline) {
    // GameLog does the waiting here, so the bots are serviced through its callback instead of
    // waitServicingBots().
    return GameLog(game).waitFor(
        text, [this] { return running(); }, deadline, [] { bot::Bot::pumpAll(); });
}

bool DedicatedServer::signal(int number) { return process && process->signal(number); }

ServerEnd DedicatedServer::stop(int number, std::chrono::milliseconds deadline) {
    signal(number);
    return waitForEnd(deadline);
}

ServerEnd DedicatedServer::waitForEnd(std::chrono::milliseconds deadline) {
    ServerEnd end;
    if (process) {
        // The long wait happens here because process->wait() is given no way to pump the bots; it
        // then collects the result, with one second left before the kill.
        waitServicingBots([this] { return !process->running(); }, deadline);
        end.process = process->wait(std::chrono::seconds(1)); // kills one still running
    }
    // Read last, so that the lines of the shutdown are in them; without a process they are still
    // read.
    end.log = logLines();
    end.errors = errorLines();
    return end;
}

} // namespace qvl::test
