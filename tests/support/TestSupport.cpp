/*
 * Gives tests temporary folders, small file helpers, child processes, loopback ports and guards
 * against hangs. Both ways of running a program go through spawn, which makes the child the leader
 * of its own process group; runProcess gathers output through a pipe and blocks, while
 * ChildProcess sends output to a file and is polled through reap. Several classes change something
 * in their constructor and put it back in their destructor, so the scope of the object is the span
 * of the change. Port claims are shared between test processes through lock files and within one
 * process through a static set.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "online/ServerLinks.h"

namespace qvl::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer of our own.
    std::string pattern = (fs::temp_directory_path() / "qvl-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    root = made;
}

TempDir::~TempDir() {
    if (kept)
        return;
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

// The old path is stored by the initialiser before the body changes folder; the other way round
// the destructor would return to the new one.
ScopedCurrentPath::ScopedCurrentPath(fs::path const& path) : previous(fs::current_path()) { fs::current_path(path); }

ScopedCurrentPath::~ScopedCurrentPath() {
    std::error_code ec;
    fs::current_path(previous, ec);
}

// A file that can't be opened reads as an empty string, so callers can't tell a missing file from
// an empty one.
std::string readFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(fs::path const& path, std::string const& bytes) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Only line feeds split lines, so a carriage return stays at the end of its line. "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string> readLines(fs::path const& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool anyLineHas(std::vector<std::string> const& lines, std::string const& text) {
    for (std::string const& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

fs::path testdataDir() {
    // A checkout kept elsewhere than beside the shared data names it in the environment.
    char const* given = std::getenv("QVL_TESTDATA_DIR");
    // A variable that is set but empty counts as unset and falls back to the path built in.
    fs::path dir = fs::path(given && *given ? given : QVL_TESTDATA_DIR);
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return {};
    return fs::canonical(dir, ec);
}

fs::path ourDataDir() { return fs::path(QVL_TEST_DATA_DIR); }
fs::path sourceDir() { return fs::path(QVL_SOURCE_DIR); }

namespace {

// Forks and runs `program` in its own process group (so that a kill reaches everything it
// started), with standard output and standard error on `outputFd` and standard input on
// `inputFd` (/dev/null when -1), and no file larger than `fileSizeLimit` bytes when that is not 0
// (RLIMIT_FSIZE, which binds root too). The child's exit status is 126 when it could not enter the
// working folder and 127 when exec failed. -1 when fork failed.
pid_t spawn(std::string const& program, std::vector<std::string> const& arguments, fs::path const& workingDirectory,
            std::map<std::string, std::string> const& environment, int inputFd, int outputFd,
            unsigned long fileSizeLimit = 0) {
    // The parent leaves at the next test with the pid, or -1. Everything below it runs in the
    // child alone and ends in execv or _exit, so the child never returns into the test's code.
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    if (fileSizeLimit != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered, and it may not exceed the hard one, or setrlimit would
        // refuse it.
        limit.rlim_cur = std::min<rlim_t>(fileSizeLimit, limit.rlim_max);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(125);
    }
    // The copies dup2 makes don't carry close-on-exec, so they survive execv while the descriptors
    // they came from are closed by it.
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    if (inputFd >= 0) {
        dup2(inputFd, 0);
    } else {
        int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd >= 0)
            dup2(nullFd, 0);
    }
    if (chdir(workingDirectory.c_str()) != 0)
        _exit(126);
    for (auto const& [name, value] : environment) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    // The array borrows the strings' own buffers, which stay alive until execv replaces the
    // process; execv needs the null pointer at the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Sets just the field that applies and leaves the other at its default: exit code 3 gives
// exitStatus 3 and signal 0, a SIGKILL gives exitStatus -1 and signal 9.
void fillStatus(ProcessResult& result, int status) {
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

} // namespace

// Reads the pipe until its write end is closed everywhere, then reaps the child. When a pipe or
// the fork fails, the result keeps its defaults, with exitStatus -1 and no output.
// StandardInput::terminal makes no descriptor here, so the program reads /dev/null.
ProcessResult runProcess(std::string const& program, std::vector<std::string> const& arguments,
                         fs::path const& workingDirectory, std::map<std::string, std::string> const& environment,
                         std::chrono::milliseconds timeout, StandardInput input) {
    ProcessResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    // The write end of a silent input stays open here until the program has ended.
    int inputFds[2] = {-1, -1};
    if (input == StandardInput::silent && pipe2(inputFds, O_CLOEXEC) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return result;
    }

    auto started = std::chrono::steady_clock::now();
    pid_t pid = spawn(program, arguments, workingDirectory, environment, inputFds[0], pipeFds[1]);
    // Our copy of the write end must go, or the read below would never see the end of the output.
    close(pipeFds[1]);
    if (inputFds[0] >= 0)
        close(inputFds[0]);
    if (pid < 0) {
        close(pipeFds[0]);
        if (inputFds[1] >= 0)
            close(inputFds[1]);
        return result;
    }

    auto deadline = started + timeout;
    char buffer[4096];
    bool open = true;
    while (open) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            // The negative pid addresses the whole group, so helpers the program started die with
            // it.
            kill(-pid, SIGKILL);
            break;
        }
        int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        pollfd pfd{pipeFds[0], POLLIN, 0};
        // Waits in slices of at most 200 ms: with 5 s left it waits 200, with 50 ms left it waits
        // 50. An interrupted poll just goes round again.
        int ready = poll(&pfd, 1, std::min(waitMs, 200));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            // Draining while the program runs keeps it from blocking on a full pipe. A closed
            // write end also wakes poll, and read then returns 0, which ends the loop.
            ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
            if (n <= 0)
                open = false;
            else
                result.output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (inputFds[1] >= 0)
        close(inputFds[1]);
    fillStatus(result, status);
    return result;
}

ChildProcess::ChildProcess(std::string const& program, std::vector<std::string> const& arguments,
                           fs::path const& workingDirectory, fs::path const& outputFile,
                           std::map<std::string, std::string> const& environment, StandardInput input,
                           unsigned long fileSizeLimit)
    : outputPath(outputFile), startedAt(std::chrono::steady_clock::now()) {
    // On each failure from here on pid stays -1, which started() reports and which makes wait
    // return a default result.
    int outputFd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outputFd < 0)
        return;
    int inputFds[2] = {-1, -1};
    if (input == StandardInput::silent && pipe2(inputFds, O_CLOEXEC) != 0) {
        close(outputFd);
        return;
    }
    if (input == StandardInput::terminal) {
        if (openpty(&terminalFd, &inputFds[0], nullptr, nullptr, nullptr) != 0) {
            close(outputFd);
            return;
        }
        fcntl(terminalFd, F_SETFD, FD_CLOEXEC);
        fcntl(inputFds[0], F_SETFD, FD_CLOEXEC);
        // Non-blocking, so that terminalEcho can read what is there and stop instead of waiting
        // for more.
        fcntl(terminalFd, F_SETFL, fcntl(terminalFd, F_GETFL) | O_NONBLOCK);
    }
    pid = spawn(program, arguments, workingDirectory, environment, inputFds[0], outputFd, fileSizeLimit);
    close(outputFd);
    if (inputFds[0] >= 0)
        close(inputFds[0]);
    // Kept open so that a silent program's read waits instead of ending; it is -1 for the other
    // kinds of input.
    inputWriteEnd = inputFds[1];
}

// A write that takes only part of the text counts as a failure.
bool ChildProcess::type(std::string const& text) {
    return terminalFd >= 0 && write(terminalFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<bool> ChildProcess::terminalEchoes() const {
    termios settings{};
    if (terminalFd < 0 || tcgetattr(terminalFd, &settings) != 0)
        return std::nullopt;
    return (settings.c_lflag & ECHO) != 0;
}

// Each call drains the terminal and adds to what earlier calls read, so the result grows and
// nothing is lost between calls.
std::string ChildProcess::terminalEcho() {
    char buffer[1024];
    ssize_t got = 0;
    while (terminalFd >= 0 && (got = read(terminalFd, buffer, sizeof(buffer))) > 0)
        echoed.append(buffer, static_cast<size_t>(got));
    return echoed;
}

ChildProcess::~ChildProcess() {
    // Reaping comes first, so that a program that has already ended is not signalled; the blocking
    // reap after the kill leaves no zombie.
    if (pid > 0 && !reap(false)) {
        kill(-pid, SIGKILL);
        reap(true);
    }
    if (inputWriteEnd >= 0)
        close(inputWriteEnd);
    if (terminalFd >= 0)
        close(terminalFd);
}

// Returns true when there is nothing left to wait for. Once the pid is collected the kernel may
// give it to another process, so `ended` stops any second waitpid, and `status` keeps the outcome
// for wait.
bool ChildProcess::reap(bool block) {
    if (ended || pid <= 0)
        return true;
    while (true) {
        pid_t got = waitpid(pid, &status, block ? 0 : WNOHANG);
        if (got == pid) {
            ended = true;
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Reached when waitpid gives 0, meaning the program still runs, or fails for a reason
        // other than an interruption.
        return false;
    }
}

bool ChildProcess::running() { return pid > 0 && !reap(false); }

// Going through running() first means that a pid already reaped is never signalled.
bool ChildProcess::signal(int number) { return running() && kill(pid, number) == 0; }

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    if (pid <= 0)
        return result;
    // Polls with the non-blocking reap, so a program that ended earlier returns at once with its
    // stored status.
    if (!waitUntil([this] { return reap(false); }, timeout)) {
        result.timedOut = true;
        kill(-pid, SIGKILL);
        reap(true);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    result.output = output();
    fillStatus(result, status);
    return result;
}

std::string ChildProcess::output() const { return readFile(outputPath); }

bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // The condition is tested before the clock, so even a deadline of zero tests it once, and
        // a condition that comes true during the last sleep still counts.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    // Ignored before the limit drops, because the default action of SIGXFSZ ends the process; the
    // destructor undoes the two in the opposite order for the same reason.
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    previousSoft = limit.rlim_cur;
    // The hard limit is left alone, as an unprivileged process could not raise it again
    // afterwards.
    limit.rlim_cur = std::min<rlim_t>(bytes, limit.rlim_max);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ADD_FAILURE() << "could not limit file sizes: " << std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previousSoft;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler);
}

std::vector<std::string> folderEntries(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no set order, so sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The lowest port the kernel hands out to sockets bound to port 0 (client sockets among them).
int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    // The kernel's file holds the lowest and highest port; when it can't be read, 32768 stands in
    // for the lowest.
    if (range >> low >> high && low > 0)
        return low;
    return 32768;
}

// Binds and closes at once, without listening, so the port is free again for the caller when this
// returns.
bool bindsOnLoopback(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

} // namespace

bool mayHandOutPort(int port, int ephemeralLow) {
    // With the range starting at 32768, ports 16768 to 32767 pass; the cap at 65536 keeps results
    // within valid port numbers.
    int top = std::min(ephemeralLow, 65536);
    if (port < std::max(10000, top - 16000) || port >= top)
        return false;
    // The menu scene's port, a server's usual one and the link port.
    int const gamePorts[] = {8764, 8765, online::serverLinkPort};
    return std::find(std::begin(gamePorts), std::end(gamePorts), port) == std::end(gamePorts);
}

int freeLoopbackPort() {
    // Below the kernel's ephemeral range, so that no socket of a parallel test is given the port
    // between this choice and the bind that uses it; claimed by a lock file that every test
    // process sees and that stays locked until this process ends.
    static std::set<int> handedOut;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    int top = std::min(ephemeralLow(), 65536);
    int bottom = std::max(10000, top - 16000);
    // With the range starting at 10500 only 500 ports would remain, and with 1024 the difference
    // is negative; both give up here. Callers get 0 for every failure.
    if (top - bottom < 1000) {
        std::fprintf(stderr,
                     "freeLoopbackPort: the ephemeral range starts at %d, too low to keep test ports below it\n", top);
        return 0;
    }
    fs::path folder = fs::temp_directory_path() / "qvl-test-ports";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    int span = top - bottom;
    // Each process starts its search elsewhere, so that parallel ones seldom meet on a lock.
    unsigned seed = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(handedOut.size()) * 131u;
    int start = static_cast<int>(seed % static_cast<unsigned>(span));
    for (int attempt = 0; attempt < span; attempt++) {
        // The modulo wraps the search, so each port is tried once: with bottom 16768 and span
        // 16000, offset 15999 is port 32767 and the next is 16768.
        int port = bottom + (start + attempt) % span;
        if (handedOut.count(port) || !mayHandOutPort(port, top))
            continue;
        std::string path = (folder / (std::to_string(port) + ".lock")).string();
        // Read-only is enough to lock, and opens a file that another user made.
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "freeLoopbackPort: couldn't open %s: %s\n", path.c_str(), std::strerror(errno));
            return 0;
        }
        // Non-blocking, so a port claimed by another test process is skipped rather than waited
        // for. Close-on-exec on the descriptor keeps started programs from holding the claim after
        // this process ends.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        // The port must be free for both UDP and TCP; closing the descriptor gives up the claim on
        // one that isn't.
        if (!bindsOnLoopback(SOCK_DGRAM, port) || !bindsOnLoopback(SOCK_STREAM, port)) {
            close(fd);
            continue;
        }
        handedOut.insert(port); // the descriptor stays open: the claim lasts as long as the process
        return port;
    }
    return 0;
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;
};

Watchdog::Watchdog(std::chrono::seconds limit, std::string what) : state(std::make_unique<State>()) {
    // The thread holds a plain pointer to the state, which stays valid because the destructor
    // joins the thread before the state is freed.
    State* watched = state.get();
    state->thread = std::thread([watched, limit, what = std::move(what)] {
        std::unique_lock lock(watched->mutex);
        // Testing `done` covers both spurious wake-ups and a scope that ends before this thread
        // starts to wait.
        if (watched->ended.wait_for(lock, limit, [watched] { return watched->done; }))
            return;
        std::fprintf(stderr, "%s did not finish within %lld s\n", what.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // Ends the process without running destructors or exit handlers, which could wait on the
        // very step that hangs.
        std::_Exit(1);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
    }
    // Notified after the lock is released, so the woken thread can take the mutex straight away.
    state->ended.notify_one();
    state->thread.join();
}

} // namespace qvl::test
