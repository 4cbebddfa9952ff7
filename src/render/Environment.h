#pragma once

#include <array>
#include <memory>

#include <glm/vec3.hpp>

namespace qvl::graphics {
class ShaderManager;
}

namespace qvl::render {

// The colours of one phase of the day, linear RGB (values above 1 allowed).
struct DayPhase {
    glm::vec3 skyColor{0.0f};
    glm::vec3 fogColor{0.0f};
    glm::vec3 sunColor{0.0f};
    glm::vec3 ambientColor{0.0f};
};

// One frame's day-cycle lighting: sun and main light direction, blended colours, night amount
// and the fog fitted to the draw distance, handed to every shader through the environment
// block. A plain value; the client rebuilds it every frame from the world state.
class Environment {
public:
    enum Phase { night = 0, dawn = 1, day = 2, dusk = 3 };

    // The default phases and fog, then calc(500, 1000).
    Environment();
    // Recomputes every derived field from the time of day (1000 a day) and the draw distance.
    void calc(double timeOfDay, float drawDistance);
    // Ends the fog at the draw distance (keeping its proportions) when it reaches further.
    void fitFog(float drawDistance);
    // Writes this object's fields into the environment block's CPU copy (no upload).
    void passUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders) const;

    std::array<DayPhase, 4> phases;
    float fogStartSetting = 150.0f;
    float fogEndSetting = 290.0f;
    float fogHeightSetting = 40.0f;
    float dayFraction = 0.0f;
    glm::vec3 sunDirection{0.0f, 1.0f, 0.0f};
    glm::vec3 lightDirection{0.0f, 1.0f, 0.0f};
    glm::vec3 lightColor{0.0f};
    glm::vec3 ambientColor{0.0f};
    float lightStrength = 0.0f;
    glm::vec3 skyColor{0.0f};
    glm::vec3 fogColor{0.0f};
    float fogStart = 0.0f;
    float fogEnd = 0.0f;
    float fogHeight = 0.0f;
    float nightAmount = 0.0f;
};

} // namespace qvl::render
