#version 330 core
// The merged box faces of a chunk, drawn without instances or vertex arrays: every vertex reads
// its face from the chunk's face buffer. Outputs and positions are brick.vert's for the same
// face, so brick.frag lights it the same way and the depth pre-pass meets it exactly. A program
// of its own because the software rasteriser runs both sides of every branch: in brick.vert,
// each special-mesh vertex would pay for these texel fetches.

uniform mat4 brickTransform;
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

// begin BrickFaces
// Merged box faces drawn without instances: vertex i is corner i % 4 of face i / 4 of the
// chunk's face records, three texels a face (position, size, colour, material and direction);
// a shared element list makes each face two triangles, on corners 0 1 2 and 0 2 3. The face
// of each direction is the unit box's own face, corner for corner.
uniform samplerBuffer BrickFaces;

struct BrickFace {
    vec3 vertex, normal, tangent, bitangent;
    vec2 uv;
    vec3 position, size;
    vec4 colour;
    float material;
};

BrickFace brickFace(int vertexId) {
    // Each direction's vectors picked by comparisons rather than read from constant arrays: the
    // software rasteriser gathers an indexed constant lane by lane.
    int index = vertexId / 4;
    vec4 a = texelFetch(BrickFaces, index * 3);
    vec4 b = texelFetch(BrickFaces, index * 3 + 1);
    vec4 c = texelFetch(BrickFaces, index * 3 + 2);
    int direction = clamp(int(c.w + 0.5), 0, 5);
    int corner = vertexId - index * 4;
    BrickFace face;
    face.tangent = direction == 2 ? vec3(0.0, 0.0, -1.0)
                 : direction == 3 ? vec3(0.0, 0.0, 1.0)
                 : direction == 5 ? vec3(-1.0, 0.0, 0.0)
                                  : vec3(1.0, 0.0, 0.0);
    face.bitangent = direction == 0 ? vec3(0.0, 0.0, -1.0) : direction == 1 ? vec3(0.0, 0.0, 1.0) : vec3(0.0, 1.0, 0.0);
    vec3 origin = direction == 0 ? vec3(0.0, 1.0, 1.0)
                : direction == 2 ? vec3(1.0, 0.0, 1.0)
                : direction == 4 ? vec3(0.0, 0.0, 1.0)
                : direction == 5 ? vec3(1.0, 0.0, 0.0)
                                 : vec3(0.0);
    face.uv = vec2(corner == 1 || corner == 2 ? 1.0 : 0.0, corner >= 2 ? 1.0 : 0.0);
    face.normal = cross(face.tangent, face.bitangent);
    face.vertex = origin + face.uv.x * face.tangent + face.uv.y * face.bitangent;
    face.position = a.xyz;
    face.size = vec3(a.w, b.xy);
    face.colour = vec4(b.zw, c.xy);
    face.material = c.z;
    return face;
}
// end BrickFaces

invariant gl_Position;

// brick.vert's outputs, for brick.frag.
out vec4 worldPositionLayer;  // w: the print layer, -1 (merged faces carry none)
out vec4 worldNormalMaterial; // w: the material
out vec4 worldTangentU;       // xyz tangent, w the texture's u
out vec4 worldBitangentV;     // xyz bitangent, w the texture's v
out vec4 colour;              // the face's brick colour

void main() {
    BrickFace face = brickFace(gl_VertexID);
    vec3 model = brickModelPosition(face.vertex, face.position, face.size, 0.0, 0);
    vec4 world = brickTransform * vec4(model, 1.0);
    // The view first: two matrix-vector products per vertex rather than a matrix product.
    gl_Position = projectionMatrix * (viewMatrix * world);
    mat3 toWorld = mat3(brickTransform);
    colour = face.colour;
    worldPositionLayer = vec4(world.xyz, -1.0);
    worldNormalMaterial = vec4(toWorld * face.normal, face.material);
    // Studs tile once per stud on tops and bottoms; sides span their face.
    vec3 worldSize = face.size * vec3(1.0, 0.4, 1.0);
    vec2 uv = tileByStuds != 0 ? face.uv * face.size.xz
                               : face.uv * vec2(dot(abs(face.tangent), worldSize), dot(abs(face.bitangent), worldSize));
    worldTangentU = vec4(toWorld * face.tangent, uv.x);
    worldBitangentV = vec4(toWorld * face.bitangent, uv.y);
}
