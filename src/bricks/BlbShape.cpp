/*
 * Loads a brick model text into a SpecialBrickType: an optional occupancy grid, a triangle mesh
 * grouped by face, and a Bullet collision shape. One forward-only reader passes through the grid,
 * the collision boxes and the faces in that order, and each stage puts back a line that belongs to
 * the next. The mesh is joined from the face groups before the collision shape is built, because
 * without boxes the shape is a hull around the mesh's vertices. Header helpers let the size and
 * kind lines be read without loading the whole file.
 */
#include "bricks/BlbShape.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btShapeHull.h>

#include "bricks/BlbReader.h"
#include "bricks/BrickTypes.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::bricks {

namespace {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 toVec(float const* v) { return {v[0], v[1], v[2]}; }
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// A zero vector comes back unchanged instead of being divided by zero.
Vec3 normalised(Vec3 v) {
    float length = std::sqrt(dot(v, v));
    return length > 0 ? v * (1.0f / length) : v;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The face group a quad's texture line selects; -1 for a texture name that selects none.
int faceGroupOf(std::string const& upperTexture) {
    if (upperTexture == "TEX:TOP")
        return faceTop;
    if (upperTexture == "TEX:BOTTOMLOOP" || upperTexture == "TEX:BOTTOMEDGE")
        return faceBottom;
    if (upperTexture == "TEX:SIDE")
        return faceSide;
    if (upperTexture == "TEX:RAMP")
        return faceRamp;
    // Matched by prefix, unlike the names above, so any ending after "TEX:PRINT" still selects the
    // print group.
    if (upperTexture.rfind("TEX:PRINT", 0) == 0)
        return facePrint;
    return -1;
}

// Already in the brick's axes, with full edge lengths; buildCollisionShape halves them for Bullet.
struct CollisionBox {
    float centre[3];
    float size[3];
};

// The occupancy grid of a "SPECIAL" file: length blocks (greatest length position first), each
// of height rows (top first), each row of width characters (greatest width position first).
void readOccupancy(BlbReader& reader, SpecialBrickType& type) {
    unsigned const width = type.width, height = type.height, length = type.length;
    // Every cell starts filled, so only '-' characters have to change anything.
    std::vector<bool> bits(static_cast<size_t>(width) * height * length, true);
    bool cleared = false;
    for (unsigned block = 0; block < length; block++) {
        unsigned l = length - 1 - block;
        for (unsigned row = 0; row < height; row++) {
            unsigned h = height - 1 - row;
            uint64_t saved = reader.position();
            std::string line = reader.take();
            // The first line that is not a grid row is put back for the next stage. Returning here
            // leaves type.occupancy untouched, so a grid that stops early is not used in part.
            if (line.size() != width || line.find_first_not_of("-Xudb") != std::string::npos) {
                reader.restore(saved);
                return;
            }
            for (unsigned k = 0; k < width; k++) {
                if (line[k] != '-')
                    continue;
                unsigned w = width - 1 - k;
                // Width varies fastest, then length, then height. With width 2, height 2 and
                // length 3, the first character of the first row has h = 1, l = 2 and w = 1,
                // giving (1 × 3 + 2) × 2 + 1 = 11, the last of 12 cells.
                bits[(static_cast<size_t>(h) * length + l) * width + w] = false;
                cleared = true;
            }
        }
    }
    // A grid without a single '-' is not stored, since it says no more than a solid block does.
    if (cleared)
        type.occupancy = std::move(bits);
}

// The optional collision box list. Returns the boxes (empty for none or for a failed list).
std::vector<CollisionBox> readCollisionBoxes(BlbReader& reader, std::string const& path) {
    std::vector<CollisionBox> boxes;
    while (!reader.atEnd()) {
        uint64_t saved = reader.position();
        std::string lower = lowercase(reader.take());
        if (lower.find("coverage") != std::string::npos || lower.find("quads") != std::string::npos) {
            // The heading belongs to a later section. Without putting it back, readFaces would
            // miss a "quads" line and lose that whole side.
            reader.restore(saved);
            return boxes;
        }
        if (!isBlbCountLine(lower))
            continue;
        unsigned long count = std::stoul(lower);
        for (unsigned long i = 0; i < count; i++) {
            CollisionBox box{};
            float centre[3], size[3];
            // Running out of lines is a failing box line: a truncated file must not turn into
            // thousands of zero-size boxes.
            bool ok = !reader.atEnd() && reader.takeFloats(3, centre);
            ok = ok && !reader.atEnd() && reader.takeFloats(3, size);
            if (!ok) {
                error("Invalid collision box in " + path);
                return {};
            }
            // The file's third axis is height, counted in units of 0.4, and its first axis is
            // mirrored. A centre of (1, 2, 5) becomes (-1, 2, 2).
            box.centre[0] = -centre[0];
            box.centre[1] = 0.4f * centre[2];
            box.centre[2] = centre[1];
            // Sizes take the same change of axes but lose their sign, as a box's extents must not
            // be negative.
            box.size[0] = std::fabs(size[0]);
            box.size[1] = std::fabs(0.4f * size[2]);
            box.size[2] = std::fabs(size[1]);
            boxes.push_back(box);
        }
        return boxes;
    }
    return boxes;
}

// Reads one quad after its texture line. False (nothing appended) when a marker or number line
// is wrong.
bool readQuad(BlbReader& reader, std::array<BlbVertex, 4>& corners, bool& translucent) {
    // Clearing the corners gives a quad without a "COLORS:" block the default colours of BlbVertex
    // rather than those of an earlier quad.
    corners = {};
    float values[4];
    if (reader.take() != "POSITION:")
        return false;
    for (BlbVertex& corner : corners) {
        if (!reader.takeFloats(3, values))
            return false;
        // The same change of axes as for the collision boxes, so mesh and boxes line up.
        corner.position[0] = -values[0];
        corner.position[1] = 0.4f * values[2];
        corner.position[2] = values[1];
    }
    if (reader.take() != "UV COORDS:")
        return false;
    for (BlbVertex& corner : corners) {
        if (!reader.takeFloats(2, values))
            return false;
        corner.uv[0] = values[0];
        corner.uv[1] = values[1];
    }
    // The colour block is optional, so this line may already be the "NORMALS:" marker; only after
    // colours is another one taken.
    std::string marker = reader.take();
    if (marker == "COLORS:") {
        for (BlbVertex& corner : corners) {
            if (!reader.takeFloats(4, values))
                return false;
            for (int i = 0; i < 4; i++)
                corner.color[i] = std::fmin(1.0f, std::fmax(0.0f, values[i]));
            // Alpha close to 0 or 1 does not count as translucent. The flag is only ever raised
            // here, so one such corner marks the whole type.
            if (corner.color[3] > 0.01f && corner.color[3] < 0.99f)
                translucent = true;
        }
        marker = reader.take();
    }
    if (marker != "NORMALS:")
        return false;
    for (BlbVertex& corner : corners) {
        if (!reader.takeFloats(3, values))
            return false;
        // Normals swap and mirror axes like positions, but without the 0.4 height factor. Their
        // length does not matter, as appendTriangle normalises them.
        corner.normal[0] = -values[0];
        corner.normal[1] = values[2];
        corner.normal[2] = values[1];
    }
    return true;
}

// The face sections. False when the load must fail (a section of too many quads).
bool readFaces(BlbReader& reader, SpecialBrickType& type, std::string const& path,
               std::array<std::vector<float>, faceGroupCount>& groups) {
    bool unknownReported = false;
    bool translucent = false;
    while (!reader.atEnd()) {
        // Everything up to a line containing "quads" is skipped, which is how coverage data is
        // passed over.
        if (lowercase(reader.take()).find("quads") == std::string::npos)
            continue;
        std::string countLine = reader.take();
        if (!isBlbCountLine(countLine))
            continue;
        unsigned long count = std::stoul(countLine);
        // Tested before any quad of the section is read. This is the one case that fails the whole
        // load from here; a malformed quad only ends the reading.
        if (count > maxBlbQuadsPerSection) {
            error("Too many quads on one side of " + path);
            return false;
        }
        for (unsigned long q = 0; q < count; q++) {
            if (reader.atEnd())
                break;
            std::string texture;
            // Stray lines before the texture line are passed over. At the end of the text the loop
            // stops on the empty line, and readQuad then fails on its first marker.
            while (true) {
                std::string line = reader.take();
                if (line.empty())
                    break;
                texture = line;
                if (line.rfind("TEX:", 0) == 0)
                    break;
            }
            int group = faceGroupOf(upper(texture));
            if (group < 0) {
                if (!unknownReported)
                    error("Unknown brick face texture " + texture + " in " + path + ", drawing it as a side");
                unknownReported = true;
                group = faceSide;
            }
            std::array<BlbVertex, 4> corners;
            if (!readQuad(reader, corners, translucent)) {
                error("Malformed quad in " + path + ", loaded what came before it");
                if (translucent)
                    type.hasTranslucentVertices = true;
                return true;
            }
            if (translucent)
                type.hasTranslucentVertices = true;
            // The quad is split along the diagonal from corner 0 to corner 2. Each triangle gets
            // its own copy of the corners because appendTriangle may swap two of them in place.
            std::array<BlbVertex, 3> first{corners[0], corners[1], corners[2]};
            std::array<BlbVertex, 3> second{corners[0], corners[2], corners[3]};
            appendTriangle(groups[group], first);
            appendTriangle(groups[group], second);
        }
    }
    return true;
}

// Picks the simplest shape that fits: a hull around the mesh when there are no boxes, a plain box
// for a single centred one, and a compound otherwise. Without boxes the mesh must hold at least
// one vertex, since the address of the first point is taken; loadSpecialBlbText makes sure of
// that.
void buildCollisionShape(SpecialBrickType& type, std::vector<CollisionBox> const& boxes) {
    type.collisionChildren.clear();
    if (boxes.empty()) {
        std::vector<btVector3> points;
        points.reserve(type.meshVertices.size() / floatsPerBrickVertex);
        for (size_t i = 0; i + floatsPerBrickVertex <= type.meshVertices.size(); i += floatsPerBrickVertex)
            points.emplace_back(type.meshVertices[i], type.meshVertices[i + 1], type.meshVertices[i + 2]);
        std::shared_ptr<btConvexHullShape> shape;
        // Shared corners are not merged, so each full quad adds six points: ten quads give 60 and
        // keep them all, while eleven give 66 and go through the reduction.
        if (points.size() <= 64) {
            // The stride is the size of btVector3, which is wider than its three coordinates.
            // Bullet copies the points, so the local vector may go away afterwards.
            shape = std::make_shared<btConvexHullShape>(&points[0].getX(), static_cast<int>(points.size()),
                                                        sizeof(btVector3));
        } else {
            btConvexHullShape full(&points[0].getX(), static_cast<int>(points.size()), sizeof(btVector3));
            btShapeHull reduced(&full);
            if (reduced.buildHull(full.getMargin()) && reduced.numVertices() > 0)
                shape = std::make_shared<btConvexHullShape>(&reduced.getVertexPointer()[0].getX(),
                                                            reduced.numVertices(), sizeof(btVector3));
            else // a flat or degenerate point set: keep the full hull rather than none
                shape = std::make_shared<btConvexHullShape>(&points[0].getX(), static_cast<int>(points.size()),
                                                            sizeof(btVector3));
        }
        // Set last, so that it applies to whichever hull was chosen above; the reduction itself
        // worked with the full hull's own margin.
        shape->setMargin(0.01f);
        type.collisionShape = std::move(shape);
        return;
    }

    CollisionBox const& only = boxes.front();
    // A plain box is centred on its own origin and cannot carry an offset, so only a box within
    // 0.001 of the centre on every axis can do without a compound.
    if (boxes.size() == 1 && std::fabs(only.centre[0]) <= 0.001f && std::fabs(only.centre[1]) <= 0.001f &&
        std::fabs(only.centre[2]) <= 0.001f) {
        type.collisionShape =
            std::make_shared<btBoxShape>(btVector3(only.size[0] * 0.5f, only.size[1] * 0.5f, only.size[2] * 0.5f));
        return;
    }

    std::vector<std::shared_ptr<btCollisionShape>> children;
    children.reserve(boxes.size());
    // The first argument turns off Bullet's bounding box tree over the children; the second only
    // reserves room for them.
    auto* compound = new btCompoundShape(false, static_cast<int>(boxes.size()));
    for (CollisionBox const& box : boxes) {
        auto child =
            std::make_shared<btBoxShape>(btVector3(box.size[0] * 0.5f, box.size[1] * 0.5f, box.size[2] * 0.5f));
        btTransform place;
        place.setIdentity();
        // The box's offset lives in the child's transform, as the child shape itself is centred.
        place.setOrigin(btVector3(box.centre[0], box.centre[1], box.centre[2]));
        compound->addChildShape(place, child.get());
        children.push_back(child);
    }
    type.collisionChildren = children;
    // The compound holds raw pointers to its children: its deleter keeps them alive until the
    // compound itself is gone, however long a body holds the compound after the type died.
    type.collisionShape = std::shared_ptr<btCollisionShape>(compound, [children](btCollisionShape* shape) mutable {
        // The compound goes first because it still points at the children; only then is this
        // deleter's share in them released.
        delete shape;
        children.clear();
    });
}

} // namespace

// Appends three complete vertices or, for a triangle without usable area, nothing at all. It may
// swap the last two corners in the caller's array.
void appendTriangle(std::vector<float>& vertices, std::array<BlbVertex, 3>& corners) {
    Vec3 p0 = toVec(corners[0].position), p1 = toVec(corners[1].position), p2 = toVec(corners[2].position);
    Vec3 e1 = p1 - p0, e2 = p2 - p0;
    Vec3 n = cross(e1, e2);
    // This length is twice the triangle's area. The test below is written as a negated comparison
    // so that NaN, which fails every comparison, is rejected too.
    float nLength = std::sqrt(dot(n, n));
    // Not finite only for coordinates near the float range; such a triangle is as unusable as
    // a degenerate one.
    if (!(nLength >= 1e-6f) || !std::isfinite(nLength))
        return;
    n = n * (1.0f / nLength);

    Vec3 s = toVec(corners[0].normal) + toVec(corners[1].normal) + toVec(corners[2].normal);
    // The file's normals decide which way the triangle faces. Corners (0,0,0), (1,0,0), (0,1,0)
    // give n = (0,0,1); with file normals of (0,0,-1) the sum is (0,0,-3), the dot product is -3,
    // and the winding is reversed. A sum near zero gives no direction, so the winding then stays.
    if (dot(s, s) > 1e-6f && dot(s, n) < 0) {
        std::swap(corners[1], corners[2]);
        n = n * -1.0f;
        // The edges must follow the corners, because the texture differences below are taken from
        // the swapped order.
        std::swap(e1, e2);
    }

    float du1 = corners[1].uv[0] - corners[0].uv[0], dv1 = corners[1].uv[1] - corners[0].uv[1];
    float du2 = corners[2].uv[0] - corners[0].uv[0], dv2 = corners[2].uv[1] - corners[0].uv[1];
    // Twice the signed area of the triangle in texture space. Near zero, the texture coordinates
    // give no direction and the division below would blow up.
    float d = du1 * dv2 - du2 * dv1;
    Vec3 t, b;
    bool useAxis = !(std::fabs(d) > 1e-8f);
    if (!useAxis) {
        // Solves e1 = t × du1 + b × dv1 and e2 = t × du2 + b × dv2. With texture corners (0,0),
        // (1,0), (0,1), d is 1, so t is e1 and b is e2.
        t = (e1 * dv2 - e2 * dv1) * (1.0f / d);
        b = (e2 * du1 - e1 * du2) * (1.0f / d);
        // The squared lengths are tested as well as the components: finite components can still
        // square to infinity, and normalised would then shrink the vector to zero.
        useAxis = !(dot(t, t) >= 1e-12f) || !(dot(b, b) >= 1e-12f) || !finite(t) || !finite(b) ||
                  !std::isfinite(dot(t, t)) || !std::isfinite(dot(b, b));
    }
    if (useAxis) {
        // The helper axis must not be nearly parallel to n, or the cross product would vanish. For
        // n = (0,1,0) the x axis is used, giving t = (0,0,1) and b = (1,0,0).
        Vec3 axis = std::fabs(n.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
        t = cross(axis, n);
        b = cross(n, t);
    }
    t = normalised(t);
    b = normalised(b);

    for (BlbVertex const& corner : corners) {
        Vec3 normal = toVec(corner.normal);
        float squared = dot(normal, normal);
        // A missing or unusable corner normal falls back to the face normal, so that corner is
        // shaded flat.
        normal = squared > 1e-6f && std::isfinite(squared) ? normalised(normal) : n;
        // The order is the vertex layout: position, normal, t, b, texture coordinates, colour.
        // Position has to stay first, as buildCollisionShape reads its points from there.
        float const values[floatsPerBrickVertex] = {corner.position[0],
                                                    corner.position[1],
                                                    corner.position[2],
                                                    normal.x,
                                                    normal.y,
                                                    normal.z,
                                                    t.x,
                                                    t.y,
                                                    t.z,
                                                    b.x,
                                                    b.y,
                                                    b.z,
                                                    corner.uv[0],
                                                    corner.uv[1],
                                                    corner.color[0],
                                                    corner.color[1],
                                                    corner.color[2],
                                                    corner.color[3]};
        vertices.insert(vertices.end(), values, values + floatsPerBrickVertex);
    }
}

bool readWholeFile(std::string const& path, std::string& out, size_t maxBytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    out.clear();
    char buffer[65536];
    while (file) {
        file.read(buffer, sizeof(buffer));
        // The last read usually comes up short and puts the stream in a failed state, yet its
        // bytes count and are appended before the loop ends.
        std::streamsize got = file.gcount();
        if (got <= 0)
            break;
        // Tested before appending, so `out` never grows beyond maxBytes. On this failure it still
        // holds the pieces read so far.
        if (out.size() + static_cast<size_t>(got) > maxBytes)
            return false;
        out.append(buffer, static_cast<size_t>(got));
    }
    // Reaching the end sets only the end and fail flags; the bad flag means that reading itself
    // broke.
    return !file.bad();
}

// Reads no more than maxBlbHeaderBytes however large the file is. Both strings come back empty
// when it cannot be opened.
void readBlbHeader(std::string const& path, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return;
    std::string head(maxBlbHeaderBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to the bytes really read, or the zero padding of a short file would end up in the lines.
    head.resize(static_cast<size_t>(std::max<std::streamsize>(0, file.gcount())));
    splitBlbHeader(head, first, second);
}

// Only the second line is cleaned: "4 2 3\r\nSPECIAL\r\n" gives "4 2 3\r" and "SPECIAL". The
// leftover carriage return does no harm in readBlbSizeLine, which ignores what follows the third
// number.
void splitBlbHeader(std::string_view head, std::string& first, std::string& second) {
    size_t firstEnd = head.find('\n');
    first = std::string(head.substr(0, firstEnd));
    second.clear();
    if (firstEnd != std::string_view::npos) {
        size_t secondEnd = head.find('\n', firstEnd + 1);
        second = std::string(head.substr(firstEnd + 1, secondEnd == std::string_view::npos ? std::string_view::npos
                                                                                           : secondEnd - firstEnd - 1));
    }
    if (!second.empty() && second.back() == '\r')
        second.pop_back();
    second = trim(second);
}

namespace {

// Reads one integer the way "%d" does: white space, an optional sign, at least one digit.
// Values too large for an int saturate (they are out of the valid range either way).
bool scanInt(std::string const& text, size_t& cursor, long& value) {
    while (cursor < text.size() && isWhitespaceByte(text[cursor]))
        cursor++;
    bool negative = false;
    if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-'))
        negative = text[cursor++] == '-';
    size_t digits = cursor;
    value = 0;
    while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') {
        value = std::min<long>(value * 10 + (text[cursor] - '0'), 1L << 40);
        cursor++;
    }
    // A sign without a digit is not a number. The cursor has moved past it by then, so a caller
    // should stop at the first failure.
    if (cursor == digits)
        return false;
    if (negative)
        value = -value;
    return true;
}

} // namespace

// Needs three whole numbers from 1 to 255. A failure can leave earlier entries written: "4 2 x"
// sets the first two and returns false.
bool readBlbSizeLine(std::string const& line, int sizes[3]) {
    size_t cursor = 0;
    for (int i = 0; i < 3; i++) {
        long value;
        if (!scanInt(line, cursor, value) || value < 1 || value > 255)
            return false;
        sizes[i] = static_cast<int>(value);
    }
    return true;
}

bool loadSpecialBlb(SpecialBrickType& type, std::string const& path) {
    std::string text;
    if (!readWholeFile(path, text, maxBlbFileBytes)) {
        error("Could not open " + path);
        return false;
    }
    return loadSpecialBlbText(type, text, path);
}

// The type's width, height and length must be set beforehand, because readOccupancy takes the
// grid's dimensions from them and not from the size line. The path serves only for messages.
bool loadSpecialBlbText(SpecialBrickType& type, std::string_view text, std::string const& path) {
    BlbReader reader(text);
    reader.take(); // the size line; the catalogue already read it
    if (lowercase(reader.take()) == "special")
        readOccupancy(reader, type);

    // A failed box list comes back empty and does not stop the load; the brick then gets a hull
    // around its mesh.
    std::vector<CollisionBox> boxes = readCollisionBoxes(reader, path);

    std::array<std::vector<float>, faceGroupCount> groups;
    if (!readFaces(reader, type, path, groups))
        return false;

    type.meshVertices.clear();
    size_t total = 0;
    for (auto const& group : groups)
        total += group.size();
    type.meshVertices.reserve(total);
    bool anyVertex = false;
    for (unsigned g = 0; g < faceGroupCount; g++) {
        // Both values count vertices, not floats. If the first two groups hold 6 and 12 vertices,
        // they start at 0 and 6 and the third starts at 18; an empty group gets a count of 0.
        type.faceFirstVertex[g] = static_cast<uint32_t>(type.meshVertices.size() / floatsPerBrickVertex);
        type.faceVertexCount[g] = static_cast<uint32_t>(groups[g].size() / floatsPerBrickVertex);
        anyVertex = anyVertex || !groups[g].empty();
        type.meshVertices.insert(type.meshVertices.end(), groups[g].begin(), groups[g].end());
    }
    // Has to come before the collision shape, whose hull needs at least one point. A file whose
    // triangles were all degenerate ends here too.
    if (!anyVertex) {
        error(path + " has no faces");
        return false;
    }
    buildCollisionShape(type, boxes);
    return true;
}

} // namespace qvl::bricks
