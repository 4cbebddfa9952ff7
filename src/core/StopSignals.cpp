#include "core/StopSignals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/Logger.h"

namespace qvl {

namespace {

// Lock-free, so reading and swapping it is safe inside a signal handler on any thread.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int signal) {
    if (firstSignal.exchange(signal) != 0)
        _exit(128 + signal);
}

} // namespace

bool StopSignals::install() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a signal must not make a library's read or write fail on the way.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) {
        if (sigaction(signal, &action, nullptr) != 0) {
            error(std::string("Could not install the handler of signal ") + std::to_string(signal) + ": " +
                  std::strerror(errno));
            return false;
        }
    }
    return true;
}

int StopSignals::received() { return firstSignal.load(); }

void StopSignals::reset() { firstSignal.store(0); }

} // namespace qvl
