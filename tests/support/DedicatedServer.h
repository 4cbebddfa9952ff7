#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/GameProcessFolder.h"
#include "support/TestSupport.h"

namespace qvl::test {

// One setting of the test's Config/settings.txt, by its path ("hosting/password").
using ServerSetting = GameSetting;

// What the test's game folder holds besides the shipped assets.
struct DedicatedServerOptions {
    // serverstart.lua, and whether there is one at all (a start that must fail).
    std::string startScript = "-- test server\n";
    bool withStartScript = true;
    // Further files by path inside the game folder: add-ons, a terrain, a sky file.
    std::map<std::string, std::string> files;
    // A Config/sky.txt of the plain-colour sky unless `files` hold one; false: none at all, so the
    // server applies the preset's defaults.
    bool plainSkyPreset = true;
    // Settings besides the two the harness always writes: hosting/port (a free loopback port)
    // and network/masterserver (empty: no master server).
    std::vector<ServerSetting> settings;
    // Added to the environment (HOME, XDG_DATA_HOME and ALSOFT_DRIVERS are set already).
    std::map<std::string, std::string> environment;
    // The largest file the server may write, in bytes (RLIMIT_FSIZE, which binds root too); 0:
    // no limit.
    unsigned long fileSizeLimit = 0;
    // Standard input: a silent pipe, or a pseudo-terminal that the test types on (`console()`).
    StandardInput input = StandardInput::silent;
    // Runs once the process started, before the wait for "Server running": answers questions the
    // server asks at its terminal while it starts.
    std::function<void(ChildProcess&)> atStart;
    // Runs with the chosen port before the process starts (a test holding the port's TCP side).
    std::function<void(int port)> beforeLaunch;
    // The game folder of another server (which may still run) to start in, instead of a folder of
    // its own: only hosting/port of its Config/settings.txt changes, to this server's free port,
    // and its logs are kept. The other options that fill a folder are not used then.
    std::filesystem::path sharedFolder;
};

enum class ServerStart {
    running, // "Server running" is in Logs/log.txt and the process still runs
    failed,  // the process ended before logging "Server running"
    hung,    // neither within the deadline (the process is left running for the test to look at)
};

// What a server left when it ended.
struct ServerEnd {
    ProcessResult process;           // exit status or signal, and standard output and error
    std::vector<std::string> log;    // Logs/log.txt
    std::vector<std::string> errors; // Logs/error.txt

    // True when a line of the log (or of error.txt) contains `text`.
    bool logHas(std::string const& text) const;
    bool errorsHave(std::string const& text) const;
    // Everything, for failure messages.
    std::string dump() const;
};

// The real `quorvale dedicated folder G` in a temporary game folder G: Assets linked from the
// repository's game/Assets, the options' serverstart.lua and files, and a Config/settings.txt
// written here. Standard input is a pipe that stays open and never delivers, so a server that
// waited on it would hang (and be caught by the deadline) rather than pass on end of file.
// Every wait services the bots of the process (qvl::bot::Bot), so they keep up with the server.
// The destructor kills a server that still runs; when the test has failed, it keeps the folder
// with the server's logs and prints its path.
class DedicatedServer {
public:
    explicit DedicatedServer(DedicatedServerOptions options = {});
    ~DedicatedServer();
    DedicatedServer(DedicatedServer const&) = delete;
    DedicatedServer& operator=(DedicatedServer const&) = delete;

    // Starts the process and waits for "Server running" or its end. A start that failed because
    // another test took the port meanwhile is retried on another port.
    ServerStart start(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Starts the program again in the same folder on the same port, rewriting nothing (after a
    // stop: shows what a second start does to the files the first one left).
    ServerStart restart(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    int port() const { return listenPort; }
    std::filesystem::path const& folder() const { return game; }
    bool running() { return process && process->running(); }
    // The running process (its terminal, with StandardInput::terminal); null before the start.
    ChildProcess* console() const { return process.get(); }
    // The lines of Logs/log.txt and Logs/error.txt as they are now.
    std::vector<std::string> logLines() const;
    std::vector<std::string> errorLines() const;
    bool logHas(std::string const& text) const;
    // Waits until a line of the log contains `text`; false
    // at the deadline or when the server ended.
    bool waitForLog(std::string const& text, std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Sends a signal to the server process (SIGSTOP and SIGCONT included).
    bool signal(int number);
    // Sends `number` (SIGTERM by default) and waits for the end.
    ServerEnd stop(int number = SIGTERM, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Waits for the end without a signal.
    ServerEnd waitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(60));

private:
    void writeGameFolder();
    ServerStart launch(std::chrono::milliseconds deadline);
    ServerStart run(std::chrono::milliseconds deadline);

    DedicatedServerOptions options;
    TempDir root;
    std::filesystem::path game;
    int listenPort = 0;
    std::unique_ptr<ChildProcess> process;
};

} // namespace qvl::test
