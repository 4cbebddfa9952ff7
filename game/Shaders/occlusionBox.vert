#version 330 core
// The boxes of shiny spots, drawn into the scene's depth to learn whether any of each is seen.

layout(location = 0) in vec3 vertexPosition;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

void main() {
    gl_Position = projectionMatrix * viewMatrix * vec4(vertexPosition, 1.0);
}
