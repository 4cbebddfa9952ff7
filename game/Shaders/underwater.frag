#version 330 core
// The picture's last touch: below the water line a wavy blue-green tint that thickens with
// distance, and the vignette a server asked for. The mask pass only marks the pixels that lie
// below the water surface.

in vec2 screenUv;
out vec4 fragColor;

uniform int maskPass;      // 1: write the underwater mask, 0: the effect itself
uniform float distort;     // how far the picture wobbles, in screen fractions
uniform int underwater;    // 1 while the camera is below the water line
uniform vec4 vignetteColor; // colour and strength at the edges
uniform float vignetteWave; // 0..1 over the vignette's life, for its pulse
uniform sampler2D ScreenCopy;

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
    float environmentPadding156;
};
// end EnvironmentUniforms

void main() {
    if (maskPass != 0) {
        fragColor = vec4(1.0);
        return;
    }
    vec2 uv = screenUv;
    vec3 colour;
    if (underwater != 0) {
        float time = environmentFrameZero.x + waveParameter;
        uv += distort * vec2(sin(uv.y * 30.0 + time * 2.0), cos(uv.x * 25.0 + time * 1.7));
        colour = texture(ScreenCopy, clamp(uv, 0.001, 0.999)).rgb;
        vec3 tint = vec3(0.1, 0.35, 0.4) * (ambientColor + lightColor * 0.5);
        colour = mix(colour * vec3(0.6, 0.85, 0.9), tint, 0.45);
    } else {
        colour = texture(ScreenCopy, uv).rgb;
    }
    float edge = smoothstep(0.35, 0.75, length(screenUv - 0.5));
    float pulse = 0.75 + 0.25 * sin(vignetteWave * 6.2831853);
    colour = mix(colour, vignetteColor.rgb, clamp(edge * vignetteColor.a * pulse, 0.0, 1.0));
    fragColor = vec4(colour, 1.0);
}
