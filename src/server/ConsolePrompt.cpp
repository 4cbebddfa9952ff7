#include "server/ConsolePrompt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace qvl::server {

namespace {

constexpr size_t longestLine = 4096;
constexpr int echoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t echoSignalCount = sizeof(echoSignals) / sizeof(echoSignals[0]);

// What the signal handler needs to give the terminal its echo back: plain data, read only after
// `echoHidden` says it is complete.
termios savedTerminal{};
struct sigaction previousActions[echoSignalCount];
std::atomic<bool> echoHidden{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Gives the echo back (tcsetattr is safe in a signal handler), then lets the signal do what it
// did before: the server's own stop handler, or the default action.
void restoreEchoOnSignal(int signal) {
    if (echoHidden.exchange(false))
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (size_t index = 0; index < echoSignalCount; index++) {
        if (echoSignals[index] != signal)
            continue;
        struct sigaction const& previous = previousActions[index];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        } else if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL) {
            sigaction(signal, &previous, nullptr);
            raise(signal);
        }
    }
}

// Echo off for one typed line: the terminal's settings come back when this goes, on every path.
class HiddenTyping {
public:
    HiddenTyping() {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        // The handlers go in before the echo goes off, so no signal can find it off and unguarded.
        // No SA_RESTART: a stop signal breaks the read off instead of leaving a hidden prompt.
        struct sigaction action {};
        action.sa_handler = restoreEchoOnSignal;
        sigemptyset(&action.sa_mask);
        for (size_t index = 0; index < echoSignalCount; index++)
            guarded[index] = sigaction(echoSignals[index], &action, &previousActions[index]) == 0;
        termios hidden = savedTerminal;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echoHidden = true;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &hidden) != 0)
            echoHidden = false;
        active = true;
    }
    ~HiddenTyping() {
        if (!active)
            return;
        if (echoHidden.exchange(false))
            tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        for (size_t index = 0; index < echoSignalCount; index++)
            if (guarded[index])
                sigaction(echoSignals[index], &previousActions[index], nullptr);
    }
    HiddenTyping(HiddenTyping const&) = delete;
    HiddenTyping& operator=(HiddenTyping const&) = delete;

private:
    bool active = false;
    bool guarded[echoSignalCount] = {};
};

} // namespace

bool ConsolePrompt::hasTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ConsolePrompt::readLine(std::string& line) {
    line.clear();
    while (true) {
        char byte = 0;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got < 0)
            return false; // a signal (EINTR) or an error: the question is off
        if (got == 0)
            return !line.empty();
        if (byte == '\n')
            break;
        if (line.size() < longestLine)
            line += byte;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool ConsolePrompt::readHiddenLine(std::string& line) {
    HiddenTyping hidden;
    return readLine(line);
}

} // namespace qvl::server
