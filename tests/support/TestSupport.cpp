#include "support/TestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvl::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvl-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    root = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

ScopedCurrentPath::ScopedCurrentPath(fs::path const& path) : previous(fs::current_path()) {
    fs::current_path(path);
}

ScopedCurrentPath::~ScopedCurrentPath() {
    std::error_code ec;
    fs::current_path(previous, ec);
}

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

std::vector<std::string> readLines(fs::path const& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

fs::path testdataDir() {
    fs::path dir = fs::path(QVL_TESTDATA_DIR);
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return {};
    return fs::canonical(dir, ec);
}

fs::path ourDataDir() { return fs::path(QVL_TEST_DATA_DIR); }
fs::path sourceDir() { return fs::path(QVL_SOURCE_DIR); }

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
    pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        // Child: its own process group so that a timeout kills everything it started.
        setpgid(0, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        if (input == StandardInput::silent) {
            dup2(inputFds[0], 0);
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
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (std::string const& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (inputFds[0] >= 0)
        close(inputFds[0]);

    auto deadline = started + timeout;
    char buffer[4096];
    bool open = true;
    while (open) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        pollfd pfd{pipeFds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, std::min(waitMs, 200));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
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
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    previousSoft = limit.rlim_cur;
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
    std::sort(names.begin(), names.end());
    return names;
}

int freeLoopbackPort() {
    static std::set<int> handedOut;
    for (int attempt = 0; attempt < 64; attempt++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            socklen_t length = sizeof(address);
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                port = ntohs(address.sin_port);
        }
        close(fd);
        if (port >= 1024 && handedOut.insert(port).second)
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
    State* watched = state.get();
    state->thread = std::thread([watched, limit, what = std::move(what)] {
        std::unique_lock lock(watched->mutex);
        if (watched->ended.wait_for(lock, limit, [watched] { return watched->done; }))
            return;
        std::fprintf(stderr, "%s did not finish within %lld s\n", what.c_str(), static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
    }
    state->ended.notify_one();
    state->thread.join();
}

} // namespace qvl::test
