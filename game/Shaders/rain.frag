#version 330 core
// A drop's streak, brightest at its head, left out where the rain map shows cover above it.

in vec3 worldPosition;
in float along;

// begin EnvironmentUniforms
layout(std140) uniform EnvironmentUniforms {
    vec3 sunDirection;
    float fogStart;
    vec3 lightDirection;
    float fogEnd;
    vec3 lightColor;
    float waveParameter;
    vec3 skyColor;
    float waterLevel;
    vec3 horizonColor;
    float waterHeight;
    vec4 environmentFrameZero;
    vec3 ambientColor;
    float lightFade;
    float rain;
    float wetness;
    float rainMapTop;
    float rainMapBottom;
    vec2 rainMapOrigin;
    float rainMapSize;
    float rainMapTexelSize;
    float fogHeight;
    float snow;
    float cover;
    float exposure; // how much the lit scene is brightened for the eyes: 1 by day, more in the dark
};
// end EnvironmentUniforms

// begin RainMap
uniform sampler2D RainMap;

// 1 where the rain map sees nothing above the point (rain and snow reach it), 0 under cover and
// outside the map. The map holds depth from above: 0 at rainMapTop, 1 at rainMapBottom.
float weatherOpenToSky(vec3 worldPosition) {
    vec2 uv = (worldPosition.xz - rainMapOrigin) / rainMapSize;
    float span = rainMapTop - rainMapBottom;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || span <= 0.0)
        return 0.0;
    float depth = (rainMapTop - worldPosition.y) / span;
    float bias = (0.3 + 2.0 * rainMapTexelSize) / span;
    return depth <= texture(RainMap, uv).r + bias ? 1.0 : 0.0;
}
// end RainMap

out vec4 fragColor;

void main() {
    if (weatherOpenToSky(worldPosition) < 0.5)
        discard;
    float alpha = 0.45 * (1.0 - along * 0.7) * clamp(rain * 1.5, 0.0, 1.0);
    fragColor = vec4(mix(vec3(0.75, 0.8, 0.88), horizonColor, 0.3), alpha);
}
