#include "simulation/WrappingHeightfield.h"

#include "simulation/Terrain.h"

namespace qvl::simulation {

WrappingHeightfield::WrappingHeightfield(Terrain const& terrain, int xOffset, int zOffset, int samplesAcross,
                                         int samplesDown)
    // The base keeps a data pointer it never reads here: every height comes through
    // getRawHeightFieldValue.
    : btHeightfieldTerrainShape(samplesAcross, samplesDown, terrain.heights.data(), terrain.lowest, terrain.highest, 1,
                                false),
      terrain(&terrain), xOffset(xOffset), zOffset(zOffset) {}

WrappingHeightfield::~WrappingHeightfield() = default;

btScalar WrappingHeightfield::getRawHeightFieldValue(int x, int y) const {
    return terrain->sampleHeight(static_cast<int64_t>(xOffset) + x, static_cast<int64_t>(zOffset) + y);
}

} // namespace qvl::simulation
