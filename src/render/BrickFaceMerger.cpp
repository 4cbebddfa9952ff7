#include "render/BrickFaceMerger.h"

#include <algorithm>

namespace qvl::render {

using bricks::Brick;

namespace {

// Which neighbours may hide a face: bouncy faces are never hidden, undulating ones only by
// undulating neighbours and plain ones only by plain neighbours, as for translucent faces.
constexpr uint8_t plainCover = 1, unduloCover = 2;

uint8_t coverClass(uint8_t material) {
    if (material == bricks::materialBouncy || material == bricks::materialHologram)
        return 0;
    return material == bricks::materialUndulo ? unduloCover : plainCover;
}

uint8_t hiddenBy(uint8_t material) {
    if (material == bricks::materialBouncy)
        return 0;
    return material == bricks::materialUndulo ? unduloCover : plainCover;
}

uint64_t lookOf(Brick const& brick) {
    return static_cast<uint64_t>(brick.color.r) | static_cast<uint64_t>(brick.color.g) << 8 |
           static_cast<uint64_t>(brick.color.b) << 16 | static_cast<uint64_t>(brick.color.a) << 24 |
           static_cast<uint64_t>(brick.material) << 32;
}

// A side face's texture starts at its bottom edge: side faces join only with faces of the same
// height range, and keep that range whole (a cut from below would move the texture).
uint64_t spanOf(int direction, int32_t v0, int32_t v1) {
    return direction < 2 ? 0 : static_cast<uint64_t>(static_cast<uint32_t>(v0)) << 32 | static_cast<uint32_t>(v1);
}

uint8_t materialOf(uint64_t look) { return static_cast<uint8_t>(look >> 32); }

// Sorts by direction, then plane, then faces before covers.
uint64_t keyOf(int direction, int32_t plane, bool cover) {
    return static_cast<uint64_t>(direction) << 33 |
           (static_cast<uint64_t>(static_cast<uint32_t>(plane) ^ 0x80000000u)) << 1 | (cover ? 1u : 0u);
}

int directionOf(uint64_t key) { return static_cast<int>(key >> 33); }
int32_t planeOf(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key >> 1) ^ 0x80000000u); }
uint64_t groupOf(uint64_t key) { return key >> 1; }
bool isCover(uint64_t key) { return (key & 1) != 0; }

size_t indexOf(std::vector<int32_t> const& sorted, int32_t value) {
    return static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

} // namespace

int32_t BrickFaceMerger::facePlane(Face const& face) {
    // The face's thin box lies below its plane for a face toward +, above it for one toward -.
    int axis = face.direction < 2 ? 1 : (face.direction < 4 ? 0 : 2);
    return face.position[axis] + ((face.direction & 1) ? 0 : 1);
}

bool BrickFaceMerger::mergeable(Brick const& brick) {
    return brick.type == 0 && brick.print == 0 && brick.color.a == 255;
}

void BrickFaceMerger::addBrick(Brick const& brick) {
    int32_t x = brick.x, y = brick.y, z = brick.z;
    int32_t x2 = x + brick.xExtent(), y2 = y + brick.height, z2 = z + brick.zExtent();
    // Per direction: the plane and the face's rectangle in that plane's (u, v) axes; tops and
    // bottoms span (x, z), x faces (z, y) and z faces (x, y).
    struct Plane {
        int32_t plane, u0, u1, v0, v1;
    };
    Plane const planes[6] = {{y2, x, x2, z, z2}, {y, x, x2, z, z2},  {x2, z, z2, y, y2},
                             {x, z, z2, y, y2},  {z2, x, x2, y, y2}, {z, x, x2, y, y2}};
    bool faces = mergeable(brick);
    uint8_t covers = coverClass(brick.material);
    for (int d = 0; d < 6; d++) {
        Plane const& p = planes[d];
        if (faces)
            records.push_back({keyOf(d, p.plane, false), lookOf(brick), spanOf(d, p.v0, p.v1), p.u0, p.u1, p.v0, p.v1});
        // This face hides the opposite-facing faces that lie flat against it.
        if (covers != 0)
            records.push_back({keyOf(d ^ 1, p.plane, true), covers, 0, p.u0, p.u1, p.v0, p.v1});
    }
}

