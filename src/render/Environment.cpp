/*
 * Works out one frame's lighting from the time of day. The sun's height picks and mixes the four
 * colour phases set in the constructor, decides whether the main light comes from the sun or from
 * the opposite side, and sets its strength. calc starts over from the fog settings each time, so
 * fitFog has to follow it, and passUniforms comes last to copy the finished values out.
 */
#include "render/Environment.h"

#include <cmath>

#include "graphics/ShaderManager.h"

namespace qvl::render {

namespace {

float smooth(float x) {
    if (x < 0.0f)
        return 0.0f;
    if (x > 1.0f)
        return 1.0f;
    return x * x * (3.0f - 2.0f * x);
}

DayPhase blend(DayPhase const& a, DayPhase const& b, float s) {
    return {a.skyColor * (1.0f - s) + b.skyColor * s, a.fogColor * (1.0f - s) + b.fogColor * s,
            a.sunColor * (1.0f - s) + b.sunColor * s, a.ambientColor * (1.0f - s) + b.ambientColor * s};
}

} // namespace

Environment::Environment() {
    phases[night] = {{0.01f, 0.015f, 0.04f}, {0.03f, 0.04f, 0.08f}, {0.175f, 0.21f, 0.35f}, {0.015f, 0.018f, 0.03f}};
    phases[dawn] = {{0.25f, 0.3f, 0.5f}, {0.95f, 0.6f, 0.35f}, {6.0f, 3.3f, 1.5f}, {0.25f, 0.2f, 0.22f}};
    phases[day] = {{0.25f, 0.45f, 0.85f}, {0.65f, 0.78f, 0.92f}, {15.0f, 10.5f, 7.5f}, {0.45f, 0.315f, 0.225f}};
    phases[dusk] = {{0.22f, 0.22f, 0.45f}, {0.9f, 0.45f, 0.25f}, {6.0f, 2.7f, 1.2f}, {0.24f, 0.17f, 0.18f}};
    calc(500.0, 1000.0f);
}

void Environment::calc(double timeOfDay, float drawDistance) {
    fogStart = fogStartSetting;
    fogEnd = fogEndSetting;
    if (drawDistance < fogEndSetting) {
        // Both ends shrink by the same ratio: a draw distance of 145 against 290 gives a fog from
        // 75 to 145.
        fogStart = drawDistance / fogEndSetting * fogStartSetting;
        fogEnd = drawDistance;
    }
    fogHeight = fogHeightSetting;

    // fmod keeps the sign, so -100 gives -0.1 and is wrapped to 0.9. An infinite or NaN time ends
    // up as NaN and falls back to noon below.
    double fraction = std::fmod(timeOfDay, 1000.0) / 1000.0;
    if (fraction < 0.0)
        fraction += 1.0;
    if (!std::isfinite(fraction))
        fraction = 0.5;
    dayFraction = static_cast<float>(fraction);

    double angle = (fraction - 0.25) * 2.0 * 3.14159265358979323846;
    // The sun rises at 250 (angle 0), peaks at 500 and sets at 750. The two factors are the cosine
    // and sine of 20 degrees, which tilts its circle towards z.
    glm::vec3 sun(static_cast<float>(std::cos(angle)), 0.9396926f * static_cast<float>(std::sin(angle)),
                  0.34202012f * static_cast<float>(std::sin(angle)));
    sunDirection = sun / std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);

    float y = sunDirection.y;
    nightAmount = 1.0f - smooth((y + 0.15f) * 4.0f);

    // The switch from dawn to dusk falls at noon and midnight, where the blend is wholly day or
    // night, so it doesn't show.
    DayPhase const& twilight = phases[fraction < 0.5 ? dawn : dusk];
    // Night turns to twilight from y = -0.25 to 0.05, twilight to day from there to 0.35. Both
    // branches give pure twilight at 0.05, so the colours don't jump.
    DayPhase blended = y < 0.05f ? blend(phases[night], twilight, smooth((y + 0.25f) / 0.3f))
                                 : blend(twilight, phases[day], smooth((y - 0.05f) / 0.3f));
    skyColor = blended.skyColor;
    fogColor = blended.fogColor;
    ambientColor = blended.ambientColor;

    // The strength is 0 at the horizon on both sides, which hides the light's flip to the opposite
    // direction.
    if (y >= 0.0f) {
        lightDirection = sunDirection;
        lightStrength = smooth(y / 0.08f);
        lightColor = blended.sunColor * lightStrength;
    } else {
        lightDirection = -sunDirection;
        lightStrength = smooth(-y / 0.08f);
        lightColor = phases[night].sunColor * lightStrength;
    }
}

void Environment::fitFog(float drawDistance) {
    if (fogEnd > drawDistance) {
        // fogStart needs the old fogEnd, so it is scaled first.
        fogStart = drawDistance / fogEnd * fogStart;
        fogEnd = drawDistance;
    }
}

void Environment::passUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders) const {
    graphics::EnvironmentUniforms& block = shaders->environmentUniforms;
    block.sunDirection = sunDirection;
    block.fogStart = fogStart;
    block.lightDirection = lightDirection;
    block.fogEnd = fogEnd;
    block.lightColor = lightColor;
    block.skyColor = skyColor;
    block.horizonColor = fogColor;
    block.ambientColor = ambientColor;
    block.lightFade = lightStrength;
    block.fogHeight = fogHeight;
}

} // namespace qvl::render
