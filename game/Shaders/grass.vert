#version 330 core
// Grass clumps made from nothing but their number: instance i of a ring is cell (i mod n, i / n)
// of a square of n x n cells centred on the camera, vertex 0-11 two crossed upright quads. A
// clump is dropped (placed outside the view) outside its ring, by the grass amount, under water
// and where the cover map shows a brick at the ground.

uniform float GrassCellSize;
uniform int GrassCellsAcross;
uniform float GrassAmount;
uniform int GrassRing;       // -1 for the far pass
uniform float GrassInner;
uniform float GrassOuter;
uniform int GrassLastRing;
uniform float GrassBaseCell;
uniform float GrassFirstReach;
uniform vec2 GrassWind;
uniform float GrassWaterLevel;

// begin CameraUniforms
layout(std140) uniform CameraUniforms {
    mat4 projectionMatrix;
    mat4 viewMatrix;
    mat4 rotationViewMatrix;
    vec3 cameraPosition;
    vec3 cameraDirection;
};
// end CameraUniforms

// begin TerrainPlacement
uniform ivec2 TerrainSize;
uniform float TerrainSpacing;
uniform sampler2D TerrainHeights;

// The height of heightmap cell (x, z), any integers: the map repeats along both axes.
float terrainCellHeight(vec2 cell) {
    vec2 size = vec2(TerrainSize);
    vec2 wrapped = mod(floor(cell + 0.5), size);
    return texelFetch(TerrainHeights, ivec2(wrapped), 0).r;
}

// The height at any point in cells, bilinear between the four cells around it.
float terrainHeightAtCell(vec2 cell) {
    vec2 low = floor(cell);
    vec2 f = cell - low;
    float a = mix(terrainCellHeight(low), terrainCellHeight(low + vec2(1.0, 0.0)), f.x);
    float b = mix(terrainCellHeight(low + vec2(0.0, 1.0)), terrainCellHeight(low + vec2(1.0, 1.0)), f.x);
    return mix(a, b, f.y);
}

// The world position of grid vertex `grid` (column, 0, row; 0..32) of tile (x, z, size,
// coarser-neighbour mask). On an edge whose neighbour is coarser, the height follows that
// neighbour's straight edge, so the two tiles meet without cracks.
vec3 terrainPlace(vec3 grid, vec4 tile) {
    float step = tile.z;
    vec2 cell = tile.xy + grid.xz * step;
    int mask = int(tile.w + 0.5);
    int level = 0;
    bool alongX = false;
    if (grid.z < 0.5) { level = mask & 15; alongX = true; }
    else if (grid.z > 31.5) { level = (mask >> 4) & 15; alongX = true; }
    else if (grid.x < 0.5) level = (mask >> 8) & 15;
    else if (grid.x > 31.5) level = (mask >> 12) & 15;
    float height;
    if (level > 0) {
        float coarse = step * exp2(float(level));
        float along = alongX ? cell.x : cell.y;
        float first = floor(along / coarse + 0.0001) * coarse;
        float f = (along - first) / coarse;
        vec2 a = alongX ? vec2(first, cell.y) : vec2(cell.x, first);
        vec2 b = alongX ? vec2(first + coarse, cell.y) : vec2(cell.x, first + coarse);
        height = mix(terrainCellHeight(a), terrainCellHeight(b), f);
    } else {
        height = terrainCellHeight(cell);
    }
    return vec3(cell.x * TerrainSpacing, height, cell.y * TerrainSpacing);
}

// The ground's normal at a point in cells, from the neighbouring heights.
vec3 terrainNormalAtCell(vec2 cell) {
    float left = terrainHeightAtCell(cell - vec2(1.0, 0.0));
    float right = terrainHeightAtCell(cell + vec2(1.0, 0.0));
    float back = terrainHeightAtCell(cell - vec2(0.0, 1.0));
    float front = terrainHeightAtCell(cell + vec2(0.0, 1.0));
    return normalize(vec3(left - right, 2.0 * TerrainSpacing, back - front));
}
// end TerrainPlacement

// begin GrassCover
uniform vec3 GrassCoverArea; // x and z of the cover map's first corner, its side
uniform float GrassCoverTop;
uniform float GrassCoverBottom;
uniform sampler2D GrassCover;

