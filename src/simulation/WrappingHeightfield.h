#pragma once

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

namespace qvl::simulation {

class Terrain;

// One physics tile's shape: Bullet's heightfield reading its heights from the terrain, from a
// window that starts at (xOffset, zOffset) and wraps around the heightmap, so tiles need no
// copy of the heights and tiles with the same window share one shape. The terrain owns it.
ATTRIBUTE_ALIGNED16(class) WrappingHeightfield : public btHeightfieldTerrainShape {
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    Terrain const* terrain;
    int xOffset; // 0 <= xOffset < terrain width
    int zOffset; // 0 <= zOffset < terrain depth

    // A shape of samplesAcross × samplesDown samples over the terrain's height range, y up,
    // quad edges not flipped.
    WrappingHeightfield(Terrain const& terrain, int xOffset, int zOffset, int samplesAcross, int samplesDown);
    ~WrappingHeightfield() override;

    btScalar getRawHeightFieldValue(int x, int y) const override;
};

} // namespace qvl::simulation
