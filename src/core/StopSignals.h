#pragma once

namespace qvl {

// SIGINT and SIGTERM ask the program to stop. The first one only sets a flag, which the frame
// loop reads after each tick or frame and then ends, so the server or client shuts down in order
// (players kicked, files closed) and the program exits 0. A second one, while that shutdown is
// stuck or slow, ends the process at once with status 128 + the signal's number.
class StopSignals {
public:
    // Installs the handler for both signals. False (with an error line) when it could not be.
    static bool install();
    // The first stop signal received, 0 when none has been.
    static int received();
    // Forgets a received signal (tests that raise one in process).
    static void reset();
};

} // namespace qvl
