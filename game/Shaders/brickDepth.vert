#version 330 core
// Depth of the opaque bricks before the opaque pass; places vertices exactly as brick.vert.

layout(location = 0) in vec3 vertexPosition;
layout(location = 1) in vec3 vertexNormal;
layout(location = 2) in vec3 vertexTangent;
layout(location = 3) in vec3 vertexBitangent;
layout(location = 4) in vec2 vertexUv;
layout(location = 5) in vec3 instancePosition;
layout(location = 6) in vec3 instanceSize;
layout(location = 7) in vec4 instanceColor;
layout(location = 8) in vec4 vertexColor;
layout(location = 9) in float instanceAngle;
layout(location = 10) in float instanceMaterial;
layout(location = 11) in float instancePrintLayer;
layout(location = 12) in float instanceCovered;

uniform mat4 brickTransform;
uniform int specialMesh;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

// begin BrickPlacement
// A quarter-turn rotation about +y.
mat3 brickTurn(float angle) {
    int quarter = int(angle + 0.5) & 3;
    float c = quarter == 0 ? 1.0 : (quarter == 2 ? -1.0 : 0.0);
    float s = quarter == 1 ? 1.0 : (quarter == 3 ? -1.0 : 0.0);
    return mat3(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c);
}

// Model-space position of a brick vertex: boxes scale the unit box by the instance size;
// special meshes are centred on their brick's box and turned by its angle. Grid units become
// world units with y times 0.4.
vec3 brickModelPosition(vec3 vertex, vec3 gridPosition, vec3 gridSize, float angle, int special) {
    vec3 gridToWorld = vec3(1.0, 0.4, 1.0);
    if (special == 0)
        return (gridPosition + vertex * gridSize) * gridToWorld;
    return (gridPosition + gridSize * 0.5) * gridToWorld + brickTurn(angle) * vertex;
}

// True when the model-space point lies inside the brick's box.
bool brickContains(vec3 point, vec3 gridPosition, vec3 gridSize) {
    vec3 gridToWorld = vec3(1.0, 0.4, 1.0);
    vec3 low = gridPosition * gridToWorld;
    vec3 high = (gridPosition + gridSize) * gridToWorld;
    return all(greaterThanEqual(point, low)) && all(lessThanEqual(point, high));
}
// end BrickPlacement

invariant gl_Position;

void main() {
    vec3 model = brickModelPosition(vertexPosition, instancePosition, instanceSize, instanceAngle, specialMesh);
    vec4 world = brickTransform * vec4(model, 1.0);
    // The view first: two matrix-vector products per vertex rather than a matrix product.
    gl_Position = projectionMatrix * (viewMatrix * world);
}
