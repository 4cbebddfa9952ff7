/*
 * Places a vehicle on the screen and in the client's collision world. finishClient gives the
 * vehicle its shape, kinematic body and models; after that, updateSnapshot eases the drawn pose
 * toward the interpolator's and carries the body along. The transforms of bricks, wheels and seats
 * start from basePose, which picks between that drawn pose and the body's own. The seating
 * functions find a free seat, write the occupants into a packet and put people back into the world
 * when they leave.
 */
#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "bricks/BrickGroupLink.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

namespace {

// Decay rate per second of the gap to the target pose: a 20 ms frame leaves exp(-0.3), about 74%
// of the gap.
constexpr float smoothingRate = 15.0f;
constexpr float passengerExitRise = 0.2f;

// The turn about +y that brings a body's front (-z) onto the horizontal direction (x, z).
glm::quat headingTurn(float x, float z) {
    // Both signs are flipped because the front is -z: (0, -1) gives yaw 0 and (1, 0) gives -pi/2,
    // a quarter turn to the right. The quaternion's constructor takes w first.
    float yaw = std::atan2(-x, -z);
    return glm::quat(std::cos(yaw / 2), 0.0f, std::sin(yaw / 2), 0.0f);
}

bool finite(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(glm::quat const& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

glm::mat4 pose(glm::vec3 const& position, glm::quat const& rotation) {
    return glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
}

} // namespace

// Does nothing once a brick group, a body or a body model exists, so a repeated call cannot create
// them twice. Without a world the vehicle gets no body, and without a renderer no brick group.
void Vehicle::finishClient(std::shared_ptr<simulation::PhysicsWorld> const& world, bricks::BrickTypes const* types,
                           bricks::BrickGroupLink* renderer, graphics::Model* defaultWheelModel,
                           std::vector<std::shared_ptr<simulation::DynamicType>> const& dynamicTypes) {
    if (brickGroup != -1 || body || bodyModel)
        return;
    // buildShape stands first in the condition so that it runs even without a world;
    // getCameraDistance can use the shape alone.
    if (buildShape(types) && world) {
        ownedBody = std::make_unique<simulation::PhysicsBody>(simulation::bodyKindVehicle, shape, 0.0f,
                                                              btVector3(0, 0, 0), nullptr);
        btRigidBody* rigid = ownedBody->get();
        btTransform placed(simulation::toBullet(drawnRotation), simulation::toBullet(drawnPosition));
        rigid->setWorldTransform(placed);
        // Bullet works out a kinematic body's velocity from the gap between its interpolation and
        // world transforms, so both are set and the placing does not count as motion.
        rigid->setInterpolationWorldTransform(placed);
        rigid->setFriction(0.9f);
        rigid->setSleepingThresholds(0.8f, 1.0f);
        // A kinematic body pushes others but is not moved by forces; its place comes from
        // updateSnapshot. It must not fall asleep, since it is moved from outside the simulation.
        rigid->setCollisionFlags(rigid->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        rigid->setActivationState(DISABLE_DEACTIVATION);
        if (self)
            ownedBody->setOwner(self);
        ownedBody->addTo(world);
        body = rigid;
    }
    // Gives null both for an unknown id and for a type without a model; the callers treat the two
    // alike.
    auto typeModel = [&](int32_t id) -> graphics::Model* {
        for (auto const& type : dynamicTypes)
            if (type && type->typeID == static_cast<uint32_t>(id))
                return type->model.get();
        return nullptr;
    };
    if (modelTypeId == brickVehicle) {
        brickRenderer = renderer;
        if (renderer)
            brickGroup = renderer->addBrickGroup(bricks);
    } else if (graphics::Model* model = typeModel(modelTypeId)) {
        bodyModel = std::make_unique<graphics::ModelInstance>(model);
        // Kept for getCameraDistance, which prefers these extents to the collision shape.
        modelHalfExtents = model->drawnHalfExtents * model->scale;
        for (uint8_t loop : loopList)
            bodyModel->playAnimation(loop, true);
    }
    graphics::Model* wheels3d = wheelModelTypeId != -1 ? typeModel(wheelModelTypeId) : nullptr;
    // The default stands in when the vehicle names no wheel model (-1) and also when the named one
    // is not found.
    wheelModel = wheels3d ? wheels3d : defaultWheelModel;
    for (auto& wheel : wheels)
        if (!wheel.wheelInstance && wheelModel)
            wheel.wheelInstance = std::make_unique<graphics::ModelInstance>(wheelModel);
    // Comes last, when the models to be painted exist. An alpha of 0 means that no paint was
    // chosen.
    if (paintColor.a > 0)
        setPaintColor(paintColor);
}

// Takes the milliseconds since the last call. The drawn pose is settled first, because the body
// and the wheels' roll are worked out from it.
void Vehicle::updateSnapshot(float milliseconds) {
    float dt = milliseconds / 1000.0f;
    glm::vec3 target = interpolator.getPosition();
    glm::quat targetRotation = interpolator.getRotation();
    // The first call jumps straight to the target. So does a pose that is not finite, since
    // blending from it would keep it broken for good.
    if (!hasDrawnTransform || !finite(drawnPosition) || !finite(drawnRotation)) {
        drawnPosition = target;
        drawnRotation = targetRotation;
        hasDrawnTransform = true;
    } else {
        // The exponential makes the easing independent of the frame rate: two steps of 10 ms leave
        // the same gap as one of 20 ms.
        float k = std::exp(-smoothingRate * dt);
        drawnPosition = drawnPosition * k + target * (1 - k);
        float d = glm::dot(drawnRotation, targetRotation);
        // A quaternion and its negative are the same rotation; flipping the sign makes the blend
        // take the shorter way round.
        if (d < 0) {
            targetRotation = -targetRotation;
            d = -d;
        }
        // For nearly equal rotations sin(theta) goes to 0 and the division below would fail, so a
        // straight blend is used. Rounding can also lift d above 1, where acos has no value.
        if (d > 0.99999988f) {
            drawnRotation = drawnRotation * k + targetRotation * (1 - k);
        } else {
            // Spherical blend: the old rotation keeps the share k of the angle. With theta 0.4 and
            // k 0.75, 0.1 radians are turned now and 0.3 remain.
            float theta = std::acos(d);
            drawnRotation =
                (drawnRotation * std::sin(k * theta) + targetRotation * std::sin((1 - k) * theta)) / std::sin(theta);
        }
    }
    if (body) {
        btTransform placed(simulation::toBullet(drawnRotation), simulation::toBullet(drawnPosition));
        body->setWorldTransform(placed);
        body->setInterpolationWorldTransform(placed);
    }
    // Only the speed along the vehicle's front rolls the wheels; sliding sideways does not.
    float speed = glm::dot(drawnRotation * forwardAxis, netVelocity);
    constexpr float fullTurn = 2.0f * glm::pi<float>();
    // Speed over radius is the turning rate: 10 units a second on a radius of 0.5 makes 20 radians
    // a second. The floor on the radius prevents a division by zero, and fmod keeps the angle
    // small enough to stay precise.
    for (auto& wheel : wheels)
        wheel.rollAngle = std::fmod(wheel.rollAngle - speed / std::max(0.01f, wheel.radius) * dt, fullTurn);
    float range = steeringAnimationAngle;
    if (bodyModel && steeringAnimationId != 255 && range > 0) {
        // The wheel steered furthest, to either side, sets the animation; unsteered wheels stay at
        // 0 and do not matter.
        float steer = 0;
        for (auto const& wheel : wheels)
            if (std::fabs(wheel.steerNow) > std::fabs(steer))
                steer = wheel.steerNow;
        float wanted = std::clamp(-steer, -range, range);
        // The drawn steering moves at most four times the range per second, so going from the
        // centre to full lock takes a quarter of a second.
        float step = 4 * range * dt;
        drawnSteering += std::clamp(wanted - drawnSteering, -step, step);
        float c = drawnSteering;
        // Straight wheels give 0.5, the middle. Multiplying c by its own size keeps its sign and
        // makes small movements near the centre gentler.
        bodyModel->holdAnimation(steeringAnimationId, 0.5f - 0.5f * c * std::fabs(c) / range);
    }
}

float Vehicle::getCameraDistance() const {
    // The distance is 2.2 times the horizontal half diagonal, leaving out the height: half extents
    // of 3 and 4 give 5, so 11.
    if (modelTypeId != brickVehicle && modelHalfExtents.x > 0)
        return 2.2f * std::sqrt(modelHalfExtents.x * modelHalfExtents.x + modelHalfExtents.z * modelHalfExtents.z);
    if (shape) {
        btVector3 low, high;
        shape->getAabb(btTransform::getIdentity(), low, high);
        btVector3 half = (high - low) * 0.5f;
        return 2.2f * std::sqrt(half.x() * half.x() + half.z() * half.z());
    }
    // With neither model nor shape, half extents of 1 and 1 are assumed.
    return 2.2f * std::sqrt(2.0f);
}

// Without a body the drawn pose is the only one. With a body, the drawn pose is used only when
// asked for and already set by updateSnapshot; otherwise the body's transform is.
glm::mat4 Vehicle::basePose(bool drawn) const {
    if ((drawn || !body) && (hasDrawnTransform || !body))
        return pose(drawnPosition, drawnRotation);
    btTransform const& transform = body->getWorldTransform();
    return pose(simulation::toGlm(transform.getOrigin()), simulation::toGlm(transform.getRotation()));
}

glm::mat4 Vehicle::getDrawnTransform() const { return basePose(true); }

glm::mat4 Vehicle::getBrickTransform() const { return basePose(true) * glm::translate(glm::mat4(1.0f), brickOffset); }

// An index outside the wheels gives the pose of the vehicle itself.
glm::mat4 Vehicle::getDrawnWheelTransform(int wheel) const {
    glm::mat4 base = basePose(true);
    if (wheel < 0 || static_cast<size_t>(wheel) >= wheels.size())
        return base;
    VehicleWheel const& drawn = wheels[static_cast<size_t>(wheel)];
    // The axle is the forward axis turned a quarter in the horizontal plane: a front of (0, 0, -1)
    // gives (1, 0, 0). A vertical forward axis leaves no length to normalize, hence the fallback
    // to x.
    glm::vec3 axle(-forwardAxis.z, 0.0f, forwardAxis.x);
    if (glm::length(axle) > 0)
        axle = glm::normalize(axle);
    else
        axle = glm::vec3(1, 0, 0);
    glm::quat steer = glm::angleAxis(drawn.steerNow, glm::vec3(0, 1, 0));
    glm::quat roll = glm::angleAxis(drawn.rollAngle, axle);
    // The roll acts first and the steer after it, so the axle swings with the steering. The
    // suspension length lowers the wheel from its connection point.
    return base * glm::translate(glm::mat4(1.0f), drawn.connectionPoint - glm::vec3(0, drawn.suspensionNow, 0)) *
           glm::mat4_cast(steer * roll);
}

glm::mat4 Vehicle::getSeatTransform(bool drawn) const {
    return basePose(drawn) * glm::translate(glm::mat4(1.0f), seatPosition) *
           glm::mat4_cast(headingTurn(forwardAxis.x, forwardAxis.z));
}

// A seat index out of range falls back to the driver's seat.
glm::mat4 Vehicle::getPassengerTransform(int seat, simulation::Dynamic const& passenger, glm::vec3 const& lookDirection,
                                         bool drawn) const {
    if (seat < 0 || static_cast<size_t>(seat) >= seats.size())
        return getSeatTransform(drawn);
    glm::mat4 base = basePose(drawn);
    float x = forwardAxis.x, z = forwardAxis.z;
    if (modelTypeId == brickVehicle) {
        // On a brick vehicle the passenger turns with their look. The direction is brought into
        // the vehicle's space by the inverse rotation; looking almost straight up or down leaves
        // no usable heading, so the vehicle's forward axis stays.
        glm::quat rotation = glm::quat_cast(glm::mat3(base));
        float length2 = glm::dot(rotation, rotation);
        glm::vec3 local = length2 > 0 ? glm::conjugate(rotation) / length2 * lookDirection : glm::vec3(0.0f);
        if (std::isfinite(local.x) && std::isfinite(local.z) &&
            std::sqrt(local.x * local.x + local.z * local.z) >= 0.001f) {
            x = local.x;
            z = local.z;
        }
    }
    float lift = 0;
    if (passenger.type && passenger.type->model) {
        graphics::Model const& own = *passenger.type->model;
        // The body's origin sits so that the bottom of its box rests on the seat.
        lift = (own.collisionHalfExtents.y - own.collisionCenter.y) * own.scale.y * passenger.scale.y;
    }
    return base * glm::translate(glm::mat4(1.0f), seats[static_cast<size_t>(seat)].position + glm::vec3(0, lift, 0)) *
           glm::mat4_cast(headingTurn(x, z));
}

// Returns the free, unbroken seat nearest to the point, or -1 when there is none. Squared
// distances are enough for comparing, and on a tie the lower index wins.
int Vehicle::findFreeSeat(glm::vec3 const& point) const {
    glm::vec3 position;
    glm::quat rotation;
    getBodyTransform(!body, position, rotation);
    int best = -1;
    float bestDistance = 0;
    for (size_t seat = 0; seat < seats.size(); seat++) {
        if (seats[seat].occupantId != -1 || seats[seat].broken)
            continue;
        glm::vec3 place = position + rotation * seats[seat].position;
        glm::vec3 gap = place - point;
        float distance = glm::dot(gap, gap);
        if (best == -1 || distance < bestDistance) {
            best = static_cast<int>(seat);
            bestDistance = distance;
        }
    }
    return best;
}

std::string Vehicle::makeDriverPacket() const {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::vehicleDriver));
    out.writeU32(getID());
    out.writeU32(static_cast<uint32_t>(driverId));
    // The count written and the loop share this limit, so the packet holds exactly as many ids as
    // it announces. An empty seat's -1 goes out as 0xFFFFFFFF.
    size_t count = std::min(seats.size(), maxSeats);
    out.writeU8(static_cast<uint8_t>(count));
    for (size_t seat = 0; seat < count; seat++)
        out.writeU32(static_cast<uint32_t>(seats[seat].occupantId));
    return out.take();
}

// Seat -1 means the driver, and other indices out of range are ignored. The place is cleared
// before anything else, so a second call for it finds nobody.
void Vehicle::releaseSeated(int seat, float snapshotBufferMs) {
    std::weak_ptr<simulation::Dynamic>* place = seat == -1 ? &drawnDriver
                                                : (seat >= 0 && static_cast<size_t>(seat) < seats.size())
                                                    ? &seats[static_cast<size_t>(seat)].drawnOccupant
                                                    : nullptr;
    if (!place)
        return;
    std::shared_ptr<simulation::Dynamic> dynamic = place->lock();
    place->reset();
    if (!dynamic)
        return;
    dynamic->seatVehicle.reset();
    if (modelTypeId != brickVehicle && !standing && dynamic->modelInstance && dynamic->type && dynamic->type->model) {
        int sit = dynamic->type->model->getAnimationID("sit");
        // If the server itself lists the sitting animation as looping, it belongs to the dynamic
        // and must go on after the exit.
        bool keptByServer = sit >= 0 && std::find(dynamic->loopingAnimations.begin(), dynamic->loopingAnimations.end(),
                                                  static_cast<unsigned char>(sit)) != dynamic->loopingAnimations.end();
        if (sit >= 0 && !keptByServer)
            dynamic->modelInstance->stopAnimation(sit);
    }
    if (dynamic->getKind() != 0 || dynamic->isInWorld())
        return;
    btTransform transform = dynamic->getBody()->getWorldTransform();
    float raise = seat == -1 ? exitHeight : passengerExitRise;
    transform.setOrigin(transform.getOrigin() + btVector3(0, raise, 0));
    dynamic->returnToWorld(transform);
    // The old snapshots are dropped and the exit place becomes the first new one, so the dynamic
    // does not glide in from where it was before.
    dynamic->interpolator.reset();
    dynamic->interpolator.addSnapshot(simulation::toGlm(transform.getOrigin()),
                                      simulation::toGlm(transform.getRotation()), snapshotBufferMs, 0);
}

void Vehicle::releaseEveryone(float snapshotBufferMs) {
    releaseSeated(-1, snapshotBufferMs);
    for (size_t seat = 0; seat < seats.size(); seat++)
        releaseSeated(static_cast<int>(seat), snapshotBufferMs);
}

} // namespace qvl::vehicles
