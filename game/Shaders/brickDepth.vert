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
    const vec3 origins[6] = vec3[6](vec3(0.0, 1.0, 1.0), vec3(0.0), vec3(1.0, 0.0, 1.0), vec3(0.0), vec3(0.0, 0.0, 1.0),
                                    vec3(1.0, 0.0, 0.0));
    const vec3 us[6] = vec3[6](vec3(1.0, 0.0, 0.0), vec3(1.0, 0.0, 0.0), vec3(0.0, 0.0, -1.0), vec3(0.0, 0.0, 1.0),
                               vec3(1.0, 0.0, 0.0), vec3(-1.0, 0.0, 0.0));
    const vec3 vs[6] = vec3[6](vec3(0.0, 0.0, -1.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 1.0, 0.0),
                               vec3(0.0, 1.0, 0.0), vec3(0.0, 1.0, 0.0));
    const vec2 corners[4] = vec2[4](vec2(0.0), vec2(1.0, 0.0), vec2(1.0), vec2(0.0, 1.0));
    int index = vertexId / 4;
    vec4 a = texelFetch(BrickFaces, index * 3);
    vec4 b = texelFetch(BrickFaces, index * 3 + 1);
    vec4 c = texelFetch(BrickFaces, index * 3 + 2);
    int direction = clamp(int(c.w + 0.5), 0, 5);
    vec2 corner = corners[vertexId - index * 4];
    BrickFace face;
    face.tangent = us[direction];
    face.bitangent = vs[direction];
    face.normal = cross(face.tangent, face.bitangent);
    face.vertex = origins[direction] + corner.x * face.tangent + corner.y * face.bitangent;
    face.uv = corner;
    face.position = a.xyz;
    face.size = vec3(a.w, b.xy);
    face.colour = vec4(b.zw, c.xy);
    face.material = c.z;
    return face;
}
// end BrickFaces

// begin BrickMeshes
// Special meshes drawn without instances: a run of bricks of one type is one plain list whose
// vertex i is vertex i % count of the mesh range starting at brickMeshRange.x (count is
// brickMeshRange.y), for brick i / count of the instance records in BrickFaces. Mesh vertices
// are five texels (position, normal, tangent, bitangent, uv, rgba); instance records four
// (position, size, colour, material, angle, print layer).
uniform samplerBuffer BrickMeshes;
uniform ivec2 brickMeshRange;

struct BrickMeshVertex {
    vec3 vertex, normal, tangent, bitangent;
    vec2 uv;
    vec4 vertexColour;
    vec3 position, size;
    vec4 colour;
    float material, angle, printLayer;
};

BrickMeshVertex brickMeshVertex(int vertexId) {
    int brick = vertexId / brickMeshRange.y;
    int meshVertex = (brickMeshRange.x + vertexId - brick * brickMeshRange.y) * 5;
    vec4 m0 = texelFetch(BrickMeshes, meshVertex);
    vec4 m1 = texelFetch(BrickMeshes, meshVertex + 1);
    vec4 m2 = texelFetch(BrickMeshes, meshVertex + 2);
    vec4 m3 = texelFetch(BrickMeshes, meshVertex + 3);
    vec4 m4 = texelFetch(BrickMeshes, meshVertex + 4);
    vec4 i0 = texelFetch(BrickFaces, brick * 4);
    vec4 i1 = texelFetch(BrickFaces, brick * 4 + 1);
    vec4 i2 = texelFetch(BrickFaces, brick * 4 + 2);
    vec4 i3 = texelFetch(BrickFaces, brick * 4 + 3);
    BrickMeshVertex v;
    v.vertex = m0.xyz;
    v.normal = vec3(m0.w, m1.xy);
    v.tangent = vec3(m1.zw, m2.x);
    v.bitangent = m2.yzw;
    v.uv = m3.xy;
    v.vertexColour = vec4(m3.zw, m4.xy);
    v.position = i0.xyz;
    v.size = vec3(i0.w, i1.xy);
    v.colour = vec4(i1.zw, i2.xy);
    v.material = i2.z;
    v.angle = i2.w;
    v.printLayer = i3.x;
    return v;
}
// end BrickMeshes

invariant gl_Position;

void main() {
    // As brick.vert: a merged face or a special mesh drawn without instances reads its data
    // from the buffer textures.
    vec3 vertex = vertexPosition;
    vec3 position = instancePosition, size = instanceSize;
    float angle = instanceAngle;
    if (specialMesh == 2) {
        BrickMeshVertex mesh = brickMeshVertex(gl_VertexID);
        vertex = mesh.vertex;
        position = mesh.position;
        size = mesh.size;
        angle = mesh.angle;
    } else if (specialMesh == 0 && instanceCovered < -0.5) {
        BrickFace face = brickFace(gl_VertexID);
        vertex = face.vertex;
        position = face.position;
        size = face.size;
    }
    vec3 model = brickModelPosition(vertex, position, size, angle, specialMesh);
    vec4 world = brickTransform * vec4(model, 1.0);
    // The view first: two matrix-vector products per vertex rather than a matrix product.
    gl_Position = projectionMatrix * (viewMatrix * world);
}
