#version 330 core
// Bricks in the camera's view: instanced unit boxes or special meshes, lit in brick.frag.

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
uniform int tileByStuds;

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

// Few outputs: the software rasteriser sets up every interpolated output of every triangle, so
// the texture coordinates ride in the tangents' w and the two colours arrive already chosen.
out vec4 worldPositionLayer; // w: the print layer (-1 none), the same at every corner
out vec4 worldNormalMaterial; // w: the material, the same at every corner
out vec4 worldTangentU;   // xyz tangent, w the texture's u
out vec4 worldBitangentV; // xyz bitangent, w the texture's v
out vec4 colour;          // a special mesh's own vertex colour, else the brick's colour

// The covered-face bit of a box face, from its normal: top 1, bottom 2, +x 4, -x 8, +z 16, -z 32.
int faceBit(vec3 normal) {
    if (normal.y > 0.5) return 1;
    if (normal.y < -0.5) return 2;
    if (normal.x > 0.5) return 4;
    if (normal.x < -0.5) return 8;
    if (normal.z > 0.5) return 16;
    return 32;
}

void main() {
    // Merged box faces are brickFaces.vert's.
    vec3 model = brickModelPosition(vertexPosition, instancePosition, instanceSize, instanceAngle, specialMesh);
    vec4 world = brickTransform * vec4(model, 1.0);
    // The view first: two matrix-vector products per vertex rather than a matrix product.
    gl_Position = projectionMatrix * (viewMatrix * world);
    vec3 normal = vertexNormal, tangent = vertexTangent, bitangent = vertexBitangent;
    if (specialMesh != 0) {
        mat3 turn = brickTurn(instanceAngle);
        normal = turn * normal;
        tangent = turn * tangent;
        bitangent = turn * bitangent;
    }
    mat3 toWorld = mat3(brickTransform);
    // A mesh colour with alpha counts as the face's colour, its alpha scaled by the brick's.
    colour = specialMesh != 0 && vertexColor.a > 0.01 ? vec4(vertexColor.rgb, vertexColor.a * instanceColor.a)
                                                      : instanceColor;
    worldPositionLayer = vec4(world.xyz, specialMesh != 0 ? instancePrintLayer : -1.0);
    worldNormalMaterial = vec4(toWorld * normal, instanceMaterial);
    vec2 uv;
    if (specialMesh != 0) {
        uv = vertexUv;
    } else {
        // Studs tile once per stud on tops and bottoms; sides span their face.
        vec3 worldSize = instanceSize * vec3(1.0, 0.4, 1.0);
        uv = tileByStuds != 0 ? vertexUv * instanceSize.xz
                              : vertexUv * vec2(dot(abs(tangent), worldSize), dot(abs(bitangent), worldSize));
        // A translucent face hidden behind same-coloured or opaque neighbours is not drawn.
        if ((int(instanceCovered + 0.5) & faceBit(normal)) != 0)
            gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    }
    worldTangentU = vec4(toWorld * tangent, uv.x);
    worldBitangentV = vec4(toWorld * bitangent, uv.y);
}
