#version 330 core
// World decals: squares already clipped and placed in world units on the CPU, lit in decal.frag.

layout(location = 0) in vec3 vertexPosition;
layout(location = 1) in vec3 vertexNormal;
layout(location = 2) in vec3 vertexTangent;
layout(location = 3) in vec3 vertexBitangent;
layout(location = 4) in vec2 vertexUv;
layout(location = 5) in vec4 vertexColour;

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
out vec3 worldTangent;
out vec3 worldBitangent;
out vec2 uv;
out vec4 colour;

void main() {
    worldPosition = vertexPosition;
    worldNormal = vertexNormal;
    worldTangent = vertexTangent;
    worldBitangent = vertexBitangent;
    uv = vertexUv;
    colour = vertexColour;
    gl_Position = projectionMatrix * viewMatrix * vec4(vertexPosition, 1.0);
}
