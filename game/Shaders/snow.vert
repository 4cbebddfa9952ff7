#version 330 core
// Falling flakes, one small camera-facing quad per instance, drifting slowly and swaying; like
// the drops each has a fixed spot in a window that wraps around the camera.

uniform float snowTime;   // seconds
uniform float pixelScale; // world size of one pixel at distance 1
uniform vec2 snowSlant;   // horizontal drift per unit of fall

out vec3 worldPosition;
out vec2 corner;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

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
    const float fallHeight = 30.0;
    const float speed = 1.6;
    vec3 h = weatherHash(uint(gl_InstanceID));
    float fallen = mod(snowTime * speed * (0.7 + 0.6 * h.z) + h.z * fallHeight, fallHeight);
    vec2 drift = snowSlant * fallen + 0.4 * vec2(sin(snowTime * 1.3 + h.x * 40.0), cos(snowTime * 1.1 + h.y * 40.0));
    vec2 spot = mod(h.xy * window + drift - cameraPosition.xz, window) - window * 0.5 + cameraPosition.xz;
    vec3 centre = vec3(spot.x, cameraPosition.y + fallHeight * 0.5 - fallen, spot.y);
    float size = max(0.06, pixelScale * max(distance(centre, cameraPosition), 0.1) * 1.5);
    corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
    vec3 right = vec3(viewMatrix[0][0], viewMatrix[1][0], viewMatrix[2][0]);
    vec3 up = vec3(viewMatrix[0][1], viewMatrix[1][1], viewMatrix[2][1]);
    worldPosition = centre + (right * corner.x + up * corner.y) * size;
    gl_Position = projectionMatrix * viewMatrix * vec4(worldPosition, 1.0);
}
