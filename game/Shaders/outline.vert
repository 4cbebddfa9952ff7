#version 330 core
// The highlighted model instances, pushed out along their normals so that the model drawn
// over them leaves a rim in the highlight colour.

layout(location = 0) in vec3 vertexPosition;
layout(location = 1) in vec3 vertexNormal;
layout(location = 7) in mat4 instanceMatrix;
layout(location = 11) in vec4 instanceHighlightColor;
layout(location = 12) in float instanceHighlightAmount;

uniform float outlineWidth;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

out vec4 rimColour;

void main() {
    vec4 world = instanceMatrix * vec4(vertexPosition, 1.0);
    vec3 normal = normalize(mat3(instanceMatrix) * vertexNormal);
    float away = max(length(world.xyz - cameraPosition), 1.0);
    world.xyz += normal * max(outlineWidth, 0.0) * away * 0.004;
    rimColour = vec4(instanceHighlightColor.rgb, instanceHighlightColor.a * instanceHighlightAmount);
    gl_Position = projectionMatrix * viewMatrix * world;
}