// True where the cover map shows, at the point `xz`, a brick standing on the ground (its lowest
// surface within 2 units of `ground`) that begins below the height `below`. The map holds the
// lowest brick surface seen from above, as depth over its box.
bool grassCovered(vec2 xz, float ground, float below) {
    vec2 coverUv = (xz - GrassCoverArea.xy) / GrassCoverArea.z;
    if (any(lessThan(coverUv, vec2(0.0))) || any(greaterThanEqual(coverUv, vec2(1.0))))
        return false;
    float depth = textureLod(GrassCover, coverUv, 0.0).r;
    float brickY = mix(GrassCoverBottom, GrassCoverTop, depth);
    return depth < 1.0 && brickY > ground - 2.0 && brickY < below;
}
// end GrassCover

out vec3 worldPosition;
out vec2 uv;
flat out float spriteLayer;
flat out float clumpGround;
out float shade;

float hash(vec2 p) {
    p = fract(p * vec2(0.1031, 0.1030));
    p += dot(p, p.yx + 33.33);
    return fract((p.x + p.y) * p.x);
}

const vec2 corners[6] = vec2[6](vec2(-0.5, 0.0), vec2(0.5, 0.0), vec2(0.5, 1.0), vec2(-0.5, 0.0), vec2(0.5, 1.0),
                                vec2(-0.5, 1.0));

void main() {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0); // dropped unless placed below
    worldPosition = vec3(0.0);
    uv = vec2(0.0);
    spriteLayer = 0.0;
    clumpGround = 0.0;
    shade = 1.0;

    int n = max(GrassCellsAcross, 1);
    vec2 index = vec2(float(gl_InstanceID % n), float(gl_InstanceID / n));
    vec2 origin = (floor(cameraPosition.xz / GrassCellSize) - float(n / 2)) * GrassCellSize;
    vec2 cell = origin + index * GrassCellSize;
    float r1 = hash(cell * 1.37 + vec2(GrassRing * 17));
    float r2 = hash(cell.yx * 0.91 + 5.1);
    float r3 = hash(cell + vec2(r1, r2) * 13.0);
    vec2 spot = cell + vec2(r1, r2) * GrassCellSize;

    float distance = length(spot - cameraPosition.xz);
    // The far pass fills the outer half of the grass, never nearer than the first ring's reach.
    float inner = GrassRing < 0 ? max(GrassOuter * 0.5, GrassFirstReach) : GrassInner;
    if (distance < inner || distance >= GrassOuter || r3 >= GrassAmount)
        return;

    float ground = terrainHeightAtCell(spot / TerrainSpacing);
    if (ground < GrassWaterLevel)
        return;

    // A clump rooted under a brick is not drawn at all; the blades of one beside it are cut
    // where they reach into the brick (the fragment stage).
    if (grassCovered(spot, ground, ground + 2.0))
        return;

    float far = GrassRing < 0 ? 1.8 : 1.0;
    float height = (0.55 + 0.45 * r1) * far;
    float width = max(GrassCellSize * 1.4, GrassBaseCell * 1.8) * far;
    // The outermost clumps shrink into the ground instead of ending at a hard edge.
    if (GrassLastRing != 0)
        height *= smoothstep(GrassOuter, GrassOuter * 0.85, distance);
    int quad = gl_VertexID / 6;
    vec2 corner = corners[gl_VertexID % 6];
    float angle = r2 * 6.2831853 + float(quad) * 1.5707963;
    vec2 across = vec2(cos(angle), sin(angle));
    vec3 world = vec3(spot.x, ground, spot.y) + vec3(across.x, 0.0, across.y) * corner.x * width;
    world.y += corner.y * height;
    world.xz += GrassWind * 0.08 * corner.y * corner.y;

    worldPosition = world;
    clumpGround = ground;
    uv = vec2(corner.x + 0.5, 1.0 - corner.y);
    spriteLayer = floor(r3 / max(GrassAmount, 0.0001) * 4.0);
    shade = 0.8 + 0.4 * r2;
    gl_Position = projectionMatrix * viewMatrix * vec4(world, 1.0);
}
