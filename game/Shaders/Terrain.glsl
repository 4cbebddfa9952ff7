// Placing the terrain grid: shared by the terrain programs and the grass program, and keeping
// grass off bricks: shared by the grass program's two stages. GLSL has no include: a stage that
// places terrain or keeps grass off bricks carries an exact copy of its section below, from
// "begin" to "end", and a test keeps every copy identical to this file.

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
