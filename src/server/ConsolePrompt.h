#pragma once

#include <string>

namespace qvl::server {

// Questions that a dedicated server asks at its console (the update offer, the hosting login).
// Answers are read from standard input one byte at a time, so nothing past the line is taken
// from whoever reads standard input next. Main thread only.
class ConsolePrompt {
public:
    // True when standard input is a terminal, so someone may be there to answer.
    static bool hasTerminal();
    // Shows `prompt` (flushed) once the signal handlers are in, so no signal sent on seeing it can
    // miss them, and reads one line (without its line end) into `line`: at most 4096 bytes of it
    // are kept. False at the end of the input, on a read error, when a stop signal came before
    // the question, or when SIGINT, SIGTERM, SIGHUP or SIGQUIT broke the wait off, whichever
    // thread it was delivered to (the signal then goes on to the handler that was there before,
    // so a stop signal still stops the server).
    static bool readLine(std::string& line, std::string const& prompt);
    // The same with the terminal's echo off while the line is typed, for a password: `prompt` is
    // shown (and flushed) only once the echo is off, so nothing typed or pasted as soon as it
    // appears is echoed. The echo comes back when the line ends, when reading fails, and when one
    // of those signals arrives.
    static bool readHiddenLine(std::string& line, std::string const& prompt);
};

} // namespace qvl::server
