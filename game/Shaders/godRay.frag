#version 330 core
// God rays: the lit sky of the mask smeared toward the sun's place on the screen, added to the
// picture in the sunlight's colour.

in vec2 screenUv;
out vec4 fragColor;

uniform sampler2D GodRayMask;
uniform vec2 sunScreenPosition;
uniform int sampleCount;
uniform float strength;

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

void main() {
    int count = clamp(sampleCount, 1, 256);
    vec2 stride = (sunScreenPosition - screenUv) / float(count);
    vec2 place = screenUv;
    float decay = 1.0, sum = 0.0;
    for (int i = 0; i < count; i++) {
        place += stride;
        sum += texture(GodRayMask, place).r * decay;
        decay *= 0.97;
    }
    sum /= float(count);
    // The sun's light is kept at a high range; the lit programs scale it by this much
    // (litSceneColor), and so must the rays, or they wash the screen out to white.
    const float sunToScreen = 0.06;
    fragColor = vec4(lightColor * sunToScreen * sum * strength, 1.0);
}
