#include "server/ConsolePrompt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "core/StopSignals.h"

namespace qvl::server {

namespace {

constexpr size_t longestPromptLine = 4096;
constexpr int promptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t promptSignalCount = sizeof(promptSignals) / sizeof(promptSignals[0]);

// What the signal handler needs to give the terminal its echo back: plain data, read only after
// `echoHidden` says it is complete.
termios savedTerminal{};
struct sigaction previousActions[promptSignalCount];
std::atomic<bool> echoHidden{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The write end of the pipe that wakes the waiting question. A signal for the process may run its
// handler on any thread (the master server's worker, say), where it cannot break off the main
// thread's wait; a byte in this pipe does, and it stays there for a signal that comes before the
// wait has begun.
std::atomic<int> wakeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Gives the echo back (tcsetattr is safe in a signal handler), wakes the question, then lets the
// signal do what it did before: the server's own stop handler, or the default action.
void onSignalAtPrompt(int signal) {
    int savedErrno = errno;
    if (echoHidden.exchange(false))
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    int wake = wakeWriteEnd.load();
    if (wake >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t written = write(wake, &byte, 1);
    }
    for (size_t index = 0; index < promptSignalCount; index++) {
        if (promptSignals[index] != signal)
            continue;
        struct sigaction const& previous = previousActions[index];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        } else if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL) {
            sigaction(signal, &previous, nullptr);
            raise(signal);
        }
    }
    errno = savedErrno;
}

// One question at the console: while it waits for its line, a stop signal breaks the wait off
// (instead of leaving the server waiting at a prompt nobody answers), and with `hideTyping` the
// terminal does not echo. The terminal's settings and the handlers come back when this goes, on
// every path.
class PromptGuard {
public:
    explicit PromptGuard(bool hideTyping) {
        bool haveTerminal = hideTyping && tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;
        wakeWriteEnd = wakePipe[1];
        // The handlers go in before the echo goes off, so no signal can find it off and unguarded.
        struct sigaction action {};
        action.sa_handler = onSignalAtPrompt;
        sigemptyset(&action.sa_mask);
        for (size_t index = 0; index < promptSignalCount; index++)
            guarded[index] = sigaction(promptSignals[index], &action, &previousActions[index]) == 0;
        if (!haveTerminal)
            return;
        termios hidden = savedTerminal;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echoHidden = true;
        hidTyping = tcsetattr(STDIN_FILENO, TCSANOW, &hidden) == 0;
        if (!hidTyping)
            echoHidden = false;
    }
    ~PromptGuard() {
        // Given back whenever this turned the echo off, not only when the flag still says so (a
        // signal between setting the flag and turning the echo off has cleared it already), and
        // before the flag goes down, so that a signal in between still finds it up.
        if (hidTyping)
            tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoHidden = false;
        for (size_t index = 0; index < promptSignalCount; index++)
            if (guarded[index])
                sigaction(promptSignals[index], &previousActions[index], nullptr);
        // Closed only once no handler of this guard can run any more.
        wakeWriteEnd = -1;
        for (int end : wakePipe)
            if (end >= 0)
                close(end);
    }
    PromptGuard(PromptGuard const&) = delete;
    PromptGuard& operator=(PromptGuard const&) = delete;

    // Reads one line from standard input, a byte at a time, until a stop signal breaks it off.
    bool readOneLine(std::string& line) const {
        line.clear();
        while (true) {
            if (StopSignals::received() != 0)
                return false;
            pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            int ready = poll(waits, wakePipe[0] >= 0 ? 2 : 1, -1);
            // Another signal (one that is not a stop) only wakes the wait; a stop signal has left
            // its byte in the pipe by then. Without the pipe, any interruption ends the question.
            if (ready < 0 && (errno != EINTR || wakePipe[0] < 0))
                return false;
            if (ready < 0)
                continue;
            if (waits[1].revents != 0)
                return false; // a stop signal: the question is off
            if (waits[0].revents == 0)
                continue;
            char byte = 0;
            ssize_t got = read(STDIN_FILENO, &byte, 1);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return !line.empty();
            if (byte == '\n')
                break;
            if (line.size() < longestPromptLine)
                line += byte;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

private:
    int wakePipe[2] = {-1, -1};
    bool guarded[promptSignalCount] = {};
    bool hidTyping = false;
};

} // namespace

bool ConsolePrompt::hasTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ConsolePrompt::readLine(std::string& line, std::string const& prompt) {
    PromptGuard guard(false);
    std::cout << prompt << std::flush;
    return guard.readOneLine(line);
}

bool ConsolePrompt::readHiddenLine(std::string& line, std::string const& prompt) {
    PromptGuard guard(true);
    std::cout << prompt << std::flush;
    return guard.readOneLine(line);
}

} // namespace qvl::server
