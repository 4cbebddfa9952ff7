/*
 * Solves a rope as a single Bullet constraint row that limits the length of the path from one
 * anchor over the bends to the other. For each solve, getInfo2 has measure compute that length and
 * the direction in which each anchor is pulled, then turns them into the row's axes, target speed
 * and impulse limits.
 */
#include "simulation/RopeConstraint.h"

#include <limits>

namespace qvl::simulation {

namespace {
// Below this an anchor counts as sitting on the point it pulls towards.
constexpr float directionEpsilon = 1.1920929e-7f;

// An anchor on its target has no direction; zero avoids dividing by nothing and leaves that side
// without pull.
btVector3 unitOrZero(btVector3 const& delta, float length) {
    if (length > directionEpsilon)
        return btVector3(delta.x() / length, delta.y() / length, delta.z() / length);
    return btVector3(0, 0, 0);
}
} // namespace

RopeConstraint::RopeConstraint(btRigidBody& bodyA, btRigidBody& bodyB, btVector3 const& pivotInA,
                               btVector3 const& pivotInB, float maxLength)
    : btTypedConstraint(static_cast<btTypedConstraintType>(ropeConstraintType), bodyA, bodyB), pivotInA(pivotInA),
      pivotInB(pivotInB), maxLength(maxLength) {}

RopeConstraint::~RopeConstraint() = default;

// Each anchor is pulled towards its nearest bend, not towards the other anchor. The stretches
// between bends are fixed in the world, so they add length but no direction.
float RopeConstraint::measure(btVector3& directionA, btVector3& directionB) const {
    btVector3 anchorA = m_rbA.getCenterOfMassTransform() * pivotInA;
    btVector3 anchorB = m_rbB.getCenterOfMassTransform() * pivotInB;

    btVector3 first = anchorB;
    btVector3 last = anchorA;
    float length = 0;
    if (!bends.empty()) {
        first = bends.front();
        last = bends.back();
        for (size_t i = 1; i < bends.size(); i++)
            length += (bends[i] - bends[i - 1]).length();
    }

    btVector3 toFirst = first - anchorA;
    float reachA = toFirst.length();
    directionA = unitOrZero(toFirst, reachA);
    length += reachA;

    if (bends.empty()) {
        // Without bends the anchors pull straight at each other, so the directions are opposite.
        directionB = -directionA;
    } else {
        btVector3 toLast = last - anchorB;
        float reachB = toLast.length();
        directionB = unitOrZero(toLast, reachB);
        length += reachB;
    }
    directionA.setW(0);
    directionB.setW(0);
    return length;
}

void RopeConstraint::getInfo1(btConstraintInfo1* info) {
    info->m_numConstraintRows = 1;
    info->nub = 5;
}

void RopeConstraint::getInfo2(btConstraintInfo2* info) {
    btVector3 directionA, directionB;
    float length = measure(directionA, directionB);

    // Only the rotation is applied: these are lever arms from each centre of mass, not world
    // positions.
    btVector3 offsetA = m_rbA.getCenterOfMassTransform().getBasis() * pivotInA;
    btVector3 offsetB = m_rbB.getCenterOfMassTransform().getBasis() * pivotInB;

    btVector3 angularA = offsetA.cross(directionA);
    btVector3 angularB = offsetB.cross(directionB);
    for (int axis = 0; axis < 3; axis++) {
        info->m_J1linearAxis[axis] = directionA[axis];
        info->m_J1angularAxis[axis] = angularA[axis];
        info->m_J2linearAxis[axis] = directionB[axis];
        info->m_J2angularAxis[axis] = angularB[axis];
    }

    // A stretched rope is pulled back at the usual error-reduction speed; a slack one lets its
    // anchors move apart by up to the slack per step before it acts.
    float error = length - maxLength;
    // At 60 steps a second and an erp of 0.2, a stretch of 0.1 asks for 60 * 0.1 * 0.2 = 1.2 of
    // closing speed, while a slack of 0.1 gives -6, exactly the speed that uses it up in one step.
    float correction = info->fps * error;
    if (error > 0)
        correction *= info->erp;
    info->m_constraintError[0] = correction;
    if (info->cfm)
        info->cfm[0] = 0;
    // The row only ever pulls.
    info->m_lowerLimit[0] = 0;
    info->m_upperLimit[0] = std::numeric_limits<float>::max();
}

// The row has no adjustable parameters: setting one is ignored and reading one gives 0.
void RopeConstraint::setParam(int, btScalar, int) {}

btScalar RopeConstraint::getParam(int, int) const { return 0; }

} // namespace qvl::simulation
