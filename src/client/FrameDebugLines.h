#pragma once

#include <string>
#include <vector>

namespace qvl::client {

class Client;
struct Simulation;

// The lines of the frame's own state that the debug menu lists under its details, in their
// fixed order; the renderers' and the sound's lines join them as those exist.
class FrameDebugLines {
public:
    // What the frame's subsystems report about themselves; an empty text leaves its line out
    // (no grass renderer, no video prints).
    struct Reports {
        std::string environmentalAudio; // the acoustic probe
        std::string weather;            // rain and snow
        std::string grass;              // the grass renderer, while a terrain with grass is loaded
        std::string pointLights;
        std::string shadows; // the brick renderer's counts of the frame last drawn
        std::string particles;
        std::string prints; // the video prints, while any is loaded
    };
    static std::vector<std::string> make(Simulation const& simulation, Client const* client,
                                         Reports const& reports = {});
};

} // namespace qvl::client
