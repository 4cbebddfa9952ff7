#version 330 core
// Splashes where drops land: two crossed quads per instance (12 vertices) that grow and fade over
// a short cycle, standing on the highest surface the rain map holds at their spot.

uniform float rainTime; // seconds

out float fade;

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

// begin WeatherHash
// Three values in [0, 1) from an integer, the same in every frame: where a drop or flake of that
// instance index lives.
vec3 weatherHash(uint n) {
    uvec3 v = uvec3(n, n ^ 0x9e3779b9u, n + 0x7f4a7c15u) * 1664525u + 1013904223u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v ^= v >> 16u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    return vec3(v >> 8u) / 16777216.0;
}
// end WeatherHash

void main() {
    const float window = 40.0;
    const float cycle = 0.45;
    uint cycleIndex = uint(floor(rainTime / cycle + weatherHash(uint(gl_InstanceID) + 7919u).x));
    vec3 h = weatherHash(uint(gl_InstanceID) * 92821u + cycleIndex);
    float phase = fract(rainTime / cycle + weatherHash(uint(gl_InstanceID) + 7919u).x);
    vec2 spot = cameraPosition.xz + (h.xy - 0.5) * window;
    vec2 uv = (spot - rainMapOrigin) / rainMapSize;
    float stored = textureLod(RainMap, uv, 0.0).r;
    fade = 0.0;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || stored >= 1.0) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0); // nothing below: outside the view
        return;
    }
    float ground = rainMapTop - stored * (rainMapTop - rainMapBottom);
    int quad = gl_VertexID / 6;
    int corners[6] = int[6](0, 1, 2, 2, 1, 3);
    int corner = corners[gl_VertexID % 6];
    float size = 0.08 + 0.25 * phase;
    vec2 c = vec2(float(corner & 1) * 2.0 - 1.0, float(corner >> 1));
    vec3 across = quad == 0 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
    vec3 position = vec3(spot.x, ground + 0.02, spot.y) + across * c.x * size + vec3(0.0, c.y * size * 0.6, 0.0);
    fade = (1.0 - phase) * clamp(rain * 1.5, 0.0, 1.0);
    gl_Position = projectionMatrix * viewMatrix * vec4(position, 1.0);
}
