#version 330 core
// One highlighted model instance, drawn twice: with maskPass 1 as it is (into the stencil only),
// then with maskPass 0 pushed out along its normals, drawn where the first left no stencil mark,
// which leaves a rim in the highlight colour.

layout(location = 0) in vec3 vertexPosition;
layout(location = 1) in vec3 vertexNormal;
layout(location = 7) in mat4 instanceMatrix;
layout(location = 11) in vec4 instanceHighlightColor;
layout(location = 12) in float instanceHighlightAmount;

uniform int maskPass;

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
    if (maskPass == 0)
        world.xyz += normal * away * 0.004;
    rimColour = vec4(instanceHighlightColor.rgb, instanceHighlightColor.a * instanceHighlightAmount);
    gl_Position = projectionMatrix * viewMatrix * world;
}
