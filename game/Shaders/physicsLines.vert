#version 330 core
// The debug physics view's lines: world positions with a colour each.

layout(location = 0) in vec3 vertexPosition;
layout(location = 1) in vec3 vertexColour;

out vec3 colour;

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
    colour = vertexColour;
    gl_Position = projectionMatrix * viewMatrix * vec4(vertexPosition, 1.0);
}
