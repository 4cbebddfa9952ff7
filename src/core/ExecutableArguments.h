#pragma once

#include <string>

namespace qvl {

// The parsed command line and the small program state that the whole program shares.
// Created first by main and passed by reference to both loops; main thread only.
struct ExecutableArguments {
    ExecutableArguments(int argc, char** argv);

    bool running = true;       // the frame loop runs while set
    int connectionStage = 0;   // client: 0 menu, 1 connecting, 2 loading, 3 in game
    bool dedicated = false;    // "dedi"/"dedicated": server only
    bool singleplayer = false; // start a single-player game at once
    bool profile = false;      // keep the frame profiler on
    std::string serverLink;    // the last "qvl://" argument, as given
    std::string folder;        // the game folder to change to
    bool relaunch = false;     // re-execute after shutting down (after an update)
    int argc = 0;
    char** argv = nullptr;     // the process's own strings, not copied
};

} // namespace qvl
