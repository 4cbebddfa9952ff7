// Terrain heights, normals, extremes, brick rows, the ray cast and the physics tiles.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

#include "core/Logger.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "simulation/Terrain.h"
#include "simulation/WrappingHeightfield.h"

namespace qvl::simulation {

namespace {

// The tiles reach at least this far from the origin in every horizontal direction.
constexpr float tiledReach = 40960.0f;
// Caps the samples along one side of a tile before any growing. tileSizeFor packs small heightmaps
// up to this size and cuts larger ones down to it, except when no suitable divisor exists.
constexpr int largestTile = 2048;

// A whole number (as a double, any size) wrapped into 0..count-1; no float-to-int conversion
// of an unchecked value.
int64_t wrapCell(double cell, int count) {
    // fmod keeps the sign of its input, so cell -1 with a count of 256 gives -1 here and becomes
    // 255 below.
    double rest = std::fmod(cell, static_cast<double>(count));
    if (rest < 0)
        rest += count;
    // Written as a negated range test so that not-a-number also ends up as 0, as does a sum that
    // rounded up to count itself. The cast then never sees a value outside the range.
    if (!(rest >= 0 && rest < count))
        rest = 0;
    return static_cast<int64_t>(rest);
}

// Where a world point falls in the grid: its cell (wrapped) and the position inside it.
struct Cell {
    // i and j are already wrapped into the heightmap, so they say which samples to read, not where
    // in the world the point lies.
    int64_t i = 0;
    int64_t j = 0;
    float fx = 0;
    float fz = 0;
    // Each cell is cut along the diagonal from its (1, 0) corner to its (0, 1) corner. Points on
    // the diagonal count as the first triangle; both triangles share those two corners, so the
    // height is the same either way. The ray cast cuts its cells the same way.
    bool firstTriangle() const { return fx + fz <= 1; }
};

bool findCell(float x, float z, float spacing, int width, int depth, Cell& cell) {
    float u = x / spacing;
    float v = z / spacing;
    // Tested after the division because a finite coordinate divided by a tiny spacing can still
    // overflow to infinity. On false the cell is left as it was.
    if (!std::isfinite(u) || !std::isfinite(v))
        return false;
    float cellU = std::floor(u);
    float cellV = std::floor(v);
    cell.fx = u - cellU;
    cell.fz = v - cellV;
    cell.i = wrapCell(cellU, width);
    cell.j = wrapCell(cellV, depth);
    return true;
}

// How many whole numbers lie in lo..hi, at most `period` (the surface repeats after that).
int64_t wholeNumbersIn(double lo, double hi, int period) {
    // For 1.2..3.9 this is 3 - 2 + 1 = 2 (the numbers 2 and 3); for 1.2..1.8 it is 1 - 2 + 1 = 0.
    // The negated test below also turns not-a-number into 0.
    double count = std::floor(hi) - std::ceil(lo) + 1;
    if (!(count > 0))
        return 0;
    if (count > period)
        return period;
    return static_cast<int64_t>(count);
}

// A point in sample units along x and z, world units along y.
struct Point {
    // Doubles, so that the cell-sized differences in the ray cast keep their precision far from
    // the origin.
    double x, y, z;
};

Point minus(Point const& a, Point const& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point cross(Point const& a, Point const& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(Point const& a, Point const& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The parameter t at which origin + t·direction crosses the triangle, when it is in 0..1 and
// below `best`.
bool crossesTriangle(Point const& origin, Point const& direction, Point const& v0, Point const& v1, Point const& v2,
                     double best, double& t) {
    // The Möller–Trumbore test: b1 and b2 are the weights of v1 and v2 at the crossing point, and
    // the point is inside when neither is negative and their sum is at most 1.
    Point edge1 = minus(v1, v0);
    Point edge2 = minus(v2, v0);
    Point p = cross(direction, edge2);
    double determinant = dot(edge1, p);
    // The determinant is near zero when the ray runs parallel to the triangle. Only its size is
    // tested, not its sign, so a triangle is hit from above and from below alike.
    if (std::fabs(determinant) < 1e-12)
        return false;
    double inverse = 1.0 / determinant;
    Point offset = minus(origin, v0);
    double b1 = dot(offset, p) * inverse;
    // The small tolerance lets a ray that passes exactly through an edge shared by two triangles
    // hit at least one of them, instead of slipping between them through rounding.
    if (b1 < -1e-7 || b1 > 1.0000001)
        return false;
    Point q = cross(offset, edge1);
    double b2 = dot(direction, q) * inverse;
    if (b2 < -1e-7 || b1 + b2 > 1.0000001)
        return false;
    double hit = dot(edge2, q) * inverse;
    // Rejecting hits at or past best lets the caller run through triangles in any order and keep
    // the nearest. t is written only on success.
    if (hit < 0 || hit > 1 || hit >= best)
        return false;
    t = hit;
    return true;
}

} // namespace

// Picks a tile size that is a multiple or a divisor of the heightmap size, so that few distinct
// tile shapes are needed. 300 samples give 6 * 300 = 1800. samples must be above 0, since it is
// used as a divisor.
int Terrain::tileSizeFor(int samples) {
    if (samples <= largestTile)
        return (largestTile / samples) * samples;
    int first = (samples + largestTile - 1) / largestTile;
    // Looks for the smallest divisor that cuts the heightmap evenly into tiles of at most
    // largestTile but more than 255 samples: 4096 gives 2048, 2049 gives 683. A size without one,
    // such as a prime, becomes a single tile of the full size, which is then larger than
    // largestTile.
    for (int divisor = first; samples / divisor > 255; divisor++)
        if (samples % divisor == 0)
            return samples / divisor;
    return samples;
}

int Terrain::tilesFor(int tileSize, float spacing) {
    // Rounding up one side and doubling keeps the count even, so the origin lies on a tile border;
    // raycast and makeBodies rely on this when they halve it. 2048 samples at spacing 2 cover 4096
    // units, so 10 tiles per side and 20 in all.
    return 2 * static_cast<int>(std::ceil(tiledReach / (static_cast<float>(tileSize) * spacing)));
}

bool Terrain::tilesMustGrow(int across, int down, float sampleSpacing) {
    // Must use the same helpers as makeBodies, so that this answer agrees with what its growing
    // loops will do.
    return tilesFor(tileSizeFor(across), sampleSpacing) > mostTilesPerAxis ||
           tilesFor(tileSizeFor(down), sampleSpacing) > mostTilesPerAxis;
}

float Terrain::sampleHeight(int64_t x, int64_t z) const {
    // The remainder keeps the sign of x, hence the correction: -1 in a width of 256 reads column
    // 255, and 256 reads column 0. Callers can therefore ask for i + 1 at the last column. width
    // and depth must not be 0.
    int64_t column = x % width;
    if (column < 0)
        column += width;
    int64_t row = z % depth;
    if (row < 0)
        row += depth;
    return heights[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)];
}

float Terrain::heightAt(float x, float z) const {
    if (heights.empty())
        return 0;
    Cell cell;
    if (!findCell(x, z, spacing, width, depth, cell))
        return NAN;
    float h00 = sampleHeight(cell.i, cell.j);
    float h10 = sampleHeight(cell.i + 1, cell.j);
    float h01 = sampleHeight(cell.i, cell.j + 1);
    float h11 = sampleHeight(cell.i + 1, cell.j + 1);
    // Interpolates on the plane of the triangle, starting from the corner opposite the diagonal.
    // With h00 = 0, h10 = 4, h01 = 2 and h11 = 10, the point (0.5, 0.25) gives 0 + 2 + 0.5 = 2.5,
    // and (0.75, 0.5) gives 10 - 2 - 3 = 5.
    if (cell.firstTriangle())
        return h00 + cell.fx * (h10 - h00) + cell.fz * (h01 - h00);
    return h11 + (1 - cell.fx) * (h01 - h11) + (1 - cell.fz) * (h10 - h11);
}

glm::vec3 Terrain::normalAt(float x, float z) const {
    Cell cell;
    if (heights.empty() || !findCell(x, z, spacing, width, depth, cell))
        return glm::vec3(0, 1, 0);
    float h00 = sampleHeight(cell.i, cell.j);
    float h10 = sampleHeight(cell.i + 1, cell.j);
    float h01 = sampleHeight(cell.i, cell.j + 1);
    float h11 = sampleHeight(cell.i + 1, cell.j + 1);
    // The slope is constant over a triangle, so the two edges along the axes give it: those
    // meeting at h00 for the first triangle, those meeting at h11 for the second.
    float dx = cell.firstTriangle() ? h10 - h00 : h11 - h01;
    float dz = cell.firstTriangle() ? h01 - h00 : h11 - h10;
    // A rise of 2 over a spacing of 2 along x gives (-1, 1, 0) before scaling to unit length. The
    // normal leans away from the rising side, and its y is always positive.
    glm::vec3 normal(-dx / spacing, 1, -dz / spacing);
    return normal / std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
}

float Terrain::extremeIn(float x0, float z0, float x1, float z1, bool wantHighest) const {
    if (heights.empty())
        return 0;
    // A rectangle without finite bounds gets the extreme of the whole terrain, which no part of
    // the ground can exceed.
    if (!std::isfinite(x0) || !std::isfinite(z0) || !std::isfinite(x1) || !std::isfinite(z1))
        return wantHighest ? highest : lowest;
    if (x1 < x0)
        std::swap(x0, x1);
    if (z1 < z0)
        std::swap(z0, z1);

    // The surface is made of flat triangles, so its extreme over a rectangle lies at a corner, at
    // a sample inside, or where an edge crosses a grid line or cell diagonal. The steps below take
    // in each of these; leaving one out would miss peaks or dips.
    float extreme = heightAt(x0, z0);
    auto takeIn = [&](float height) {
        if (wantHighest ? height > extreme : height < extreme)
            extreme = height;
    };
    takeIn(heightAt(x1, z0));
    takeIn(heightAt(x0, z1));
    takeIn(heightAt(x1, z1));

    double X0 = x0 / spacing, X1 = x1 / spacing, Z0 = z0 / spacing, Z1 = z1 / spacing;
    // The surface repeats every width × depth samples: a rectangle that spans that much holds
    // every sample, and no loop below needs more than one period.
    if (X1 - X0 >= width && Z1 - Z0 >= depth)
        return wantHighest ? highest : lowest;

    // Samples inside the rectangle, borders included: X from 1.5 to 4.2 visits columns 2, 3 and 4.
    // Indices are wrapped only when reading, so a rectangle across the heightmap's edge or at
    // negative coordinates works too.
    double firstColumn = std::ceil(X0), firstRow = std::ceil(Z0);
    int64_t columns = wholeNumbersIn(X0, X1, width);
    int64_t rows = wholeNumbersIn(Z0, Z1, depth);
    for (int64_t a = 0; a < columns; a++)
        for (int64_t b = 0; b < rows; b++)
            takeIn(heights[static_cast<size_t>(wrapCell(firstRow + b, depth)) * width +
                           static_cast<size_t>(wrapCell(firstColumn + a, width))]);

    // Where the edges along x cross grid lines and cell diagonals.
    for (double edgeZ : {Z0, Z1}) {
        float worldZ = static_cast<float>(edgeZ * spacing);
        for (int64_t a = 0; a < columns; a++)
            takeIn(heightAt(static_cast<float>((firstColumn + a) * spacing), worldZ));
        // On a cell diagonal the sum of both coordinates is a whole number. For X from 1.25 to 2.5
        // on an edge at Z 0.5, the sums run from 1.75 to 3, so diagonals 2 and 3 are crossed at X
        // 1.5 and 2.5.
        double firstDiagonal = std::ceil(X0 + edgeZ);
        int64_t diagonals = wholeNumbersIn(X0 + edgeZ, X1 + edgeZ, width);
        for (int64_t k = 0; k < diagonals; k++)
            takeIn(heightAt(static_cast<float>((firstDiagonal + k - edgeZ) * spacing), worldZ));
    }
    // Where the edges along z cross them.
    for (double edgeX : {X0, X1}) {
        float worldX = static_cast<float>(edgeX * spacing);
        for (int64_t b = 0; b < rows; b++)
            takeIn(heightAt(worldX, static_cast<float>((firstRow + b) * spacing)));
        double firstDiagonal = std::ceil(Z0 + edgeX);
        int64_t diagonals = wholeNumbersIn(Z0 + edgeX, Z1 + edgeX, depth);
        for (int64_t k = 0; k < diagonals; k++)
            takeIn(heightAt(worldX, static_cast<float>((firstDiagonal + k - edgeX) * spacing)));
    }
    return extreme;
}

// x, z and the sizes are used directly as world units, while the result counts rows of 0.4 units.
// Ground at 1.0 gives 2.5, so row 3; ground at 0.8002 gives 2.0005, which the tolerance still
// counts as row 2.
int Terrain::lowestBrickY(int x, int z, int sizeX, int sizeZ) const {
    float fromX = static_cast<float>(x), fromZ = static_cast<float>(z);
    float lowestGround =
        extremeIn(fromX, fromZ, fromX + static_cast<float>(sizeX), fromZ + static_cast<float>(sizeZ), false);
    // A height within a thousandth of a plate above a whole row counts as that row.
    float row = std::ceil(lowestGround / 0.4f - 0.001f);
    // Converting a float outside the range of int is undefined, so both ends are clamped first.
    // The negated comparison also sends not-a-number to INT_MIN.
    if (!(row > static_cast<float>(INT_MIN)))
        return INT_MIN;
    if (!(row < static_cast<float>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(row);
}

btRigidBody* Terrain::raycast(btVector3 const& from, btVector3 const& to, float& fraction, btVector3& normal) const {
    // The result is one of the tile bodies, so every ray misses until makeBodies has run.
    if (bodies.empty() || tileWidth <= 0 || tileDepth <= 0)
        return nullptr;
    // A ray with an end nowhere answers a miss at once rather than walking forever.
    for (int axis = 0; axis < 3; axis++)
        if (!std::isfinite(from[axis]) || !std::isfinite(to[axis]))
            return nullptr;

    // The walk runs in sample units, where each cell is 1 by 1. Scaling the axes does not change
    // the parameter along the segment, so the fraction found here also holds for the world
    // segment.
    float fromU = from.x() / spacing, fromV = from.z() / spacing;
    float toU = to.x() / spacing, toV = to.z() / spacing;
    Point origin{fromU, from.y(), fromV};
    Point direction{static_cast<double>(toU) - fromU, static_cast<double>(to.y()) - from.y(),
                    static_cast<double>(toV) - fromV};
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z))
        return nullptr;

    // Clip to the height band of the terrain.
    double bottom = static_cast<double>(lowest) - 0.001, top = static_cast<double>(highest) + 0.001;
    // tEnter..tExit is the part of the segment still worth walking; each clip below can only
    // shrink it.
    double tEnter = 0, tExit = 1;
    if (std::fabs(direction.y) < 1e-12) {
        if (origin.y < bottom || origin.y > top)
            return nullptr;
    } else {
        // With a band of about 0 to 40, a segment falling from height 100 to 0 gets 0.6 and 1, so
        // the walk skips the first 60 percent. The min and max make this work for rising segments
        // too.
        double ta = (top - origin.y) / direction.y, tb = (bottom - origin.y) / direction.y;
        tEnter = std::max(0.0, std::min(ta, tb));
        tExit = std::min(1.0, std::max(ta, tb));
        if (tEnter > tExit)
            return nullptr;
    }
    // Clip to the tiled area as well: the terrain is not hit beyond it, and the walk below then
    // visits a bounded number of cells however long the segment is.
    auto clipToSlab = [&](double start, double change, double limit) {
        // A segment that does not move along this axis would divide by almost zero; it is either
        // between the limits for its whole length or never.
        if (std::fabs(change) < 1e-12)
            return start >= -limit && start <= limit;
        double ta = (-limit - start) / change, tb = (limit - start) / change;
        tEnter = std::max(tEnter, std::min(ta, tb));
        tExit = std::min(tExit, std::max(ta, tb));
        return tEnter <= tExit;
    };
    // Half the tiles lie on each side of the origin, so this is the reach in samples: 20 tiles of
    // 2048 give 20480, which is 40960 units at spacing 2.
    double reachX = static_cast<double>(tilesAcross / 2) * tileWidth;
    double reachZ = static_cast<double>(tilesDown / 2) * tileDepth;
    if (!clipToSlab(origin.x, direction.x, reachX) || !clipToSlab(origin.z, direction.z, reachZ))
        return nullptr;

    // Inside the tiled area by the clipping; the clamp only keeps rounding of far-away ends
    // from carrying the cell indices out of range.
    double entryX = std::clamp(origin.x + direction.x * tEnter, -reachX - 1, reachX + 1);
    double entryZ = std::clamp(origin.z + direction.z * tEnter, -reachZ - 1, reachZ + 1);
    int64_t cellX = static_cast<int64_t>(std::floor(entryX));
    int64_t cellZ = static_cast<int64_t>(std::floor(entryZ));
    // Any value above 1 means no hit yet, since crossesTriangle only accepts 0..1.
    double best = 2;
    Point bestNormal{0, 1, 0};

    // The corners keep the unwrapped indices, so the triangles stand where the ray really passes,
    // while sampleHeight wraps them to read the heights. Both triangles are tested because a ray
    // can cross both, and best keeps the nearer hit.
    auto testCell = [&](int64_t i, int64_t j) {
        double h00 = sampleHeight(i, j), h10 = sampleHeight(i + 1, j);
        double h01 = sampleHeight(i, j + 1), h11 = sampleHeight(i + 1, j + 1);
        double x = static_cast<double>(i), z = static_cast<double>(j);
        double t = 0;
        if (crossesTriangle(origin, direction, {x, h00, z}, {x + 1, h10, z}, {x, h01, z + 1}, best, t)) {
            best = t;
            // The same slopes as in normalAt, left unscaled until the final hit is known.
            bestNormal = {-(h10 - h00) / spacing, 1, -(h01 - h00) / spacing};
        }
        if (crossesTriangle(origin, direction, {x + 1, h11, z + 1}, {x + 1, h10, z}, {x, h01, z + 1}, best, t)) {
            best = t;
            bestNormal = {-(h11 - h01) / spacing, 1, -(h11 - h10) / spacing};
        }
    };

    double span = tExit - tEnter;
    // A practically vertical segment has no useful direction to walk in. Its cell and the eight
    // around it are tested, so that rounding at a cell border cannot lose the hit.
    if (std::fabs(direction.x) * span < 1e-6 && std::fabs(direction.z) * span < 1e-6) {
        for (int64_t i = cellX - 1; i <= cellX + 1; i++)
            for (int64_t j = cellZ - 1; j <= cellZ + 1; j++)
                testCell(i, j);
    } else {
        constexpr double never = 1e30;
        // The change of the parameter that crosses one whole cell along the axis. An axis without
        // movement gets a value far beyond tExit, so its grid lines are never reached.
        double stepX = direction.x == 0 ? never : 1.0 / std::fabs(direction.x);
        double stepZ = direction.z == 0 ? never : 1.0 / std::fabs(direction.z);
        double nextX = direction.x == 0  ? never
                       : direction.x > 0 ? tEnter + (static_cast<double>(cellX) + 1 - entryX) * stepX
                                         : tEnter + (entryX - static_cast<double>(cellX)) * stepX;
        double nextZ = direction.z == 0  ? never
                       : direction.z > 0 ? tEnter + (static_cast<double>(cellZ) + 1 - entryZ) * stepZ
                                         : tEnter + (entryZ - static_cast<double>(cellZ)) * stepZ;
        // The cells under the clipped segment plus a margin for rounding, and never more than
        // mostCellsPerRay: a ray grazing a finely spaced terrain would otherwise walk millions.
        double cellsUnder = (std::fabs(direction.x) + std::fabs(direction.z)) * span;
        // Moving 10 cells along x and 4 along z crosses about 14 grid lines, so the budget is 22
        // cells.
        int64_t budget = static_cast<int64_t>(std::min(cellsUnder + 8, static_cast<double>(mostCellsPerRay)));
        for (int64_t visited = 0; visited < budget; visited++) {
            testCell(cellX, cellZ);
            // Cells are visited in order along the segment, so the first cell with a hit holds the
            // nearest one and the walk can stop.
            if (best <= 1)
                break;
            // Steps over whichever grid line comes first. When that line lies past tExit, the
            // clipped segment ends in the cell just tested and the walk is over.
            if (nextZ <= nextX) {
                cellZ += direction.z > 0 ? 1 : -1;
                if (nextZ > tExit)
                    break;
                nextZ += stepZ;
            } else {
                cellX += direction.x > 0 ? 1 : -1;
                if (nextX > tExit)
                    break;
                nextX += stepX;
            }
        }
    }
    if (best > 1)
        return nullptr;

    double hitX = origin.x + direction.x * best, hitZ = origin.z + direction.z * best;
    if (!(std::fabs(hitX) <= reachX + 1) || !(std::fabs(hitZ) <= reachZ + 1))
        return nullptr;
    // floor, not a plain cast, keeps negative positions in the right tile: a hit at -1 with 20
    // tiles of 2048 gives -1 + 10 = 9, the tile makeBodies places from -2048 to 0.
    int64_t tileX = static_cast<int64_t>(std::floor(hitX / tileWidth)) + tilesAcross / 2;
    int64_t tileZ = static_cast<int64_t>(std::floor(hitZ / tileDepth)) + tilesDown / 2;
    if (tileX < 0 || tileX >= tilesAcross || tileZ < 0 || tileZ >= tilesDown)
        return nullptr;

    // Outputs are written only from here on, after the last possible miss, which keeps them
    // untouched otherwise.
    fraction = static_cast<float>(best);
    btVector3 unit(static_cast<float>(bestNormal.x), static_cast<float>(bestNormal.y),
                   static_cast<float>(bestNormal.z));
    unit /= unit.length();
    // The triangle normals point upward, so a ray that reaches the ground from below needs the
    // opposite one to face its start.
    if (unit.dot(to - from) > 0)
        unit = -unit;
    unit.setW(0);
    normal = unit;
    return bodies[static_cast<size_t>(tileX * tilesDown + tileZ)].get();
}

std::vector<std::unique_ptr<btRigidBody>> const& Terrain::makeBodies() {
    // Later calls return the same bodies. Before a successful load the sizes may still be 0, which
    // tileSizeFor cannot divide by.
    if (!bodies.empty() || !loaded)
        return bodies;

    tileWidth = tileSizeFor(width);
    tileDepth = tileSizeFor(depth);
    tilesAcross = tilesFor(tileWidth, spacing);
    tilesDown = tilesFor(tileDepth, spacing);
    // A tiny spacing would ask for millions of bodies: grow the tiles by whole heightmaps
    // (the surface repeats, so any multiple of the width reads the same) until they are few.
    int growX = 1, growZ = 1;
    // At spacing 0.125 a 2048-sample tile covers 256 units and 320 tiles would be needed. Growing
    // by 2 gives 160 and by 3 gives 108, which is within the limit. tileWidth itself is multiplied
    // only after the loop, so each try starts from the original size.
    while (tilesAcross > mostTilesPerAxis) {
        growX++;
        tilesAcross = tilesFor(tileWidth * growX, spacing);
    }
    while (tilesDown > mostTilesPerAxis) {
        growZ++;
        tilesDown = tilesFor(tileDepth * growZ, spacing);
    }
    tileWidth *= growX;
    tileDepth *= growZ;
    if (growX > 1 || growZ > 1)
        error("Terrain " + folderName + ": a spacing of " + std::to_string(spacing) + " would need more than " +
              std::to_string(mostTilesPerAxis) + " tiles across, tiles grown to " + std::to_string(tileWidth) + " x " +
              std::to_string(tileDepth) + " samples");

    // Bullet has one global contact-added hook, and calls it only for contacts where an object
    // carries the custom material flag set on each tile below.
    gContactAddedCallback = &PhysicsWorld::contactAdded;

    // Tiles that start at the same sample of the heightmap have identical ground and share one
    // shape. Tiles of whole heightmaps all start at (0, 0); a width of 4096 cut into tiles of 2048
    // starts at 0 or 2048.
    std::map<std::pair<int64_t, int64_t>, btCollisionShape*> shapeOfWindow;
    bodies.reserve(static_cast<size_t>(tilesAcross) * static_cast<size_t>(tilesDown));
    for (int a = 0; a < tilesAcross; a++) {
        for (int b = 0; b < tilesDown; b++) {
            int64_t firstX = static_cast<int64_t>(a - tilesAcross / 2) * tileWidth;
            int64_t firstZ = static_cast<int64_t>(b - tilesDown / 2) * tileDepth;
            // Adding width before the second remainder handles tiles left of the origin: -6144 in
            // a width of 4096 gives -2048, then 2048.
            int64_t windowX = ((firstX % width) + width) % width;
            int64_t windowZ = ((firstZ % depth) + depth) % depth;
            btCollisionShape*& shape = shapeOfWindow[{windowX, windowZ}];
            if (!shape) {
                // One sample more than the tile has cells, so neighbouring tiles share their
                // border samples and leave no gap.
                auto made = std::make_unique<WrappingHeightfield>(
                    *this, static_cast<int>(windowX), static_cast<int>(windowZ), tileWidth + 1, tileDepth + 1);
                made->setLocalScaling(btVector3(spacing, 1, spacing));
                shape = made.get();
                // shapes owns the shape, while the map and the bodies hold plain pointers to it,
                // so the shapes must outlive the bodies.
                shapes.push_back(std::move(made));
            }

            // A mass of 0 makes the body static in Bullet, so it needs neither inertia nor a
            // motion state.
            btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shape, btVector3(0, 0, 0));
            info.m_friction = 1.0f;
            auto body = std::make_unique<btRigidBody>(info);
            // With 2048 samples at spacing 2, the tile starting at sample -2048 has its centre at
            // (-2048 + 1024) * 2 = -2048 units.
            btTransform place;
            place.setIdentity();
            // Bullet centres the heightfield on its origin; this puts tile sample (0, 0) at
            // (firstX·s, h, firstZ·s).
            place.setOrigin(btVector3(static_cast<float>((firstX + tileWidth * 0.5) * spacing),
                                      lowest * 0.5f + highest * 0.5f,
                                      static_cast<float>((firstZ + tileDepth * 0.5) * spacing)));
            body->setWorldTransform(place);
            body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
            body->setUserIndex(bodyKindGround);
            // Pushed with b running fastest, which gives the a * tilesDown + b order raycast uses
            // to find a tile.
            bodies.push_back(std::move(body));
        }
    }
    return bodies;
}

namespace {
// The terrain behind a contact's object, or null when it is something else. The cheap shape type
// test comes first; the cast then rules out other shapes that report the same type.
Terrain const* terrainOf(btCollisionObjectWrapper const* wrapper) {
    if (!wrapper || !wrapper->getCollisionObject())
        return nullptr;
    btCollisionShape const* shape = wrapper->getCollisionObject()->getCollisionShape();
    if (!shape || shape->getShapeType() != TERRAIN_SHAPE_PROXYTYPE)
        return nullptr;
    auto const* field = dynamic_cast<WrappingHeightfield const*>(shape);
    return field ? field->terrain : nullptr;
}
} // namespace

bool Terrain::keepOutOfGround(btManifoldPoint& point, btCollisionObjectWrapper const* object0, int, int,
                              btCollisionObjectWrapper const* object1, int, int) {
    btVector3 ground;
    // Bullet's contact normal points from object 1 towards object 0. With the ground as object 1
    // the terrain normal fits as it is; with the ground as object 0 it is negated, so that it
    // pushes object 1 out.
    if (Terrain const* terrain = terrainOf(object1)) {
        glm::vec3 n = terrain->normalAt(point.getPositionWorldOnB().x(), point.getPositionWorldOnB().z());
        ground = btVector3(n.x, n.y, n.z);
    } else if (Terrain const* terrain = terrainOf(object0)) {
        glm::vec3 n = terrain->normalAt(point.getPositionWorldOnA().x(), point.getPositionWorldOnA().z());
        ground = -btVector3(n.x, n.y, n.z);
    } else {
        return false;
    }
    // Already pushing out of the ground, or along it.
    if (point.m_normalWorldOnB.dot(ground) >= 0)
        return false;
    // Only the direction and the depth change; the contact points stay where they were. The depth
    // has to be measured again along the new normal, as the old one belonged to the old direction.
    // A point 0.1 below flat ground gives -0.1, and negative means overlap.
    point.m_normalWorldOnB = ground;
    point.m_distance1 = (point.getPositionWorldOnA() - point.getPositionWorldOnB()).dot(ground);
    return true;
}

} // namespace qvl::simulation
