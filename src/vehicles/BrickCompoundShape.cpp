#include "vehicles/BrickCompoundShape.h"

#include <cstddef>
#include <new>
#include <numeric>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>

namespace qvl::vehicles {

BrickCompoundShape::BrickCompoundShape() : btCompoundShape(false) {}

void BrickCompoundShape::buildTree() {
    if (m_dynamicAabbTree)
        return;
    // Allocated as btCompoundShape's destructor frees it.
    void* memory = btAlignedAlloc(sizeof(btDbvt), 16);
    m_dynamicAabbTree = new (memory) btDbvt();
    int const count = m_children.size();
    // The leaves go in a scattered order, so that bricks that are neighbours in the list (and so
    // in the world) do not arrive one after another: a step of about 0.618 of the count, made
    // coprime with it so that the walk meets every index once, spreads them as evenly as the
    // golden ratio does.
    size_t const total = static_cast<size_t>(count);
    size_t step = 1;
    if (total > 2) {
        step = total * 618 / 1000 + 1;
        while (std::gcd(step, total) != 1)
            step++;
    }
    size_t index = 0;
    for (int n = 0; n < count; n++) {
        btCompoundShapeChild& child = m_children[static_cast<int>(index)];
        btVector3 low, high;
        child.m_childShape->getAabb(child.m_transform, low, high);
        child.m_node = m_dynamicAabbTree->insert(btDbvtVolume::FromMM(low, high), reinterpret_cast<void*>(index));
        index = (index + step) % total;
    }
}

} // namespace qvl::vehicles