void BrickFaceMerger::merge(std::vector<Brick*> const& bricks) {
    faces.clear();
    whole.clear();
    records.clear();
    for (Brick const* brick : bricks) {
        if (brick->type != 0 || brick->color.a != 255)
            continue;
        addBrick(*brick);
        if (!mergeable(*brick))
            whole.push_back(brick);
    }
    std::sort(records.begin(), records.end(), [](Record const& a, Record const& b) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.look != b.look ? a.look < b.look : a.span < b.span;
    });
    for (size_t begin = 0; begin < records.size();) {
        uint64_t group = groupOf(records[begin].key);
        size_t split = begin;
        while (split < records.size() && records[split].key == records[begin].key && !isCover(records[split].key))
            split++;
        size_t end = split;
        while (end < records.size() && groupOf(records[end].key) == group)
            end++;
        if (split > begin)
            mergePlane(begin, split, end);
        begin = end;
    }
    directionFirst.fill(static_cast<int32_t>(faces.size()));
    for (size_t i = faces.size(); i-- > 0;)
        directionFirst[static_cast<size_t>(faces[i].direction)] = static_cast<int32_t>(i);
    for (int d = 5; d >= 0; d--)
        directionFirst[static_cast<size_t>(d)] =
            std::min(directionFirst[static_cast<size_t>(d)], directionFirst[static_cast<size_t>(d + 1)]);
}

void BrickFaceMerger::emit(int direction, int32_t plane, uint64_t look, int32_t u0, int32_t u1, int32_t v0,
                           int32_t v1) {
    // A face toward + lies on the far side of its unit box, one toward - on the near side.
    int32_t below = (direction & 1) ? plane : plane - 1;
    Face face;
    face.direction = direction;
    if (direction < 2) {
        face.position = {u0, below, v0};
        face.size = {u1 - u0, 1, v1 - v0};
    } else if (direction < 4) {
        face.position = {below, v0, u0};
        face.size = {1, v1 - v0, u1 - u0};
    } else {
        face.position = {u0, v0, below};
        face.size = {u1 - u0, v1 - v0, 1};
    }
    face.color = {static_cast<uint8_t>(look), static_cast<uint8_t>(look >> 8), static_cast<uint8_t>(look >> 16),
                  static_cast<uint8_t>(look >> 24)};
    face.material = materialOf(look);
    faces.push_back(face);
}

