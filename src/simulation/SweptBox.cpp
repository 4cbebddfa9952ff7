#include "simulation/SweptBox.h"

#include <algorithm>
#include <cmath>

namespace qvl::simulation {

namespace {

// Narrows `span` to the fractions t at which |position + t * motion - centre| <= reach.
void narrow(SweptBox::Span& span, float position, float motion, float centre, float reach) {
    float offset = centre - position;
    if (std::fabs(motion) < 1e-12f) {
        if (std::fabs(offset) > reach)
            span.first = 1, span.last = 0;
        return;
    }
    float a = (offset - reach) / motion, b = (offset + reach) / motion;
    if (a > b)
        std::swap(a, b);
    span.first = std::max(span.first, a);
    span.last = std::min(span.last, b);
}

} // namespace

SweptBox::SweptBox(btVector3 const& halfExtents, btTransform const& from, btVector3 const& to)
    : half(halfExtents), basis(from.getBasis()), start(from.getOrigin()), move(to - from.getOrigin()) {}

SweptBox::Span SweptBox::near(btVector3 const& mins, btVector3 const& maxs, float gap) const {
    Span span;
    btVector3 centre = (mins + maxs) * 0.5f, extent = (maxs - mins) * 0.5f;
    // The frame's axes: the moving box reaches as far as its turned extents.
    for (int axis = 0; axis < 3 && !span.empty(); axis++) {
        btVector3 row = basis.getRow(axis);
        float reach = std::fabs(row.x()) * half.x() + std::fabs(row.y()) * half.y() + std::fabs(row.z()) * half.z();
        narrow(span, start[axis], move[axis], centre[axis], reach + extent[axis] + gap);
    }
    // The moving box's own axes.
    for (int axis = 0; axis < 3 && !span.empty(); axis++) {
        btVector3 column = basis.getColumn(axis);
        float reach = std::fabs(column.x()) * extent.x() + std::fabs(column.y()) * extent.y() +
                      std::fabs(column.z()) * extent.z();
        narrow(span, start.dot(column), move.dot(column), centre.dot(column), reach + half[axis] + gap);
    }
    return span;
}

} // namespace qvl::simulation
