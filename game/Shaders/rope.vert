#version 330 core
// Ropes: each chain point comes twice (side -1 and +1); the strip is widened across the rope,
// at right angles to both the rope and the line to the camera, so it always shows its width.

layout(location = 0) in vec3 pointPosition;
layout(location = 1) in vec3 pointTangent;
layout(location = 2) in vec3 sideDistanceWidth;
layout(location = 3) in vec4 ropeColour;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

out vec3 worldPosition;
out vec3 worldNormal;
out vec4 colour;
out float along;

void main() {
    vec3 tangent = normalize(pointTangent);
    vec3 toCamera = cameraPosition - pointPosition;
    vec3 across = cross(tangent, toCamera);
    if (dot(across, across) < 1e-10)
        across = cross(tangent, abs(tangent.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0));
    across = normalize(across);
    float side = sideDistanceWidth.x;
    worldPosition = pointPosition + across * (side * sideDistanceWidth.z * 0.5);
    // Facing the camera in the middle and turned outwards at the edges, like a round cord.
    vec3 facing = normalize(cross(across, tangent));
    if (dot(facing, toCamera) < 0.0)
        facing = -facing;
    worldNormal = normalize(facing + across * (side * 0.8));
    colour = ropeColour;
    along = sideDistanceWidth.y / max(sideDistanceWidth.z, 0.01);
    gl_Position = projectionMatrix * viewMatrix * vec4(worldPosition, 1.0);
}