void BrickFaceMerger::mergePlane(size_t begin, size_t split, size_t end) {
    int direction = directionOf(records[begin].key);
    int32_t plane = planeOf(records[begin].key);
    int32_t umin = records[begin].u0, umax = records[begin].u1, vmin = records[begin].v0, vmax = records[begin].v1;
    us.clear();
    vs.clear();
    for (size_t r = begin; r < split; r++) {
        Record const& f = records[r];
        umin = std::min(umin, f.u0);
        umax = std::max(umax, f.u1);
        vmin = std::min(vmin, f.v0);
        vmax = std::max(vmax, f.v1);
        us.insert(us.end(), {f.u0, f.u1});
        vs.insert(vs.end(), {f.v0, f.v1});
    }
    // Covers matter only where there are faces: they are clipped to the faces' bounds.
    auto clipped = [&](Record const& c, int32_t& u0, int32_t& u1, int32_t& v0, int32_t& v1) {
        u0 = std::max(c.u0, umin);
        u1 = std::min(c.u1, umax);
        v0 = std::max(c.v0, vmin);
        v1 = std::min(c.v1, vmax);
        return u0 < u1 && v0 < v1;
    };
    for (size_t r = split; r < end; r++) {
        int32_t u0, u1, v0, v1;
        if (clipped(records[r], u0, u1, v0, v1)) {
            us.insert(us.end(), {u0, u1});
            vs.insert(vs.end(), {v0, v1});
        }
    }
    std::sort(us.begin(), us.end());
    us.erase(std::unique(us.begin(), us.end()), us.end());
    std::sort(vs.begin(), vs.end());
    vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
    size_t nu = us.size() - 1, nv = vs.size() - 1;
    // A plane whose grid would be far larger than its faces (long thin faces crossing each
    // other) keeps its faces as they are: the merge stays near-linear in the faces.
    if (nu * nv > 8 * (end - begin) + 64) {
        for (size_t r = begin; r < split; r++) {
            Record const& f = records[r];
            emit(direction, plane, f.look, f.u0, f.u1, f.v0, f.v1);
        }
        return;
    }

    looks.clear();
    cells.assign(nu * nv, Cell{-1, 0, 0});
    for (size_t r = split; r < end; r++) {
        int32_t u0, u1, v0, v1;
        if (!clipped(records[r], u0, u1, v0, v1))
            continue;
        uint8_t bit = static_cast<uint8_t>(records[r].look);
        size_t i0 = indexOf(us, u0), i1 = indexOf(us, u1);
        for (size_t j = indexOf(vs, v0), j1 = indexOf(vs, v1); j < j1; j++)
            for (size_t i = i0; i < i1; i++)
                cells[j * nu + i].cover |= bit;
    }
    bool side = direction >= 2;
    for (size_t r = begin; r < split; r++) {
        Record const& f = records[r];
        size_t i0 = indexOf(us, f.u0), i1 = indexOf(us, f.u1), j0 = indexOf(vs, f.v0), j1 = indexOf(vs, f.v1);
        uint8_t hiders = hiddenBy(materialOf(f.look));
        if (side) {
            // Kept whole, so drawn unless hidden everywhere.
            bool shown = false;
            for (size_t j = j0; j < j1 && !shown; j++)
                for (size_t i = i0; i < i1 && !shown; i++)
                    shown = (cells[j * nu + i].cover & hiders) == 0;
            if (!shown)
                continue;
        }
        if (looks.empty() || looks.back() != std::pair(f.look, f.span))
            looks.emplace_back(f.look, f.span); // records of one look are adjacent
        int32_t look = static_cast<int32_t>(looks.size() - 1);
        for (size_t j = j0; j < j1; j++)
            for (size_t i = i0; i < i1; i++)
                cells[j * nu + i].look = look;
    }

    // Greedy rectangles: a face's visible cells must be drawn once; a hidden cell may be drawn
    // by any look, which lets rectangles run on under the neighbours standing on them.
    for (size_t j = 0; j < nv; j++)
        for (size_t i = 0; i < nu; i++) {
            int32_t look = cells[j * nu + i].look;
            if (look < 0)
                continue;
            uint8_t hiders = side ? 0 : hiddenBy(materialOf(looks[static_cast<size_t>(look)].first));
            auto needed = [&](size_t cell) {
                Cell const& c = cells[cell];
                return c.look == look && !c.done && (c.cover & hiders) == 0;
            };
            auto fits = [&](size_t cell) {
                Cell const& c = cells[cell];
                return (c.look == look && !c.done) || (c.cover & hiders) != 0;
            };
            if (!needed(j * nu + i))
                continue;
            size_t i1 = i + 1;
            for (size_t k = i + 1; k < nu && fits(j * nu + k); k++)
                if (needed(j * nu + k))
                    i1 = k + 1;
            size_t j1 = j + 1;
            for (size_t row = j + 1; row < nv; row++) {
                bool fitting = true, need = false;
                for (size_t k = i; k < i1 && fitting; k++) {
                    fitting = fits(row * nu + k);
                    need = need || needed(row * nu + k);
                }
                if (!fitting)
                    break;
                if (need)
                    j1 = row + 1;
            }
            for (size_t row = j; row < j1; row++)
                for (size_t k = i; k < i1; k++)
                    if (cells[row * nu + k].look == look)
                        cells[row * nu + k].done = 1;
            emit(direction, plane, looks[static_cast<size_t>(look)].first, us[i], us[i1], vs[j], vs[j1]);
        }
}

} // namespace qvl::render
