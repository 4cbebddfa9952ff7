#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvl::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return root; }
    std::string str() const { return root.string(); }
    std::filesystem::path operator/(std::string const& name) const { return root / name; }
    // Leaves the folder in place when this goes (a failed test's logs and pictures).
    void keep() { kept = true; }

private:
    std::filesystem::path root;
    bool kept = false;
};

// Runs the body in the given working directory and changes back afterwards.
class ScopedCurrentPath {
public:
    explicit ScopedCurrentPath(std::filesystem::path const& path);
    ~ScopedCurrentPath();

private:
    std::filesystem::path previous;
};

std::string readFile(std::filesystem::path const& path);
void writeFile(std::filesystem::path const& path, std::string const& bytes);

// The outside test files beside the repository (or where QVL_TESTDATA_DIR names them); empty
// when they are absent.
std::filesystem::path testdataDir();
// Our own generated fixtures under tests/data.
std::filesystem::path ourDataDir();
std::filesystem::path sourceDir();

#define QVL_REQUIRE_TESTDATA() \
    do { \
        if (::qvl::test::testdataDir().empty()) \
            GTEST_SKIP() << "shared/testdata is not beside the repository"; \
    } while (0)

struct ProcessResult {
    int exitStatus = -1;   // the exit code, or -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, 0 when none
    bool timedOut = false; // killed after the timeout
    std::string output;    // standard output and standard error together
    double seconds = 0;    // wall time from start to exit
};

// What a started program reads on its standard input.
enum class StandardInput {
    endOfFile, // /dev/null: every read ends at once
    silent,    // a pipe kept open that never delivers: a read waits until the program is killed
    terminal,  // a pseudo-terminal (ChildProcess only): the test types on it and reads its echo
};

// Starts `program` with `arguments` in `workingDirectory`, with the current environment plus
// `environment` (an empty value removes the variable), standard input as `input` says, and waits
// at most `timeout`, killing it after that.
ProcessResult runProcess(std::string const& program, std::vector<std::string> const& arguments,
                         std::filesystem::path const& workingDirectory,
                         std::map<std::string, std::string> const& environment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         StandardInput input = StandardInput::endOfFile);

// A program started in the background, for tests that talk to it while it runs (the dedicated
// server). Standard output and standard error go to `outputFile`, so a chatty program never
// blocks on a full pipe. The destructor kills a program that still runs (its whole process
// group) and reaps it.
class ChildProcess {
public:
    // Starts at once; `started()` is false when fork or exec failed. A `fileSizeLimit` other
    // than 0 is the program's RLIMIT_FSIZE, in bytes: a larger file cannot be written, by root
    // either.
    ChildProcess(std::string const& program, std::vector<std::string> const& arguments,
                 std::filesystem::path const& workingDirectory, std::filesystem::path const& outputFile,
                 std::map<std::string, std::string> const& environment = {},
                 StandardInput input = StandardInput::silent, unsigned long fileSizeLimit = 0);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    bool started() const { return pid > 0; }
    int processId() const { return pid; }
    // True while the program has not ended (reaps it when it has).
    bool running();
    // Sends a signal to the program alone (not its group); false when it has ended.
    bool signal(int number);
    // Waits until the program has ended or `timeout` has passed; on a timeout the program is
    // killed with SIGKILL and `timedOut` set. The wait is a hang guard, not a measurement.
    ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The output written so far.
    std::string output() const;

    // With StandardInput::terminal: types `text` at the program's terminal (false when that
    // failed), tells whether the terminal echoes typing now (empty when there is no terminal), and
    // returns everything the terminal has echoed so far. The program's output goes to the output
    // file, never to the terminal, so the echo is the terminal's alone.
    bool type(std::string const& text);
    std::optional<bool> terminalEchoes() const;
    std::string terminalEcho();

private:
    bool reap(bool block);

    int pid = -1;
    int inputWriteEnd = -1;
    int terminalFd = -1; // the test's end of the pseudo-terminal
    std::string echoed;
    bool ended = false;
    int status = 0;
    std::filesystem::path outputPath;
    std::chrono::steady_clock::time_point startedAt;
};

// Polls `condition` every few milliseconds until it holds (true) or `deadline` has passed
// (false). Deadlines are generous hang guards: a test never asserts how long something took.
bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// While it lives, every write that would take any file of this process past `bytes` fails with
// EFBIG, for root too: a soft RLIMIT_FSIZE with SIGXFSZ ignored, so the write returns an error
// instead of ending the process. Writers under test then fail partway through a file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    unsigned long previousSoft = 0;
    void (*previousHandler)(int) = nullptr;
};

// The names of the entries of a folder, sorted.
std::vector<std::string> folderEntries(std::filesystem::path const& folder);

// A UDP/TCP port on 127.0.0.1 that nothing is bound to right now, below the kernel's ephemeral
// range so that no client socket is given it meanwhile; ports handed out by one test process
// never repeat, and a lock file held until the process ends keeps parallel test processes apart.
int freeLoopbackPort();

// Whether freeLoopbackPort may hand out this port while the kernel's ephemeral range starts at
// `ephemeralLow`: within the 16,000 ports below that range, from 10000 up, and none that the game
// listens on by itself (the menu scene's port, a server's usual one, the link port), which a copy
// the test did not start may hold or a copy the test starts may take.
bool mayHandOutPort(int port, int ephemeralLow);

// The lines of a text file, without their line feeds.
std::vector<std::string> readLines(std::filesystem::path const& path);
// True when one of the lines contains `text`.
bool anyLineHas(std::vector<std::string> const& lines, std::string const& text);

// Ends the test process with a message when the scope it guards has not ended within `limit`:
// a step that hangs (a quadratic reader on a hostile file) then fails at once instead of
// holding the suite until its timeout. The limit is a hang guard, far above any normal run.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what);
    ~Watchdog();
    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace qvl::test
