#pragma once

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qvl::client {

// The decisions behind the client's off-screen images, kept apart from OpenGL so that they can
// be checked on their own: the target sizes that the graphics settings give, which sun shadow
// cascades a frame redraws, and whether and how strongly the god rays show.
class SceneTargetRules {
public:
    struct SunShadows {
        bool on = false;
        int32_t size = 1;
    };
    // graphics/shadowresolution: 0 or below off (a 1 x 1 map), 1 gives 2048, 2 and above 4096;
    // never more than the driver's largest texture when it names one (above 0).
    static SunShadows sunShadows(int resolutionSetting, int maxTextureSize);
    // The coloured-shadow maps are half the sun map; without coloured shadows (or with a map too
    // small to halve) a 1 x 1 stand-in.
    static int32_t tintSize(bool coloredShadows, int32_t sunSize);
    // 256, 512 or 1024 for graphics/pointshadowquality 0, 1 and 2 (clamped).
    static int32_t pointShadowSize(int quality);
    static int32_t pointLightLimit(bool extraLights) { return extraLights ? 32 : 8; }
    // 32 samples a step of graphics/godrayquality, clamped to 0..4.
    static int32_t godRaySamples(int quality);
    // The water images' size: half the window at quality 1, the whole window above; (0, 0) for
    // no water images at all.
    static glm::ivec2 waterTargetSize(int quality, int windowWidth, int windowHeight);

    // The matrix that sends every point far outside a shadow map: used while sun shadows are off.
    static glm::mat4 farAwayMatrix();

    // The three sun cascades as the shaders sample them.
    struct Cascades {
        std::array<glm::mat4, 3>& matrices;
        std::array<float, 3>& extents;
        std::array<glm::vec3, 3>& origins; // where the camera stood when each was last drawn
        std::array<bool, 3>& valid;
        uint32_t& frameCounter;
    };
    // One frame's choice. The near cascade is redrawn every frame, the middle one every second
    // frame and the far one every fourth, and either of those also as soon as the camera has left
    // a tenth of its extent. Only a redrawn cascade takes its candidate matrix, so a map and the
    // matrix it is sampled with always belong together. With shadows off every matrix becomes
    // farAwayMatrix, nothing is flagged and nothing stays valid.
    static void pickCascades(Cascades cascades, bool shadowsOn, glm::mat4 const* candidateMatrices,
                             float const* candidateExtents, glm::vec3 const& camera, bool* flags);

    struct GodRays {
        bool draw = false;
        float strength = 0;
        glm::vec2 sunScreenPosition{0.0f};
    };
    // Whether the god rays show this frame, with their strength and the sun's place on the
    // screen (0..1 both ways). `sun` and `viewDirection` need not be normalised; `rotationView`
    // is the camera's view without translation. An HDR day sky (kind 2) has its sun in the
    // picture and gets none, nor does the night.
    static GodRays godRays(bool ready, int dayKind, float nightAmount, glm::vec3 sun, glm::vec3 viewDirection,
                           glm::mat4 const& projection, glm::mat4 const& rotationView);
};

} // namespace qvl::client
