#version 400 core
// Places each vertex of the cut patch on the wave surface.

layout(triangles, equal_spacing, ccw) in;

in vec3 evaluationPosition[];

uniform vec4 WaveComponents[4]; // per train: (kx, kz, amplitude, omega)
uniform int WaveCount;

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

// begin WaterRipplesSurface
// The ripples of things that fell into the water: rings (centre x, z, front radius, length of
// the wave train behind the front), waves (amplitude, wave number) and the lift of a big splash.
uniform int RippleCount;
uniform vec4 RippleRings[16];
uniform vec2 RippleWaves[16];
uniform float RippleLift[16];

float rippleHeight(vec2 place) {
    float height = 0.0;
    for (int i = 0; i < RippleCount && i < 16; i++) {
        float r = distance(place, RippleRings[i].xy);
        if (r > RippleRings[i].z || r < RippleRings[i].z - RippleRings[i].w)
            continue;
        float behindFront = RippleRings[i].z - r;
        height += RippleWaves[i].x * sin(behindFront * RippleWaves[i].y) * exp(-behindFront * 0.05);
        height += RippleLift[i] * exp(-r * r * 0.1);
    }
    return height;
}
// end WaterRipplesSurface

// begin WaveSurface
// The surface's height above the water line and its slope along x and z at a point.
vec3 waveHeightSlope(vec2 place, float time) {
    vec3 result = vec3(0.0);
    for (int i = 0; i < WaveCount && i < 4; i++) {
        vec4 wave = WaveComponents[i];
        float phase = wave.x * place.x + wave.y * place.y + wave.w * time;
        result.x += wave.z * sin(phase);
        result.yz += wave.z * cos(phase) * wave.xy;
    }
    return result;
}
// end WaveSurface

out vec3 worldPosition;
out vec3 surfaceNormal;
out vec4 clipPosition;

void main() {
    vec3 ground = gl_TessCoord.x * evaluationPosition[0] + gl_TessCoord.y * evaluationPosition[1] +
                gl_TessCoord.z * evaluationPosition[2];
    vec3 wave = waveHeightSlope(ground.xz, waveParameter);
    worldPosition = vec3(ground.x, waterLevel + wave.x + rippleHeight(ground.xz), ground.z);
    surfaceNormal = normalize(vec3(-wave.y, 1.0, -wave.z));
    clipPosition = projectionMatrix * viewMatrix * vec4(worldPosition, 1.0);
    gl_Position = clipPosition;
}
