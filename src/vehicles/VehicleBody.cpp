/*
 * Turns a vehicle's bricks or model box into a Bullet compound, puts the server's rigid body and
 * raycast vehicle on top of it, and shrinks all of that when bricks break off. The server build
 * makes the compound first, takes mass and inertia from it, adds the body to the world and then
 * attaches the wheels. Brick removal compacts the brick list and then edits the compound in place,
 * or builds a new one when the child list does not match it. The compound holds plain pointers to
 * its children, so the shapes in ownedShapes and sharedShapes must outlive it.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <BulletCollision/CollisionShapes/btCompoundShape.h>

#include "bricks/BrickGroupLink.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"
#include "vehicles/VehicleChassis.h"
#include "vehicles/VehicleRaycaster.h"

namespace qvl::vehicles {

namespace {

// Only a vehicle of bricks gets this upward speed when built; a model vehicle starts at rest.
constexpr float startRiseSpeed = 20.0f;
// Stands in for the per-wheel share of the suspension force, which would divide by zero without
// wheels.
constexpr double noWheelSuspensionForce = 10000000.0;
constexpr float restingSpeed = 0.8f; // studs a second

} // namespace

// Everything is gathered in locals and handed to the members only at the end, so a false return
// leaves the old shape, childBricks and shape lists as they were. On success the boxes are
// appended to ownedShapes, not swapped in, so a caller that rebuilds has to empty the lists first.
bool Vehicle::buildShape(bricks::BrickTypes const* types) {
    auto compound = std::make_shared<btCompoundShape>(true);
    std::vector<std::unique_ptr<btCollisionShape>> boxes;
    std::vector<std::shared_ptr<btCollisionShape>> shared;
    std::vector<int32_t> children;
    if (modelTypeId == brickVehicle) {
        std::unordered_map<uint32_t, btCollisionShape*> boxBySize;
        for (size_t index = 0; index < bricks.size(); index++) {
            bricks::Brick const& brick = bricks[index];
            if (!brick.colliding)
                continue;
            // Pushed once per child added below, in the same order, so that entry n names the
            // brick of compound child n. removeBricks depends on this pairing.
            children.push_back(static_cast<int32_t>(index));
            int extentX = brick.xExtent(), extentZ = brick.zExtent();
            // A child is placed by its centre, a brick by its corner: x 4 with an extent of 2
            // gives 5, and y 3 with a height of 3 gives 4.5 plates, scaled by plateHeight.
            btVector3 centre(brick.x + extentX * 0.5f, bricks::plateHeight * (brick.y + brick.height * 0.5f),
                             brick.z + extentZ * 0.5f);
            centre += btVector3(brickOffset.x, brickOffset.y, brickOffset.z);
            // Type 0 has no special type; the others count from 1, so type 1 looks up entry 0.
            bricks::SpecialBrickType const* special =
                types && brick.type != 0 ? types->getSpecial(static_cast<int>(brick.type) - 1) : nullptr;
            if (special && special->collisionShape) {
                // The angle counts quarter turns about the up axis: 1 turns the shape by 90
                // degrees.
                btTransform place(btQuaternion(btVector3(0, 1, 0), static_cast<btScalar>(brick.angle) * SIMD_HALF_PI),
                                  centre);
                compound->addChildShape(place, special->collisionShape.get());
                if (std::find(shared.begin(), shared.end(), special->collisionShape) == shared.end())
                    shared.push_back(special->collisionShape);
                continue;
            }
            // Bricks of equal size share one box. A brick 2 wide in x, 3 high and 4 deep in z gets
            // 4 * 65536 + 3 * 256 + 2 = 262914; different sizes keep different keys while the
            // height and the x extent stay below 256.
            uint32_t key = static_cast<uint32_t>(extentZ) * 65536u + static_cast<uint32_t>(brick.height) * 256u +
                           static_cast<uint32_t>(extentX);
            btCollisionShape*& box = boxBySize[key];
            if (!box) {
                boxes.push_back(
                    std::make_unique<btBoxShape>(btVector3(extentX * 0.5f, 0.2f * brick.height, extentZ * 0.5f)));
                // The map keeps a plain pointer, which stays valid when `boxes` grows because only
                // the owning pointers move.
                box = boxes.back().get();
            }
            compound->addChildShape(btTransform(btQuaternion::getIdentity(), centre), box);
        }
        if (compound->getNumChildShapes() == 0)
            return false;
    } else {
        // A flat or negative half extent is raised to 0.01, so the box always has some volume.
        btVector3 half(std::max(0.01f, boxHalfExtents.x), std::max(0.01f, boxHalfExtents.y),
                       std::max(0.01f, boxHalfExtents.z));
        boxes.push_back(std::make_unique<btBoxShape>(half));
        compound->addChildShape(
            btTransform(btQuaternion::getIdentity(), btVector3(boxOffset.x, boxOffset.y, boxOffset.z)),
            boxes.back().get());
    }
    shape = std::move(compound);
    childBricks = std::move(children);
    for (auto& box : boxes)
        ownedShapes.push_back(std::move(box));
    for (auto& one : shared)
        sharedShapes.push_back(std::move(one));
    return true;
}

// The mass is the number of children, while steering.brickMass weighs each child for the inertia
// alone. The principal frame that Bullet also returns is not applied, so the body keeps its
// origin.
void Vehicle::brickMassAndInertia(float& bodyMass, btVector3& inertia) const {
    int children = shape->getNumChildShapes();
    std::vector<btScalar> masses(static_cast<size_t>(children), steering.brickMass);
    btTransform principal;
    inertia = btVector3(0, 0, 0);
    shape->calculatePrincipalAxisTransform(masses.data(), principal, inertia);
    bodyMass = static_cast<float>(children);
}

bool Vehicle::buildServer(std::shared_ptr<simulation::PhysicsWorld> const& world, bricks::BrickTypes const* types,
                          btVector3 const& position) {
    // buildShape comes last in the test, so a vehicle that already has a body, or has no world,
    // keeps its shape untouched.
    if (body || !world || !buildShape(types))
        return false;
    float bodyMass = 0;
    btVector3 inertia(0, 0, 0);
    if (modelTypeId == brickVehicle) {
        brickMassAndInertia(bodyMass, inertia);
    } else {
        bodyMass = std::max(0.01f, mass);
        shape->calculateLocalInertia(bodyMass, inertia);
    }
    ownedBody =
        std::make_unique<simulation::PhysicsBody>(simulation::bodyKindVehicle, shape, bodyMass, inertia, nullptr);
    btRigidBody* rigid = ownedBody->get();
    rigid->setWorldTransform(btTransform(btQuaternion::getIdentity(), position));
    // The interpolated pose is set as well; otherwise it would still be the one the body was
    // constructed with.
    rigid->setInterpolationWorldTransform(rigid->getWorldTransform());
    rigid->setFriction(0.9f);
    rigid->setRollingFriction(0);
    rigid->setSpinningFriction(0);
    rigid->setRestitution(0);
    rigid->setSleepingThresholds(restingSpeed, 1.0f);
    rigid->setDamping(0, steering.angularDamping);
    if (self)
        ownedBody->setOwner(self);
    ownedBody->addTo(world);
    body = rigid;

    btVector3 low, high;
    shape->getAabb(btTransform::getIdentity(), low, high);
    exitHeight = (high.y() - low.y()) / 2 + 0.1f;
    btVector3 middle = (low + high) * 0.5f;
    // Moves the middle of the bounds onto the front face: with a forward axis of (0, 0, 1) x and y
    // stay centred and z becomes the upper bound, with (0, 0, -1) the lower one.
    for (int axis = 0; axis < 3; axis++) {
        if (forwardAxis[axis] > 0.5f)
            middle[axis] = high[axis];
        else if (forwardAxis[axis] < -0.5f)
            middle[axis] = low[axis];
    }
    frontCentre = glm::vec3(middle.x(), middle.y(), middle.z());

    raycaster = std::make_unique<VehicleRaycaster>(world, rigid);
    btRaycastVehicle::btVehicleTuning tuning;
    tuning.m_suspensionStiffness = 5.88f;
    tuning.m_suspensionCompression = 0.83f;
    tuning.m_suspensionDamping = 0.88f;
    tuning.m_maxSuspensionTravelCm = 500;
    tuning.m_frictionSlip = 10.5f;
    double gravity = world->dynamicsWorld->getGravity().length();
    // All wheels together may push with 30 times the vehicle's weight: with four wheels each one
    // gets 7.5 times.
    tuning.m_maxSuspensionForce = static_cast<btScalar>(wheels.empty() ? noWheelSuspensionForce
                                                                       : gravity * static_cast<double>(bodyMass) *
                                                                             30.0 / static_cast<double>(wheels.size()));
    raycastVehicle = std::make_unique<VehicleChassis>(tuning, rigid, raycaster.get(), restingSpeed);
    wheelsParked = false;
    // The arguments are the indices of the right, up and forward axes. They carry no sign, so
    // facing +x and -x choose the same system.
    if (std::abs(forwardAxis.x) > 0.5f)
        raycastVehicle->setCoordinateSystem(2, 1, 0);
    else
        raycastVehicle->setCoordinateSystem(0, 1, 2);
    // Level and at right angles to the forward axis: (0, 0, 1) gives (-1, 0, 0).
    btVector3 axle(-forwardAxis.z, 0, forwardAxis.x);
    for (auto& wheel : wheels) {
        btWheelInfo& info = raycastVehicle->addWheel(
            btVector3(wheel.connectionPoint.x, wheel.connectionPoint.y, wheel.connectionPoint.z), btVector3(0, -1, 0),
            axle, wheel.suspensionLength, wheel.radius, tuning, std::abs(wheel.steerAngle) > 0.01f);
        // These replace the tuning defaults for this wheel; the suspension's travel and force
        // limits still come from `tuning`.
        info.m_suspensionStiffness = wheel.suspensionStiffness;
        info.m_wheelsDampingCompression = wheel.dampingCompression;
        info.m_wheelsDampingRelaxation = wheel.dampingRelaxation;
        info.m_frictionSlip = wheel.frictionSlip;
        info.m_rollInfluence = wheel.rollInfluence;
        wheel.suspensionNow = wheel.suspensionLength;
    }
    world->dynamicsWorld->addAction(raycastVehicle.get());
    // Held so that the destructor can take the action out of the same world it was added to.
    raycastWorld = world;
    wheelsInWater.assign(wheels.size(), false);
    wheelSplashTimes.assign(wheels.size(), 0);
    if (modelTypeId == brickVehicle)
        rigid->setLinearVelocity(btVector3(0, startRiseSpeed, 0));
    return true;
}

void Vehicle::removeBricks(std::vector<uint16_t> indices, bricks::BrickTypes const* types) {
    if (modelTypeId != brickVehicle)
        return;
    // One pass that keeps the rest in order: erasing one by one moves the tail once per index.
    std::vector<bool> removed(bricks.size(), false);
    bool erased = false;
    for (uint16_t index : indices)
        if (index < bricks.size()) {
            removed[index] = true;
            erased = true;
        }
    size_t const before = bricks.size();
    // Maps old indices to new ones: removing 1 and 3 of five bricks gives 0, -1, 1, -1, 2.
    // childBricks is translated with it further down.
    std::vector<int32_t> keptAt(before, -1);
    size_t kept = 0;
    for (size_t index = 0; index < before; index++)
        if (!removed[index]) {
            keptAt[index] = static_cast<int32_t>(kept);
            if (kept != index)
                bricks[kept] = std::move(bricks[index]);
            kept++;
        }
    bricks.resize(kept);
    brickCount = static_cast<uint32_t>(bricks.size());
    if (!erased)
        return;
    if (brickRenderer && brickGroup != -1) {
        brickRenderer->removeBrickGroup(brickGroup);
        brickGroup = brickRenderer->addBrickGroup(bricks);
    }
    // These keep the old compound and its children alive while the body still points at them, and
    // allow them to be put back when the rebuild finds nothing solid.
    std::shared_ptr<btCompoundShape> oldShape;
    std::vector<std::unique_ptr<btCollisionShape>> oldOwned;
    std::vector<std::shared_ptr<btCollisionShape>> oldShared;
    if (shape && childBricks.size() == static_cast<size_t>(shape->getNumChildShapes())) {
        // The broken bricks' children leave the compound where it stands: building it again would
        // put every remaining child through the compound's tree once more, most of a large
        // vehicle's cost. Taken from the back, each removal moves the last child into the gap.
        std::vector<int> gone;
        for (size_t child = 0; child < childBricks.size(); child++) {
            int32_t brick = childBricks[child];
            if (brick >= 0 && static_cast<size_t>(brick) < before && removed[static_cast<size_t>(brick)])
                gone.push_back(static_cast<int>(child));
        }
        bool const emptied = gone.size() == childBricks.size();
        if (!emptied)
            for (auto child = gone.rbegin(); child != gone.rend(); ++child) {
                shape->removeChildShapeByIndex(*child);
                // Repeats Bullet's own swap with the last child, so the pairing holds. With five
                // children and 1 and 3 gone, 4 moves into 3 and then into 1, leaving 0, 4, 2.
                // Going from the front could move a child that is itself due for removal.
                childBricks[static_cast<size_t>(*child)] = childBricks.back();
                childBricks.pop_back();
            }
        // Runs even when the shape stays as it is, since losing a brick without a child still
        // shifts the indices of those after it.
        for (int32_t& brick : childBricks)
            brick = brick >= 0 && static_cast<size_t>(brick) < before ? keptAt[static_cast<size_t>(brick)] : -1;
        // Nothing solid is left: the body keeps colliding as it did.
        if (emptied || gone.empty())
            return;
        // Removing a child by index does not shrink the compound's cached bounds.
        shape->recalculateLocalAabb();
    } else {
        oldShape = std::move(shape);
        oldOwned = std::move(ownedShapes);
        oldShared = std::move(sharedShapes);
        ownedShapes.clear();
        sharedShapes.clear();
        if (!buildShape(types)) {
            // Nothing solid is left: the body keeps colliding as it did.
            shape = std::move(oldShape);
            ownedShapes = std::move(oldOwned);
            sharedShapes = std::move(oldShared);
            return;
        }
    }
    if (body) {
        simulation::PhysicsWorld* world = ownedBody && body == ownedBody->get() ? ownedBody->getWorld() : nullptr;
        // Adding a body to a Bullet world normally gives it that world's gravity, so the body's
        // own is saved here and restored after it is back.
        btVector3 gravity = body->getGravity();
        if (world)
            world->dynamicsWorld->removeRigidBody(body);
        if (ownedBody && body == ownedBody->get())
            ownedBody->setShape(shape);
        else
            body->setCollisionShape(shape.get());
        // Only a body that carries a raycast vehicle gets a new mass; any other keeps the one it
        // has.
        if (raycastVehicle) {
            float bodyMass = 0;
            btVector3 inertia;
            brickMassAndInertia(bodyMass, inertia);
            body->setMassProps(bodyMass, inertia);
            body->updateInertiaTensor();
        }
        if (world)
            world->dynamicsWorld->addRigidBody(body);
        body->setGravity(gravity);
        // A sleeping body would otherwise not react to its changed shape until something woke it.
        body->activate();
    }
    // The body let go of the old compound above, so it goes with its children here.
    oldShape.reset();
    oldOwned.clear();
    oldShared.clear();
}

} // namespace qvl::vehicles
