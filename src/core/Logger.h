#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qvl {

// One entry of the recent-lines queue that the server forwards to admin consoles.
struct loggerLine {
    bool isError = false;
    bool isDebug = false;
    std::string text;
};

// The one process-wide log. Main thread only: it takes no lock. Worker threads hand
// their messages to the main thread instead of calling it.
class Logger {
public:
    static Logger& get();

    // Open (append) the log or error file, creating its folders. False when it could not be opened;
    // logging then goes on without that file.
    static bool setInfoFile(std::string path);
    static bool setErrorFile(std::string path);
    static void setDebug(bool verbose);
    static bool isDebug();

    static void addScope(std::string name);
    static void leave();

    static std::string format(std::string const& text, bool noNewline, bool noPrefix);

    // Writes a formatted line to the log file and standard output; not recorded in the queue.
    static void info(std::string const& text, bool noNewline = false);
    static void infoNewLine(std::string const& text);
    static void debug(std::string const& text);
    static void error(std::string const& text);
    // Writes out what the log file and standard output still buffer. The frame loop calls it
    // after every tick or frame, so a killed or crashed program loses no line it logged before.
    static void flush();

    // The newest recorded lines (at most storageLimit), newest at the front; the caller may read
    // and empty it.
    static std::deque<loggerLine>* getStorage();
    // How many older lines the queue let go since the last call, for a note in their place.
    static uint64_t takeDroppedCount();

    // Streams onto the current line; the line stays open until the next info ends it.
    Logger& operator<<(std::string const& text);
    Logger& operator<<(int value);
    Logger& operator<<(float value);

    Logger(Logger const&) = delete;
    Logger& operator=(Logger const&) = delete;
    ~Logger();

    // The admin consoles get the queue once a tick: a console statement that logs a few hundred
    // lines still reaches them whole.
    static constexpr size_t storageLimit = 1000;

private:
    Logger() = default;
    static void record(bool isError, bool isDebug, std::string const& text);
    void stream(std::string const& text);
    static bool openFile(std::ofstream& file, bool& openFlag, std::string const& path, char const* what);

    std::vector<std::string> scopes;
    bool lineOpen = false;
    bool verbose = false;
    bool logFileOpen = false;
    bool errorFileOpen = false;
    std::ofstream logFile;
    std::ofstream errorFile;

    static std::deque<loggerLine> storage;
    static uint64_t storageDropped;
};

// The five log functions the whole program calls.
extern std::function<void(std::string const&)> info;
extern std::function<void(std::string const&)> error;
extern std::function<void(std::string const&)> debug;
extern std::function<void(std::string const&)> addScope;
extern std::function<void()> leave;

// Opens a log scope for the life of the object, so that every way out of a function leaves it.
class LogScope {
public:
    explicit LogScope(std::string name) { addScope(std::move(name)); }
    ~LogScope() { leave(); }
    LogScope(LogScope const&) = delete;
    LogScope& operator=(LogScope const&) = delete;
};

} // namespace qvl
