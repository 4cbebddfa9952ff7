#pragma once

namespace qvl::graphics {
struct SkyUniforms;
}

namespace qvl::render {

class Environment;

// How much the picture is brightened for the light the scene is in, as eyes adapt to the dark:
// exactly 1 while the ground is lit as by day, more as the light fades, up to `maxExposure`.
// The eyes make up only part of the loss, so that the night stays darker than the dusk and the
// dusk than the day. A change of the light is followed over about a second, so that a jump of
// the time of day does not swing the whole picture at once.
class EyeAdaptation {
public:
    // The brightest the dark is ever made.
    static constexpr float maxExposure = 16.0f;
    // The light level (luminance, linear) from which on the picture is left as drawn.
    static constexpr float daylightLevel = 0.6f;
    // The share of the loss of light below daylight that the exposure makes up, as a power:
    // 1 would show every dim scene as bright as daylight, 0 as dark as it is.
    static constexpr float adaptedShare = 0.75f;
    // Seconds over which the exposure goes about two thirds of the way to a new light level.
    static constexpr float adaptationSeconds = 1.0f;

    // The luminance of the light on the open ground, an upward surface, as the lit shaders
    // work it out: the ambient light (or the skies' irradiance as far as their weights reach)
    // and the main light's direct share.
    static float groundLight(Environment const& environment, graphics::SkyUniforms const& sky);
    // The exposure that suits a light level once the eyes have adapted to it; a level that is
    // not a finite number counts as daylight.
    static float settledExposure(float lightLevel);

    // Moves the exposure towards the one that suits the light level over `milliseconds` of
    // frame time and returns it; the first call takes it at once.
    float adapt(float lightLevel, float milliseconds);

    float exposure = 1.0f;

private:
    bool adapted = false;
};

} // namespace qvl::render
