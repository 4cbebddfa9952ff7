#version 330 core
// The open sky in the god ray mask: drawn only where nothing else was, brightest around the sun
// and dimmed by the simulated sky's clouds.

in vec2 screenUv;
out vec4 fragColor;

uniform int cloudsOn;
uniform vec2 maskSize;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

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

// begin SkyUniforms
layout(std140) uniform SkyUniforms {
    vec3 dayIrradiance[9];   // spherical-harmonic irradiance of the day sky
    vec3 nightIrradiance[9];
    float skyNightAmount;
    int skyDayKind;          // 0 none, 1 image faces, 2 HDR panorama, 3 simulated
    int skyNightKind;
    float skyDayWeight;      // share of the lighting from each sky's image-based lighting
    float skyNightWeight;
    float skyReflectionLevels;
    vec2 skyPadding312;
    vec4 sunRadianceViewHeight; // the simulated sky's sun radiance and view height (km)
    vec3 moonColor;
    float sunAngle;
    float cloudCoverage;
    float cloudShadeA;
    float precipitation;
    float cloudTime;
    vec2 cloudOffset;
    float cloudShadeB;
    float cloudShadeC;
};
// end SkyUniforms

void main() {
    vec2 texel = gl_FragCoord.xy / max(maskSize, vec2(1.0));
    vec4 ray = inverse(projectionMatrix) * vec4(texel * 2.0 - 1.0, 1.0, 1.0);
    vec3 direction = normalize(transpose(mat3(rotationViewMatrix)) * normalize(ray.xyz / max(abs(ray.w), 1e-6)));
    float light = 1.0;
    if (cloudsOn != 0)
        light *= 1.0 - 0.8 * clamp(cloudCoverage, 0.0, 1.0);
    light *= smoothstep(-0.05, 0.05, direction.y + 0.02);
    light *= 0.5 + 0.5 * max(dot(direction, normalize(sunDirection)), 0.0);
    fragColor = vec4(light, 0.0, 0.0, 1.0);
}
