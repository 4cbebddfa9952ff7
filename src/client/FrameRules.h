#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace qvl::render {
class Environment;
}

namespace qvl::client {

struct Simulation;

// The small decisions of the client frame, apart from any OpenGL, so that they can be checked
// on their own: the lightning flash, the vignette's clock, the water passes and the slant of
// rain and snow.
class FrameRules {
public:
    // A lightning flash of strength f (0 none): brighter ambient light, and the sky and fog
    // pulled 0.6 f of the way to a pale blue. f of 0 or less changes nothing.
    static void applyLightning(render::Environment& environment, float flash);

    // The vignette of the world state, advanced by one frame. `running` is false for a
    // duration of 0 or less and from the frame in which the elapsed time reaches the duration;
    // `fade` (1 down to 0) scales its alpha and strength while it runs, else 0.
    struct Vignette {
        bool running = false;
        float fade = 0.0f;
    };
    static Vignette advanceVignette(Simulation& simulation, float milliseconds);

    // What the water does this frame, for a camera at `camera` and the water height there.
    struct Water {
        bool underwater = false;
        bool drawReflection = false;    // the reflection image (not from under the water)
        glm::vec4 refractionClip{0.0f}; // the refraction pass's clip plane
        glm::vec4 reflectionClip{0.0f};
        float waterLine = 0.0f; // the environment block's water line, 0 without water
    };
    static Water water(bool waterOn, float level, float heightAtCamera, glm::vec3 const& camera);

    // The wind that slants rain and snow: along the wind's direction with water, along x only
    // without.
    static glm::vec2 precipitationWind(bool waterOn, float strength, float angle);
};

} // namespace qvl::client
