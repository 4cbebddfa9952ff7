#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace qvl {
class ByteReader;
}

namespace qvl::simulation {

// What one particle looks like and how it moves: texture, four colour-and-size keys over its
// life, drag, gravity, inherited velocity, life time, spin and blending flags. Scripts register
// these, packet 26 carries them and the client's particle system stores them by index.
struct ParticleTypeData {
    std::string name;
    std::string texture; // a path inside the game folder
    glm::vec4 color[4] = {glm::vec4(1.0f), glm::vec4(1.0f), glm::vec4(1.0f), glm::vec4(1.0f)};
    float size[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float time[4] = {0.0f, 0.33f, 0.66f, 1.0f};
    glm::vec3 drag{0.0f};
    glm::vec3 gravity{0.0f};
    float inheritedVelFactor = 0.0f;
    float lifetimeMS = 1000.0f;
    float lifetimeVarianceMS = 0.0f;
    float spinSpeed = 0.0f;
    bool useInvAlpha = false;
    bool needsSorting = false;
    bool lit = false;

    // Appends the byte form (139 bytes plus the name and texture).
    void write(std::vector<unsigned char>& out) const;
    // Reads the record at `offset` and advances it; false as soon as a field does not fit (the
    // record is then partly filled and must not be used). A texture path that leaves the game
    // folder is logged and dropped (the record still reads).
    bool read(unsigned char const* data, size_t length, size_t& offset);
    bool read(ByteReader& in);
    // Forces every value into its range; values that are not finite take their defaults.
    void clampValues();
    // The colour and size at `lifeFraction` of the particle's life.
    void getKeys(float lifeFraction, glm::vec4& colour, float& size) const;
};

} // namespace qvl::simulation
