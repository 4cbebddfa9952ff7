#version 330 core
// The picture's last touch: below the water line a wavy blue-green tint, and the vignette a
// server asked for. With a copy of the screen (distort 1) the picture itself is redrawn wobbling;
// without one the tint and vignette are blended over it by their alpha.

in vec2 screenUv;
out vec4 fragColor;

uniform int distort;        // 1: ScreenCopy holds the picture
uniform int underwater;     // 1 while the camera is below the water line
uniform vec4 vignetteColor; // colour, and its strength at the edges
uniform float vignetteWave; // how strongly the vignette pulses, fading with it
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
    float exposure; // how much the lit scene is brightened for the eyes: 1 by day, more in the dark
};
// end EnvironmentUniforms

void main() {
    float time = waveParameter;
    vec3 tint = vec3(0.1, 0.35, 0.4) * (ambientColor + lightColor * 0.5) * exposure;
    float edge = smoothstep(0.3, 0.75, length(screenUv - 0.5));
    float pulse = 1.0 - vignetteWave * 0.5 * (1.0 + sin(time * 6.2831853));
    float vignette = clamp(edge * vignetteColor.a * pulse, 0.0, 1.0);
    if (distort == 0) {
        // Blended over the picture: the tint's share, then the vignette's over it.
        float water = underwater != 0 ? 0.45 : 0.0;
        float alpha = 1.0 - (1.0 - water) * (1.0 - vignette);
        vec3 colour = mix(tint, vignetteColor.rgb, alpha > 0.0 ? vignette / alpha : 0.0);
        fragColor = vec4(colour, alpha);
        return;
    }
    vec2 uv = screenUv;
    if (underwater != 0)
        uv += 0.004 * vec2(sin(uv.y * 30.0 + time * 2.0), cos(uv.x * 25.0 + time * 1.7));
    vec3 colour = texture(ScreenCopy, clamp(uv, 0.001, 0.999)).rgb;
    if (underwater != 0)
        colour = mix(colour * vec3(0.6, 0.85, 0.9), tint, 0.45);
    fragColor = vec4(mix(colour, vignetteColor.rgb, vignette), 1.0);
}
