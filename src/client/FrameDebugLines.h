#pragma once

#include <string>
#include <vector>

namespace qvl::network {
class Client;
}

namespace qvl::client {

struct Simulation;

// The lines of the frame's own state that the debug menu lists under its details, in their
// fixed order; the renderers' and the sound's lines join them as those exist.
class FrameDebugLines {
public:
    static std::vector<std::string> make(Simulation const& simulation, network::Client const* client);
};

} // namespace qvl::client
