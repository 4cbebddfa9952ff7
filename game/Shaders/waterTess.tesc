#version 400 core
// Finer triangles where the camera is near: each edge is cut by how many patch sizes long it
// looks from the camera, up to the largest cut allowed.

layout(vertices = 3) out;

in vec3 controlPosition[];
out vec3 evaluationPosition[];

uniform float patchSize;       // the edge length that one cut should leave near the camera
uniform float maxTessellation; // the most cuts an edge gets

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

float edgeCuts(vec3 a, vec3 b) {
    float edgeLength = distance(a, b);
    float away = max(distance((a + b) * 0.5, vec3(cameraPosition.x, 0.0, cameraPosition.z)), 1.0);
    float cuts = edgeLength / max(patchSize, 0.001) * clamp(32.0 / away, 0.0, 1.0) * 4.0;
    return clamp(cuts, 1.0, max(maxTessellation, 1.0));
}

void main() {
    evaluationPosition[gl_InvocationID] = controlPosition[gl_InvocationID];
    if (gl_InvocationID == 0) {
        gl_TessLevelOuter[0] = edgeCuts(controlPosition[1], controlPosition[2]);
        gl_TessLevelOuter[1] = edgeCuts(controlPosition[2], controlPosition[0]);
        gl_TessLevelOuter[2] = edgeCuts(controlPosition[0], controlPosition[1]);
        gl_TessLevelInner[0] = max(max(gl_TessLevelOuter[0], gl_TessLevelOuter[1]), gl_TessLevelOuter[2]);
    }
}
