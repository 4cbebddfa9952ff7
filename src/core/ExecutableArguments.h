#pragma once

#include <cstdint>
#include <string>

namespace qvl {

// How far the client is in a game. Only the join moves it forward, one stage at a time; leaving
// (or a join that fails) sets it back to `menu`.
enum class ConnectionStage : uint8_t {
    menu,       // no game: the main menu, perhaps with the menu demo still joining
    connecting, // connecting, or connected and waiting for the server to accept the join
    loading,    // accepted: the object types and the world's join data arrive
    inGame,     // every object type arrived and the world is built
};

// The parsed command line and the small program state that the whole program shares.
// Created first by main and passed by reference to both loops; main thread only.
struct ExecutableArguments {
    ExecutableArguments(int argc, char** argv);

    bool running = true;                                     // the frame loop runs while set
    ConnectionStage connectionStage = ConnectionStage::menu; // the client's; the server leaves it
    bool dedicated = false;                                  // "dedi"/"dedicated": server only
    bool singleplayer = false;                               // start a single-player game at once
    bool profile = false;                                    // keep the frame profiler on
    std::string serverLink;                                  // the last "qvl://" argument, as given
    std::string folder;                                      // the game folder to change to
    bool relaunch = false;                                   // re-execute after shutting down (after an update)
    int argc = 0;
    char** argv = nullptr; // the process's own strings, not copied
};

} // namespace qvl
