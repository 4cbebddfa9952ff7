#include "support/DedicatedServer.h"

#include <sstream>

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

std::string ServerEnd::dump() const {
    std::ostringstream out;
    out << "exit status " << process.exitStatus << ", signal " << process.signal
        << (process.timedOut ? ", timed out" : "") << "\n--- log.txt\n";
    for (std::string const& line : log)
        out << line << "\n";
    out << "--- error.txt\n";
    for (std::string const& line : errors)
        out << line << "\n";
    out << "--- output\n" << process.output;
    return out.str();
}

DedicatedServer::DedicatedServer(DedicatedServerOptions options) : options(std::move(options)), game(root / "game") {}

DedicatedServer::~DedicatedServer() = default; // the process's destructor kills what still runs

void DedicatedServer::writeGameFolder() {
    fs::create_directories(game / "Config");
    std::error_code ec;
    if (!fs::exists(game / "Assets"))
        fs::create_directory_symlink(sourceDir() / "game/Assets", game / "Assets", ec);
    if (options.withStartScript)
        writeFile(game / "serverstart.lua", options.startScript);
    for (auto const& [path, bytes] : options.files)
        writeFile(game / path, bytes);

    // Written by the settings tree, so the game reads back exactly these types and values; the
    // server completes every other setting with its default.
    SettingManager settings((root / "no-settings.txt").string());
    settings.addInt("hosting/port", listenPort, true, "Server Port", 1024, 65535);
    settings.addString("network/masterserver", "", true, "Master Server");
    for (ServerSetting const& setting : options.settings) {
        if (auto const* flag = std::get_if<bool>(&setting.value))
            settings.addBool(setting.path, *flag, true, setting.path);
        else if (auto const* number = std::get_if<int>(&setting.value))
            settings.addInt(setting.path, *number, true, setting.path, -2147483648.0f, 2147483647.0f);
        else
            settings.addString(setting.path, std::get<std::string>(setting.value), true, setting.path);
    }
    if (!settings.exportToFile((game / "Config/settings.txt").string()))
        ADD_FAILURE() << "could not write the test server's settings";
}

ServerStart DedicatedServer::launch(std::chrono::milliseconds deadline) {
    listenPort = freeLoopbackPort();
    writeGameFolder();
    fs::remove_all(game / "Logs");
    return run(deadline);
}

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
    process.reset();
    process = std::make_unique<ChildProcess>(QVL_EXECUTABLE, std::vector<std::string>{"dedicated", "folder", game.string()},
                                             root.path(), root / "output.txt", environment, StandardInput::silent);
    if (!process->started())
        return ServerStart::failed;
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
    return process->running() ? ServerStart::running : ServerStart::failed;
}

ServerStart DedicatedServer::start(std::chrono::milliseconds deadline) {
    ServerStart outcome = ServerStart::failed;
    for (int attempt = 0; attempt < 3; attempt++) {
        outcome = launch(deadline);
        // Another test may bind the port between our choice and the server's; only that is retried.
        if (outcome != ServerStart::failed || !anyLineHas(errorLines(), "Could not create Enet server!"))
            break;
    }
    return outcome;
}

std::vector<std::string> DedicatedServer::logLines() const { return readLines(game / "Logs/log.txt"); }
std::vector<std::string> DedicatedServer::errorLines() const { return readLines(game / "Logs/error.txt"); }
bool DedicatedServer::logHas(std::string const& text) const { return anyLineHas(logLines(), text); }

bool DedicatedServer::waitForLog(std::string const& text, std::chrono::milliseconds deadline) {
    return waitServicingBots([&] { return logHas(text) || !running(); }, deadline) && logHas(text);
}

bool DedicatedServer::signal(int number) { return process && process->signal(number); }

ServerEnd DedicatedServer::stop(int number, std::chrono::milliseconds deadline) {
    signal(number);
    return waitForEnd(deadline);
}

ServerEnd DedicatedServer::waitForEnd(std::chrono::milliseconds deadline) {
    ServerEnd end;
    if (process) {
        waitServicingBots([this] { return !process->running(); }, deadline);
        end.process = process->wait(std::chrono::seconds(1)); // kills one still running
    }
    end.log = logLines();
    end.errors = errorLines();
    return end;
}

} // namespace qvl::test
