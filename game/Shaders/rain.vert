#version 330 core
// Falling drops, one streak per instance, made from the instance index and the weather clock:
// each drop has a fixed spot in a 60-unit window that wraps around the camera, so walking does
// not drag the rain along.

uniform float rainTime;   // seconds
uniform float pixelScale; // world size of one pixel at distance 1
uniform vec2 rainSlant;   // horizontal drift per unit of fall

out vec3 worldPosition;
out float along;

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
    const float window = 60.0;
    const float fallHeight = 40.0;
    const float speed = 28.0;
    vec3 h = weatherHash(uint(gl_InstanceID));
    vec2 spot = mod(h.xy * window - cameraPosition.xz, window) - window * 0.5 + cameraPosition.xz;
    float fallen = mod(rainTime * speed + h.z * fallHeight, fallHeight);
    float top = cameraPosition.y + fallHeight * 0.5;
    vec3 head = vec3(spot.x, top - fallen, spot.y);
    head.xz += rainSlant * fallen;
    vec3 direction = normalize(vec3(rainSlant.x, -1.0, rainSlant.y));
    vec3 toCamera = cameraPosition - head;
    float distanceToCamera = max(length(toCamera), 0.1);
    vec3 side = normalize(cross(direction, toCamera / distanceToCamera + vec3(0.0001, 0.0, 0.0)));
    float width = max(0.015, pixelScale * distanceToCamera * 0.75);
    float dropLength = 0.7 + 0.3 * h.x;
    vec2 corner = vec2(float(gl_VertexID & 1) * 2.0 - 1.0, float(gl_VertexID >> 1));
    along = corner.y;
    worldPosition = head + side * corner.x * width - direction * corner.y * dropLength;
    gl_Position = projectionMatrix * viewMatrix * vec4(worldPosition, 1.0);
}
