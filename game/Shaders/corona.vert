#version 330 core
// Light coronae: one camera-facing quad per instance, built from the vertex index.

layout(location = 0) in vec4 positionWidth;   // light position, corona width
layout(location = 1) in vec4 colorStrength;   // colour scaled to a largest component of 1, strength

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

out vec2 corner;
out vec3 coronaColour;

void main() {
    corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)) * 2.0 - 1.0;
    coronaColour = colorStrength.rgb * colorStrength.a;
    vec4 centre = viewMatrix * vec4(positionWidth.xyz, 1.0);
    // Drawn a little towards the camera, so that the light's own lamp brick does not hide it.
    float halfWidth = positionWidth.w * 0.5;
    vec3 toward = normalize(-centre.xyz);
    centre.xyz += toward * min(halfWidth, max(-centre.z - 0.2, 0.0));
    gl_Position = projectionMatrix * vec4(centre.xy + corner * halfWidth, centre.zw);
}
