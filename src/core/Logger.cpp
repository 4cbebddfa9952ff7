/*
 * Writes timestamped, scoped lines to stdout and, once opened, to a log file and an error file,
 * and keeps recent messages in memory. The free functions forward to the one Logger that get()
 * holds. infoNewLine, debug and error record the message in storage, then pass it to Logger::info,
 * which does the writing; error also writes its own file. The << operators build a line piece by
 * piece, which the next Logger::info call ends.
 */
#include "core/Logger.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <utility>

namespace qvl {

std::deque<loggerLine> Logger::storage;
uint64_t Logger::storageDropped = 0;

// Being std::function variables, these can be pointed elsewhere; inside Logger the unqualified
// names mean its own members.
std::function<void(std::string const&)> info = [](std::string const& text) { Logger::infoNewLine(text); };
std::function<void(std::string const&)> error = [](std::string const& text) { Logger::error(text); };
std::function<void(std::string const&)> debug = [](std::string const& text) { Logger::debug(text); };
std::function<void(std::string const&)> addScope = [](std::string const& name) { Logger::addScope(name); };
std::function<void()> leave = []() { Logger::leave(); };

Logger& Logger::get() {
    static Logger instance;
    return instance;
}

Logger::~Logger() {
    if (logFileOpen)
        logFile.close();
    if (errorFileOpen)
        errorFile.close();
}

// The old file is closed first and the flag stays false until the new one is open, so after a
// failure neither is written to. A folder that cannot be made is not reported itself; the failing
// open is.
bool Logger::openFile(std::ofstream& file, bool& openFlag, std::string const& path, char const* what) {
    if (openFlag)
        file.close();
    openFlag = false;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    file.clear();
    file.open(path, std::ios::out | std::ios::app);
    if (!file.is_open()) {
        std::cout << "Could not open " << what << " file " << path << "\n";
        return false;
    }
    openFlag = true;
    return true;
}

bool Logger::setInfoFile(std::string path) {
    Logger& log = get();
    return openFile(log.logFile, log.logFileOpen, path, "log");
}

bool Logger::setErrorFile(std::string path) {
    Logger& log = get();
    return openFile(log.errorFile, log.errorFileOpen, path, "error");
}

void Logger::setDebug(bool verbose) { get().verbose = verbose; }
bool Logger::isDebug() { return get().verbose; }

void Logger::addScope(std::string name) { get().scopes.push_back(std::move(name)); }

void Logger::leave() {
    Logger& log = get();
    if (!log.scopes.empty())
        log.scopes.pop_back();
}

// With scopes net and peer a line reads: stamp - net - peer - text. Scopes with an empty name are
// left out.
std::string Logger::format(std::string const& text, bool noNewline, bool noPrefix) {
    std::string line;
    if (!noPrefix) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[80];
        size_t length = std::strftime(stamp, sizeof(stamp), "%Y/%m/%d - %X", &local);
        line.append(stamp, length);
        line += " - ";
        for (std::string const& scope : get().scopes) {
            if (scope.empty())
                continue;
            line += scope;
            line += " - ";
        }
    }
    line += text;
    if (!noNewline)
        line += '\n';
    return line;
}

// The newest line sits at the front, so at the limit the oldest leaves from the back and is
// counted.
void Logger::record(bool isError, bool isDebug, std::string const& text) {
    while (storage.size() >= storageLimit) {
        storage.pop_back();
        storageDropped++;
    }
    storage.push_front(loggerLine{isError, isDebug, text});
}

void Logger::info(std::string const& text, bool noNewline) {
    Logger& log = get();
    // A line begun with << has no newline yet; it is ended here so that this message starts its
    // own.
    if (log.lineOpen) {
        log.lineOpen = false;
        if (log.logFileOpen)
            log.logFile << '\n';
        std::cout << '\n';
    }
    std::string line = format(text, noNewline, false);
    // One insertion per whole line. The file is opened for appending, and a line that does not fit
    // the stream's buffer goes to the system in one write together with what the buffer holds,
    // so another copy of the game appending to the same file never lands inside a line.
    if (log.logFileOpen)
        log.logFile << line;
    std::cout << line;
}

void Logger::infoNewLine(std::string const& text) {
    record(false, false, text);
    info(text, false);
}

void Logger::debug(std::string const& text) {
    if (!get().verbose)
        return;
    record(false, true, text);
    info(text, false);
}

void Logger::error(std::string const& text) {
    Logger& log = get();
    record(true, false, text);
    if (log.errorFileOpen) {
        log.errorFile << format(text, false, false);
        // Flushed at once: a crash must not lose the error that explains it.
        log.errorFile.flush();
    }
    // Goes straight to the writer, so the error, already recorded above, enters storage once.
    info("ERROR - " + text, false);
    if (log.logFileOpen)
        log.logFile.flush();
}

void Logger::flush() {
    Logger& log = get();
    if (log.logFileOpen)
        log.logFile.flush();
    std::cout.flush();
}

std::deque<loggerLine>* Logger::getStorage() { return &storage; }

// Reads and zeroes in one step, so each dropped line is counted in one report only.
uint64_t Logger::takeDroppedCount() { return std::exchange(storageDropped, 0); }

// Only the first piece gets the stamp and scopes: << "a" << 3 gives one line ending in a3. Nothing
// here goes to storage.
void Logger::stream(std::string const& text) {
    std::string out;
    if (!lineOpen) {
        out = format("", true, false);
        lineOpen = true;
    }
    out += text;
    if (logFileOpen)
        logFile << out;
    std::cout << out;
}

Logger& Logger::operator<<(std::string const& text) {
    stream(text);
    return *this;
}

Logger& Logger::operator<<(int value) {
    stream(std::to_string(value));
    return *this;
}

// to_string gives six decimals: 1.5 is written as 1.500000.
Logger& Logger::operator<<(float value) {
    stream(std::to_string(value));
    return *this;
}

} // namespace qvl
