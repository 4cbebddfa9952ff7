#include "server/ConsolePrompt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace qvl::server {

namespace {

constexpr size_t longestLine = 4096;
constexpr int promptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t promptSignalCount = sizeof(promptSignals) / sizeof(promptSignals[0]);

// What the signal handler needs to give the terminal its echo back: plain data, read only after
// `echoHidden` says it is complete.
termios savedTerminal{};
struct sigaction previousActions[promptSignalCount];
std::atomic<bool> echoHidden{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Gives the echo back (tcsetattr is safe in a signal handler), then lets the signal do what it
// did before: the server's own stop handler, or the default action.
void onSignalAtPrompt(int signal) {
    if (echoHidden.exchange(false))
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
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
}

// One question at the console: while it waits for its line, a stop signal breaks the read off
// (instead of leaving the server waiting at a prompt nobody answers), and with `hideTyping` the
// terminal does not echo. The terminal's settings and the handlers come back when this goes, on
// every path.
class PromptGuard {
public:
    explicit PromptGuard(bool hideTyping) {
        bool haveTerminal = hideTyping && tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
        // The handlers go in before the echo goes off, so no signal can find it off and unguarded.
        // No SA_RESTART: a stop signal ends the read.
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
    }
    PromptGuard(PromptGuard const&) = delete;
    PromptGuard& operator=(PromptGuard const&) = delete;

private:
    bool guarded[promptSignalCount] = {};
    bool hidTyping = false;
};

// Reads one line from standard input, a byte at a time.
bool readOneLine(std::string& line) {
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

} // namespace

bool ConsolePrompt::hasTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ConsolePrompt::readLine(std::string& line) {
    PromptGuard guard(false);
    return readOneLine(line);
}

bool ConsolePrompt::readHiddenLine(std::string& line, std::string const& prompt) {
    PromptGuard guard(true);
    std::cout << prompt << std::flush;
    return readOneLine(line);
}

} // namespace qvl::server
