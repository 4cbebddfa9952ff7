#version 330 core
// One camera-facing particle quad per instance, built from the triangle strip's vertex index.

layout(location = 0) in vec4 positionSize; // centre, edge length
layout(location = 1) in vec4 particleColour;
layout(location = 2) in float angle;       // radians about the view axis

out vec2 uv;
out vec4 colour;
out vec3 worldPosition;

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
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    uv = vec2(corner.x, 1.0 - corner.y);
    colour = particleColour;
    vec2 offset = (corner - 0.5) * positionSize.w;
    float c = cos(angle);
    float s = sin(angle);
    offset = vec2(c * offset.x - s * offset.y, s * offset.x + c * offset.y);
    vec3 right = vec3(viewMatrix[0][0], viewMatrix[1][0], viewMatrix[2][0]);
    vec3 up = vec3(viewMatrix[0][1], viewMatrix[1][1], viewMatrix[2][1]);
    worldPosition = positionSize.xyz + right * offset.x + up * offset.y;
    gl_Position = projectionMatrix * viewMatrix * vec4(worldPosition, 1.0);
}
