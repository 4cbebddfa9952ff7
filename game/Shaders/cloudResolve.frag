#version 330 core
// Accumulates the screen's cloud layer over frames: the earlier result, found where the same
// direction lay with last frame's matrix, blended with this frame's clouds.

in vec2 screenUv;
out vec4 fragColor;

uniform int cubeFace;
uniform mat4 previousViewProjection;
uniform int haveHistory;
uniform float historyWeight;
uniform sampler2D CloudTarget;
uniform sampler2D CloudHistory;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

// begin SkyDirection
// The direction (not normalised) through face coordinates a (columns) and b (rows), each -1..1,
// of cube face 0..5 in OpenGL's order +X, -X, +Y, -Y, +Z, -Z.
vec3 cubeFaceDirection(int face, float a, float b) {
    if (face == 0) return vec3(1.0, -b, -a);
    if (face == 1) return vec3(-1.0, -b, a);
    if (face == 2) return vec3(a, 1.0, b);
    if (face == 3) return vec3(a, -1.0, -b);
    if (face == 4) return vec3(a, -b, 1.0);
    return vec3(-a, -b, -1.0);
}
// end SkyDirection

// begin ViewRay
// The unit direction seen through the full-screen position uv (0..1) of the camera
// (cubeFace 0) or of cube face cubeFace - 1.
vec3 viewRay(vec2 uv, int cubeFace) {
    if (cubeFace > 0)
        return normalize(cubeFaceDirection(cubeFace - 1, uv.x * 2.0 - 1.0, uv.y * 2.0 - 1.0));
    // The projection is a symmetric perspective one, so its inverse is a scale of x and y; the
    // rotation's inverse is its transpose (the row-vector product).
    vec3 view = vec3((uv.x * 2.0 - 1.0) / projectionMatrix[0][0], (uv.y * 2.0 - 1.0) / projectionMatrix[1][1], -1.0);
    return normalize(view * mat3(rotationViewMatrix));
}
// end ViewRay

void main() {
    vec4 current = texture(CloudTarget, screenUv);
    if (haveHistory == 0) {
        fragColor = current;
        return;
    }
    vec4 clip = previousViewProjection * vec4(viewRay(screenUv, cubeFace), 0.0);
    vec2 previous = clip.xy / clip.w * 0.5 + 0.5;
    if (clip.w <= 0.0 || any(lessThan(previous, vec2(0.0))) || any(greaterThan(previous, vec2(1.0)))) {
        fragColor = current;
        return;
    }
    fragColor = mix(current, texture(CloudHistory, previous), historyWeight);
}
