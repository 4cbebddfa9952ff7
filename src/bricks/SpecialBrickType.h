#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class btCollisionShape;

namespace qvl::bricks {

// Face groups of a special type's mesh; the index selects faceFirstVertex/faceVertexCount.
enum FaceGroup : unsigned {
    faceTop = 0,
    faceBottom = 1,
    faceSide = 2,
    faceRamp = 3,
    facePrint = 4,
    faceGroupCount = 5
};

// Floats per vertex of meshVertices: position, normal, tangent, bitangent, uv, rgba.
constexpr unsigned floatsPerBrickVertex = 18;

// One brick type read in full from a ".blb" file marked SPECIAL or SPECIALBRICK: its drawn
// mesh, face groups, collision shape and the cells it fills. Owned by the catalogue; a reload
// of the catalogue destroys every type, so pointers to a type must not be kept across one.
//
// The collision shape is shared: a physics body of a brick holds its own reference, so a
// catalogue reload that drops the type never frees a shape that a live body still uses. A
// compound shape keeps its box children alive for as long as any reference to it exists.
class SpecialBrickType {
public:
    std::string name;        // display name (UTF-8), unique case-insensitively in the catalogue
    std::string category;    // brick selector category, "Other" when the source gave none
    std::string subcategory; // may be empty
    bool inSelector = true;
    std::string blbPath;  // the ".blb" path as the catalogue's scan found it
    std::string iconPath; // empty when none was found
    uint8_t width = 1;    // studs along x
    uint8_t height = 1;   // plates along y
    uint8_t length = 1;   // studs along z
    bool hasTranslucentVertices = false;
    uint8_t vehiclePart = 0; // 0 none, 1 wheel, 2 steering, 3 seat
    bool vehicleSpawn = false;

    // 18 floats per vertex, three vertices per triangle, grouped by face group. Space: y up,
    // one stud 1 unit, one plate 0.4 units, origin at the centre of the brick's box.
    std::vector<float> meshVertices;
    std::array<uint32_t, faceGroupCount> faceFirstVertex{};
    std::array<uint32_t, faceGroupCount> faceVertexCount{};

    // Convex hull, box or compound of boxes; null until the shape was read.
    std::shared_ptr<btCollisionShape> collisionShape;
    // The box children of a compound collisionShape (the compound itself also keeps them alive).
    std::vector<std::shared_ptr<btCollisionShape>> collisionChildren;

    // width × height × length bits, bit (h × length + l) × width + w for the cell at (w, h, l) of
    // the unturned brick (h = 0 at the bottom). Empty means every cell of the box is filled.
    std::vector<bool> occupancy;

    // True when the cell lies inside the type's box and is filled (every cell when occupancy
    // is empty); false outside the box.
    bool isCellFilled(int w, int h, int l) const;

    // A brick of this type can carry a print when its print face group has a vertex.
    bool canTakePrint() const { return faceVertexCount[facePrint] > 0; }
};

} // namespace qvl::bricks
