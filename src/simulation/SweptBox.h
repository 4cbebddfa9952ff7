#pragma once

#include <btBulletDynamicsCommon.h>

namespace qvl::simulation {

// A box moving along a straight line without turning, as a box sweep moves it, seen in the
// frame of a compound body. It tells, with a few dot products, in which part of the move the
// box can come near an axis-aligned box of that frame (a piece's bounds), so that a sweep can
// leave out the pieces its exact narrow test (GJK, far dearer) could only miss.
class SweptBox {
public:
    // The part of the move, as fractions from 0 to 1; empty when first > last.
    struct Span {
        float first = 0, last = 1;
        bool empty() const { return first > last; }
    };

    // `halfExtents` the box's full half extents; `from` its placement at the start of the move,
    // `to` the centre at its end, both in the frame.
    SweptBox(btVector3 const& halfExtents, btTransform const& from, btVector3 const& to);

    // The fractions of the move at which the box is within `gap` of [mins, maxs] on each of the
    // six face axes of the two boxes. Any time the two really come within `gap` lies in it, so
    // outside it (and when it is empty) they are farther apart than `gap`.
    Span near(btVector3 const& mins, btVector3 const& maxs, float gap) const;

private:
    btVector3 half;
    btMatrix3x3 basis;
    btVector3 start, move;
};

} // namespace qvl::simulation
