// The movement step shared by the server and the client's prediction.
#include "simulation/PlayerController.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <btBulletDynamicsCommon.h>

#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"

namespace qvl::simulation {

namespace {

constexpr float longestStepMs = 33.0f;
constexpr float crawlMsPerUnit = 200.0f; // crawlBlend moves 1/200 per millisecond
constexpr float turnMsPerUnit = 50.0f;   // facing turns deltaMs / 50 of the way per step
constexpr float jumpImpulse = 30.0f;
constexpr uint32_t waterJumpMs = 400; // after a jump from water alone the body does not swim
constexpr float jetAcceleration = 20.0f;
constexpr float jetTopSpeed = 30.0f;
constexpr float walkSpeed = 10.0f;
constexpr float swimSpeed = 10.0f;
constexpr float halfPi = 1.5707963267948966f;
constexpr uint32_t repeatMs = 100;
constexpr uint32_t fastRepeatMs = 30;

// Rotations about the world's vertical axis and the body's own x axis, angles in radians. The
// angle stays a double until the sine: the heading offsets below are added in double precision.
btQuaternion rotY(double angle) {
    return btQuaternion(0, static_cast<float>(std::sin(angle / 2)), 0, static_cast<float>(std::cos(angle / 2)));
}
btQuaternion rotX(double angle) {
    return btQuaternion(static_cast<float>(std::sin(angle / 2)), 0, 0, static_cast<float>(std::cos(angle / 2)));
}

// The turn about the vertical axis that `rotation` gives the body's front, (0, 0, 1) turned and
// seen from above; none when the front points straight up or down.
std::optional<btQuaternion> headingOf(btQuaternion const& rotation) {
    btVector3 front = quatRotate(rotation, btVector3(0, 0, 1));
    if (front.x() * front.x() + front.z() * front.z() < 0.000001f)
        return std::nullopt;
    return rotY(std::atan2(front.x(), front.z()));
}

bool finite(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// How far the box reaches below its centre when turned by `basis`.
float verticalExtent(btMatrix3x3 const& basis, btVector3 const& half) {
    return std::fabs(basis[1][0]) * half.x() + std::fabs(basis[1][1]) * half.y() + std::fabs(basis[1][2]) * half.z();
}

btTransform placed(btQuaternion const& rotation, btVector3 const& centre) { return btTransform(rotation, centre); }

// Turns the body about its collision box: the box's centre keeps its x and z, its lowest point
// its height. The velocity is left alone.
void setPose(Dynamic& body, btQuaternion const& rotation) {
    btRigidBody* rigid = body.getBody();
    CollisionBox box = collisionBoxOf(body);
    btTransform transform = rigid->getWorldTransform();
    btMatrix3x3 before = transform.getBasis();
    btMatrix3x3 after(rotation);
    btVector3 origin = transform.getOrigin() + before * box.offset - after * box.offset;
    origin.setY(origin.y() + verticalExtent(after, box.half) - verticalExtent(before, box.half));
    rigid->setWorldTransform(btTransform(rotation, origin));
}

// Lifts a walking body onto a step in its path. Every test ends at the first sweep that rules
// the step out; the box moves unturned through all of them.
void stepUp(PhysicsWorld& world, Dynamic& body, btVector3 const& dir) {
    btRigidBody* rigid = body.getBody();
    CollisionBox box = collisionBoxOf(body);
    btTransform const& transform = rigid->getWorldTransform();
    btQuaternion rotation = transform.getRotation();
    btVector3 centre = transform * box.offset;
    auto sweep = [&](btVector3 const& from, btVector3 const& to) {
        return world.boxSweep(box.half, placed(rotation, from), placed(rotation, to), rigid, {}, queryGroup, queryMask);
    };
    // The tests that only ask whether the way is blocked end at the first hit.
    auto meets = [&](btVector3 const& from, btVector3 const& to) {
        return world.boxSweepMeets(box.half, placed(rotation, from), placed(rotation, to), rigid, queryGroup,
                                   queryMask);
    };
    float maxStep = 1.6f * body.scale.y;
    btVector3 ahead = dir * 0.3f;

    // Against something that is neither a walkable slope nor another body, and on the ground.
    // The path ahead is tested first: a body walking in the open (most of them, most of the
    // time) then costs one sweep, not two, and both tests only ask, so their order changes
    // nothing else.
    BoxSweepHit obstacle = sweep(centre, centre + ahead);
    if (!obstacle.object || obstacle.normal.y() > 0.7f || obstacle.object->getUserIndex() == bodyKindDynamic)
        return;
    if (!meets(centre + btVector3(0, 0.05f, 0), centre - btVector3(0, 0.2f, 0)))
        return;
    // Room above, a free path at that height, and a flat top to stand on.
    float probe = maxStep + 0.1f;
    BoxSweepHit headroom = sweep(centre, centre + btVector3(0, probe, 0));
    if (headroom.object)
        probe = probe * headroom.fraction - 0.1f;
    if (probe < 0.06f)
        return;
    btVector3 raised = centre + btVector3(0, probe, 0);
    if (meets(raised, raised + ahead))
        return;
    BoxSweepHit top = sweep(raised + ahead, centre + ahead);
    if (!top.object || top.normal.y() < 0.7f)
        return;
    float step = (1.0f - top.fraction) * probe;
    if (step < 0.05f || step > maxStep + 0.02f)
        return;
    step += 0.01f;
    if (step > probe)
        return;
    btTransform lifted = transform;
    lifted.setOrigin(transform.getOrigin() + btVector3(0, step, 0));
    rigid->setWorldTransform(lifted);
    btVector3 velocity = rigid->getLinearVelocity();
    velocity.setY(std::max(velocity.y(), 0.0f));
    rigid->setLinearVelocity(velocity);
}

// Swimming: the keys steer along the look (the jump key up), the body holds its depth against
// gravity and buoyancy, and its velocity eases toward 10 units a second that way.
void swim(Dynamic& body, float deltaMs, glm::vec3 const& look, bool up, MovementKeys const& keys, float submerged) {
    if (!finite(look) || glm::dot(look, look) < 0.0001f)
        return;
    glm::vec3 f = glm::normalize(look);
    glm::vec3 r(-f.z, 0.0f, f.x);
    r = glm::dot(r, r) < 0.0001f ? glm::vec3(1, 0, 0) : glm::normalize(r);
    glm::vec3 m = r * (float(keys.right) - float(keys.left)) + f * (float(keys.forward) - float(keys.backward));
    if (up)
        m.y += 1.0f;
    m = glm::dot(m, m) > 0.0001f ? glm::normalize(m) : glm::vec3(0.0f);

    btRigidBody* rigid = body.getBody();
    if (deltaMs > 0 && rigid->getInvMass() > 0) {
        float mass = 1.0f / rigid->getInvMass();
        // Bullet scales a central force by the linear factor itself.
        rigid->applyCentralForce(-rigid->getGravity() * mass * (1.0f - submerged * body.buoyancy));
    }
    float k = 1.0f - std::exp(-deltaMs / 150.0f);
    btVector3 velocity = rigid->getLinearVelocity();
    velocity += (toBullet(m * swimSpeed) - velocity) * k;
    rigid->setLinearVelocity(velocity);
}

void setWalking(Dynamic& body, bool walking) {
    body.walking = walking;
    if (!body.modelInstance)
        return;
    if (walking)
        body.modelInstance->playAnimation(0, true);
    else
        body.modelInstance->stopAnimation(0);
}

} // namespace

uint8_t MovementKeys::bits() const {
    return static_cast<uint8_t>((jumpPressed ? 1 : 0) | (forward ? 2 : 0) | (backward ? 4 : 0) | (left ? 8 : 0) |
                                (right ? 16 : 0) | (jumpHeld ? 32 : 0) | (jet ? 64 : 0) | (crawl ? 128 : 0));
}

MovementKeys MovementKeys::fromBits(uint8_t bits) {
    MovementKeys keys;
    keys.jumpPressed = bits & 1;
    keys.forward = bits & 2;
    keys.backward = bits & 4;
    keys.left = bits & 8;
    keys.right = bits & 16;
    keys.jumpHeld = bits & 32;
    keys.jet = bits & 64;
    keys.crawl = bits & 128;
    return keys;
}

MovementKeys PlayerController::keys() const {
    return {jumpPressed, jumpHeld, forward, backward, left, right, jet, crawl};
}

bool PlayerController::controlWithLastInput(PhysicsWorld& world, float deltaMs, WaterSurface const& water) {
    onServer = true;
    return control(world, deltaMs, lookDirection, cameraPosition, keys(), water);
}

struct PlayerController::Step {
    Dynamic& body;
    btRigidBody* rigid;
    btTransform const& transform; // the body's, as it changes during the step
    CollisionBox box;
    btVector3 centre; // the box's, as the step began
    float deltaMs;
    float submerged;
    uint32_t now;
};

bool PlayerController::control(PhysicsWorld& world, float deltaMs, glm::vec3 look, glm::vec3 camera,
                               MovementKeys const& keys, WaterSurface const& water) {
    storeInputs(look, camera, keys);
    jumped = false;
    // Also a step that is not a number: it moves nothing.
    deltaMs = deltaMs > 0 ? std::min(deltaMs, longestStepMs) : 0.0f;

    std::shared_ptr<Dynamic> body = target.lock();
    if (!body)
        return true;
    if (finite(look) && glm::length(look) > 0.0001f) {
        body->aimDirection = glm::normalize(look);
        body->aimValid = true;
    }
    if (!body->isInWorld()) {
        setWalking(*body, false);
        return false;
    }
    btRigidBody* rigid = body->getBody();
    rigid->activate(false);
    btTransform const& transform = rigid->getWorldTransform();
    CollisionBox box = collisionBoxOf(*body);
    Step step{*body,
              rigid,
              transform,
              box,
              transform * box.offset,
              deltaMs,
              body->getSubmergedFraction(water),
              simulationNowMS32()};

    jumpFrom(world, step);
    // Right after a jump out of water the body does not swim, and may crawl.
    bool swimming = false;
    bool crawling = crawl;
    if (step.submerged >= 0.5f) {
        bool sinceWaterJump = step.now - lastWaterJumpMs >= waterJumpMs;
        swimming = sinceWaterJump;
        crawling = crawl && !sinceWaterJump;
    }
    Heading view = headingOfLook(look);
    float blendBefore = crawlBlend;
    blendCrawl(world, step, crawling);
    bool prone = crawlBlend > 0.5f;
    btQuaternion tilt = rotX(-halfPi * crawlBlend);
    bool jetting = jet && jetsEnabled && !swimming;
    if (jetting)
        fireJets(step, view);

    // Physics never turns the body. The angular factor keeps contacts from turning it, but Bullet
    // goes on integrating a turn the body already has: one it took before its controller's first
    // step (spawned into another body), or one a script gave it. That turn would roll the body
    // over for ever, the figure lying on the ground wherever the camera does not set its pose.
    rigid->setAngularFactor(btVector3(0, 0, 0));
    rigid->setAngularVelocity(btVector3(0, 0, 0));
    faceTheView(step, view.yaw, tilt, blendBefore);

    // The offsets are close to, not exactly, pi, 3 pi / 2 and pi / 2: clients predict with
    // these very values, so the two sides agree.
    bool alongLook = forward || backward;
    bool sideways = left || right;
    if (!alongLook && !sideways) {
        if (swimming && jumpHeld) {
            rigid->setFriction(0);
            setWalking(*body, true);
            swim(*body, deltaMs, look, jumpHeld, keys, step.submerged);
            return false;
        }
        rigid->setFriction(jetting && prone ? 0.0f : 1.0f);
        setWalking(*body, false);
        return false;
    }
    btQuaternion qFB = forward ? rotY(view.yaw + 3.1415) : rotY(view.yaw);
    btQuaternion qSide = left ? rotY(view.yaw + 4.71225) : rotY(view.yaw + 1.57075);
    btQuaternion heading = alongLook && sideways ? qSide.slerp(qFB, 0.5f) : alongLook ? qFB : qSide;

    rigid->setFriction(0);
    setWalking(*body, true);
    if (!firstPerson && (!onServer || isBot)) {
        btQuaternion facingNow = toBullet(facing).slerp(heading, deltaMs / turnMsPerUnit);
        facing = toGlm(facingNow);
        setPose(*body, facingNow * tilt);
    }
    if (swimming) {
        swim(*body, deltaMs, look, jumpHeld, keys, step.submerged);
        return false;
    }
    walk(world, step, heading, jetting);
    return false;
}

void PlayerController::storeInputs(glm::vec3 const& look, glm::vec3 const& camera, MovementKeys const& keys) {
    lookDirection = look;
    cameraPosition = camera;
    jumpPressed = keys.jumpPressed;
    jumpHeld = keys.jumpHeld;
    forward = keys.forward;
    backward = keys.backward;
    left = keys.left;
    right = keys.right;
    jet = keys.jet;
    crawl = keys.crawl;
}

void PlayerController::jumpFrom(PhysicsWorld& world, Step const& step) {
    // A jump needs ground within a unit below the box, or enough water around it.
    if (!jumpPressed)
        return;
    btQuaternion rotation = step.transform.getRotation();
    bool ground = world.boxSweepTest(step.box.half, placed(rotation, step.centre + btVector3(0, 1, 0)),
                                     placed(rotation, step.centre - btVector3(0, 1, 0)), step.rigid) != nullptr;
    if ((step.submerged > 0.25f && step.submerged < 1.0f) || ground) {
        step.rigid->applyCentralImpulse(btVector3(0, jumpImpulse, 0));
        jumped = true;
        if (!ground)
            lastWaterJumpMs = step.now;
    }
}

PlayerController::Heading PlayerController::headingOfLook(glm::vec3 const& look) {
    Heading view;
    if (look.x * look.x + look.z * look.z > 0.00000001f) {
        float length = std::sqrt(look.x * look.x + look.z * look.z);
        view.x = look.x / length;
        view.z = look.z / length;
    }
    view.yaw = std::atan2(view.x, view.z);
    return view;
}

void PlayerController::blendCrawl(PhysicsWorld& world, Step const& step, bool crawling) {
    float d = step.deltaMs / crawlMsPerUnit;
    if (crawling) {
        crawlBlend += d;
    } else if (crawlBlend > 0.5f && d > 0) {
        // A lying body stands up only where there is room above it.
        btVector3 const& centre = step.centre;
        float lowest = centre.y() - verticalExtent(step.transform.getBasis(), step.box.half);
        bool blocked = false;
        if (2.0f * step.box.half.y() > 0.05f)
            blocked = world.rayHitFraction(btVector3(centre.x(), lowest + 0.05f, centre.z()),
                                           btVector3(centre.x(), lowest + 2.0f * step.box.half.y(), centre.z()),
                                           step.rigid, nullptr) < 1.0f;
        crawlBlend += blocked ? d : -d;
    } else {
        crawlBlend -= d;
    }
    crawlBlend = std::clamp(crawlBlend, 0.0f, 1.0f);
}

void PlayerController::fireJets(Step const& step, Heading const& view) {
    btRigidBody* rigid = step.rigid;
    if (!(step.deltaMs > 0 && rigid->getInvMass() > 0))
        return;
    btVector3 velocity = rigid->getLinearVelocity();
    float mass = 1.0f / rigid->getInvMass();
    btVector3 gravity = rigid->getGravity();
    float up = velocity.y() < jetTopSpeed ? jetAcceleration : 0.0f;
    float ahead = velocity.dot(btVector3(view.x, 0, view.z)) < jetTopSpeed ? jetAcceleration * crawlBlend : 0.0f;
    // Bullet scales a central force by the linear factor itself.
    rigid->applyCentralForce(btVector3(mass * (view.x * ahead - gravity.x()),
                                       mass * ((1.0f - crawlBlend) * up - gravity.y()),
                                       mass * (view.z * ahead - gravity.z())));
}

void PlayerController::faceTheView(Step const& step, double yaw, btQuaternion const& tilt, float blendBefore) {
    btQuaternion facingNow = toBullet(facing);
    if (firstPerson && !onServer) {
        facingNow = facingNow.slerp(rotY(yaw + 3.1415), std::min(step.deltaMs / turnMsPerUnit, 1.0f));
        facing = toGlm(facingNow);
        setPose(step.body, facingNow * tilt);
        posed = true;
    } else if (!firstPerson && !onServer && (crawlBlend != blendBefore || !posed)) {
        // The first step also stands up a body that physics tipped over before its controller
        // came (a third-person camera sets no pose while the body stands still), keeping the
        // heading it has.
        if (!posed) {
            if (std::optional<btQuaternion> heading = headingOf(step.transform.getRotation()))
                facingNow = *heading;
            facing = toGlm(facingNow);
        }
        setPose(step.body, facingNow * tilt);
        posed = true;
    }
}

void PlayerController::walk(PhysicsWorld& world, Step const& step, btQuaternion const& heading, bool jetting) {
    btRigidBody* rigid = step.rigid;
    btVector3 dir = quatRotate(heading, btVector3(0, 0, -1));
    // A step of no length moves nothing: the lift waits for the next step that walks, which
    // tests the way ahead from where the physics left the body. A request's inputs take such a
    // step, so a round where every player turns at once costs no sweeps of its own.
    if (crawlBlend <= 0.5f && step.deltaMs > 0)
        stepUp(world, step.body, dir);
    float speed, rate;
    if (jetting) {
        speed = 20.0f * walkSpeedScale + (30.0f - 20.0f * walkSpeedScale) * crawlBlend;
        rate = step.deltaMs / 150.0f;
    } else {
        speed = walkSpeed * walkSpeedScale * (1.0f - 0.5f * crawlBlend);
        rate = step.deltaMs / 50.0f;
    }
    btVector3 velocity = rigid->getLinearVelocity();
    velocity.setX(velocity.x() + (dir.x() * speed - velocity.x()) * rate);
    velocity.setZ(velocity.z() + (dir.z() * speed - velocity.z()) * rate);
    rigid->setLinearVelocity(velocity);
}

bool PlayerController::inputsDue(uint32_t nowMs) {
    uint8_t bits = keys().bits();
    uint32_t interval = fastSend ? fastRepeatMs : repeatMs;
    if (nowMs - lastSendMs < interval && bits == lastSentBits)
        return false;
    lastSendMs = nowMs;
    lastSentBits = bits;
    return true;
}

CollisionBox collisionBoxOf(Dynamic const& body) {
    CollisionBox box;
    BoxCompoundShape const* shape = body.ownShape ? body.ownShape.get() : body.type->collisionShape.get();
    if (shape && shape->getBox()) {
        box.half = shape->getBox()->getHalfExtentsWithMargin();
        box.offset = shape->getChildTransform(0).getOrigin();
    }
    return box;
}

} // namespace qvl::simulation
