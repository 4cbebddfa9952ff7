/*
 * Turns the driver's keys, the look direction and the tuning values into velocity changes on a
 * vehicle's Bullet body, for flying and for floating or rowing. clampValues brings the tuning
 * records into ranges that the steps rely on, since they divide by several of the values
 * unchecked. Each step sums its thrust and its resistance in one velocity change, scales that by
 * the body's linear factor and then steers the spin axis by axis through steerAxis. Bodies without
 * a positive inverse mass are left alone.
 */
#include <algorithm>
#include <cmath>

#include "simulation/WaterSurface.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

namespace {

// One tuning value: its place in the record, its default and its range.
template <typename Record>
struct Range {
    // A pointer to member, so that one loop can clamp any record's fields.
    float Record::*value;
    float low, high;
};

// A value that is not finite takes the default, so that none reaches a body.
template <typename Record, size_t N>
void clampAll(Record& record, Range<Record> const (&ranges)[N]) {
    // An infinite value also becomes the default, not the nearer limit, because the finite test
    // comes before the clamp.
    Record const defaults;
    for (auto const& range : ranges) {
        float& value = record.*range.value;
        value = std::isfinite(value) ? std::clamp(value, range.low, range.high) : defaults.*range.value;
    }
}

// liftSpeed, stallSpeed, dragSpeed and response are divisors in flyStep, so their lower limits
// must stay above 0. stallAngle stays below pi/2, where its sine still grows with the angle.
Range<VehicleFlight> const flightRanges[] = {
    {&VehicleFlight::thrust, 0, 10000},        {&VehicleFlight::reverseThrust, 0, 10000},
    {&VehicleFlight::maxSpeed, 1, 1000},       {&VehicleFlight::maxReverseSpeed, 0, 1000},
    {&VehicleFlight::liftSpeed, 1, 1000},      {&VehicleFlight::maxLift, 0, 100},
    {&VehicleFlight::stallSpeed, 0.1f, 1000},  {&VehicleFlight::angleLift, 0, 50},
    {&VehicleFlight::stallAngle, 0.01f, 1.5f}, {&VehicleFlight::wingDamping, 0, 50},
    {&VehicleFlight::finDamping, 0, 50},       {&VehicleFlight::dragSpeed, 1, 10000},
    {&VehicleFlight::pitchRate, 0, 20},        {&VehicleFlight::yawRate, 0, 20},
    {&VehicleFlight::rollRate, 0, 20},         {&VehicleFlight::response, 0.01f, 10},
    {&VehicleFlight::levelRate, 0, 20},        {&VehicleFlight::turnBank, 0, 1.4f},
};

// Only response is a divisor here, so only its lower limit has to be above 0.
Range<VehicleRowing> const rowingRanges[] = {
    {&VehicleRowing::thrust, 0, 10000},   {&VehicleRowing::reverseThrust, 0, 10000},
    {&VehicleRowing::maxSpeed, 0, 1000},  {&VehicleRowing::maxReverseSpeed, 0, 1000},
    {&VehicleRowing::turnRate, 0, 20},    {&VehicleRowing::response, 0.01f, 10},
    {&VehicleRowing::keelDamping, 0, 50},
};

// The body's forward and up axes in the world and the wing axis across them.
struct BodyAxes {
    btVector3 forward, up, side;
};

// Forward cross up points to the right: (0, 0, -1) and (0, 1, 0) give (1, 0, 0). A positive turn
// about side therefore raises the nose, about up turns left, and about forward banks right. A
// forward axis of no length becomes +z.
BodyAxes bodyAxes(btRigidBody const& body, glm::vec3 const& forwardAxis) {
    btVector3 f(forwardAxis.x, forwardAxis.y, forwardAxis.z);
    f = f.length2() > 1e-12f ? f.normalized() : btVector3(0, 0, 1);
    btMatrix3x3 const& basis = body.getWorldTransform().getBasis();
    BodyAxes axes;
    axes.forward = (basis * f).normalized();
    axes.up = (basis * btVector3(0, 1, 0)).normalized();
    axes.side = axes.forward.cross(axes.up);
    return axes;
}

// Steers one axis of the angular velocity toward `target`, by at most `limit`.
void steerAxis(btVector3& omega, btVector3 const& axis, float target, float limit) {
    // With a target of 2, a present rate of 0.5 and a limit of 0.3, the rate becomes 0.8. The
    // limit must not be negative, or the clamp has no valid range.
    float change = std::clamp(target - axis.dot(omega), -limit, limit);
    omega += change * axis;
}

// The thrust of the pressed key, 0 when none pushes at this speed.
float thrustFor(DriveInput const& input, float forwardSpeed, float thrust, float reverseThrust, float maxSpeed,
                float maxReverseSpeed) {
    // With both keys pressed forward wins, until its top speed is reached and the backward key
    // takes effect.
    if (input.forward && forwardSpeed < maxSpeed)
        return thrust;
    if (input.backward && forwardSpeed > -maxReverseSpeed)
        return -reverseThrust;
    return 0;
}

} // namespace

void VehicleFlight::clampValues() { clampAll(*this, flightRanges); }

void VehicleRowing::clampValues() { clampAll(*this, rowingRanges); }

void Vehicle::flyStep(float t) {
    // Written as !(t > 0) so that a step that is not a number is turned away too.
    if (!flight.on || !body || !(t > 0) || body->getInvMass() <= 0)
        return;
    VehicleFlight const& fl = flight;
    BodyAxes const axes = bodyAxes(*body, forwardAxis);
    btVector3 const &F = axes.forward, &U = axes.up, &S = axes.side;
    btVector3 const v = body->getLinearVelocity();
    float const speed = v.length();
    float const fwd = F.dot(v);
    float const g = body->getGravity().length();
    // How well the air grips, from 0 at rest to 1 at the stall speed: with a stall speed of 20, a
    // forward speed of 5 gives 0.25. It scales lift, damping and steering.
    float const c = std::min(std::fabs(fwd) / fl.stallSpeed, 1.0f);

    btVector3 change(0, 0, 0);
    if (driven) {
        float a = thrustFor(driverInput, fwd, fl.thrust, fl.reverseThrust, fl.maxSpeed, fl.maxReverseSpeed);
        if (a != 0)
            change += a * t * F;
    }
    float const upSpeed = U.dot(v);
    // Sine of the angle at which the air meets the wings, positive when the body sinks along its
    // own up axis: sinking at 2 with a speed of 20 gives 0.1.
    float const alpha = speed > 0.01f ? std::clamp(-upSpeed / speed, -1.0f, 1.0f) : 0.0f;
    float const stallSine = std::sin(fl.stallAngle);
    if (g > 0) {
        btVector3 lift = U;
        float angle = 0;
        if (speed > 0.01f) {
            // Removing the part of up that lies along the velocity leaves a lift at right angles
            // to the motion, which turns the path without driving it. When the body moves along
            // its own up axis nothing is left, and plain up is used.
            btVector3 across = U - (upSpeed / (speed * speed)) * v;
            if (across.length2() >= 0.0001f)
                lift = across.normalized();
            float size = std::fabs(alpha);
            // Past the stall the angle's effect falls as fast as it rose: with a stall sine of
            // 0.3, a size of 0.4 counts as 0.2 and one of 0.6 as 0.
            float effective = size <= stallSine ? size : std::max(2 * stallSine - size, 0.0f);
            angle = std::copysign(effective, alpha);
        }
        // Lift is counted in gravities: at liftSpeed with no angle k is 1, which just carries the
        // weight once c is 1. An angle of 0.1 with an angleLift of 5 makes it 1.5.
        float k = (fwd / fl.liftSpeed) * (fwd / fl.liftSpeed) * std::max(1 + fl.angleLift * angle, 0.0f);
        k = std::min(k, fl.maxLift);
        change += k * g * c * t * lift;
    }
    change += t * c * (-fl.wingDamping * upSpeed * U - fl.finDamping * S.dot(v) * S);
    // Drag grows with the square of the speed and equals gravity at dragSpeed; at half that speed
    // it is a quarter of gravity.
    if (speed > 0.01f && g > 0)
        change -= (speed / fl.dragSpeed) * (speed / fl.dragSpeed) * g * t * (v / speed);
    body->setLinearVelocity(v + change * body->getLinearFactor());

    float q = c;
    bool hasTarget = false;
    btVector3 target(0, 0, 0);
    // Without a driver the nose turns toward the direction of travel at half grip. Returning at
    // almost no grip skips the activation at the end, so a parked vehicle can fall asleep.
    if (!driven) {
        q = c * 0.5f;
        if (q <= 0.001f)
            return;
        if (speed > 1) {
            target = v / speed;
            hasTarget = true;
        }
    } else {
        if (q <= 0.001f) {
            body->activate(true);
            return;
        }
        btVector3 look(lookDirection.x, lookDirection.y, lookDirection.z);
        if (hasLookDirection && look.length2() > 0.0001f) {
            target = look.normalized();
            hasTarget = true;
        }
    }
    float pitchTarget = 0, yawTarget = 0, yawError = 0;
    if (hasTarget) {
        btVector3 r = F.cross(target);
        // The cross product's length is the sine of the angle to the target, so with the factor 2
        // the full rate is asked for from 30 degrees off.
        pitchTarget = std::clamp(2 * S.dot(r), -1.0f, 1.0f) * fl.pitchRate;
        yawError = std::clamp(2 * U.dot(r), -1.0f, 1.0f);
        yawTarget = yawError * fl.yawRate;
    }
    if (stallSine > 0.0001f) {
        // Pitching deeper into a stall fades out between 80% and 100% of the stall sine: with 0.3
        // and an alpha of 0.27, half the pitch remains. Pitching back out keeps its full rate.
        float z = (std::fabs(alpha) - 0.8f * stallSine) / (0.2f * stallSine);
        if (z > 0 && (alpha > 0) == (pitchTarget > 0))
            pitchTarget *= std::max(1 - z, 0.0f);
    }
    float rollTarget = 0;
    if (driven && (driverInput.left || driverInput.right)) {
        rollTarget = driverInput.right ? fl.rollRate : -fl.rollRate;
    } else if (fl.levelRate > 0) {
        // World up without its part along the nose is where the up axis points with level wings.
        // It vanishes when the nose points straight up or down, and an overturned vehicle is not
        // levelled either.
        btVector3 level = btVector3(0, 1, 0) - F.y() * F;
        if (level.length2() > 0.0001f) {
            level.normalize();
            float upright = U.dot(level);
            if (upright >= 0) {
                // The bank is positive to the right and yawError positive to the left, hence the
                // minus: a turnBank of 0.6 and a yawError of 0.5 aim for a bank of 0.3 to the
                // left.
                float bank = std::atan2(level.cross(U).dot(F), upright);
                rollTarget = fl.levelRate * std::clamp(2 * (-fl.turnBank * yawError - bank), -1.0f, 1.0f);
            }
        }
    }
    btVector3 omega = body->getAngularVelocity();
    // At full grip an axis reaches its rate in about response seconds. The floor of 0.1 lets an
    // axis whose rate is 0 still brake its spin.
    auto limit = [&](float rate) { return std::max(rate, 0.1f) / fl.response * t * q; };
    steerAxis(omega, S, pitchTarget * q, limit(fl.pitchRate));
    steerAxis(omega, U, yawTarget * q, limit(fl.yawRate));
    steerAxis(omega, F, rollTarget * q, limit(fl.rollRate));
    body->setAngularVelocity(omega);
    body->activate(true);
}

void Vehicle::floatStep(float t, simulation::WaterSurface const& surface) {
    if (!body || !shape || !(t > 0) || body->getInvMass() <= 0 || !(buoyancy > 0 || rowing.on))
        return;
    btVector3 low, high;
    shape->getAabb(btTransform::getIdentity(), low, high);
    float const height = high.y() - low.y();
    if (height <= 0.01f)
        return;
    float const mass = 1 / body->getInvMass();
    float const g = body->getGravity().length();
    float const cx = (low.x() + high.x()) / 2, cz = (low.z() + high.z()) / 2;
    // The four test points lie on the bottom of the shape's box, 70% of the way from its centre to
    // its sides.
    float const dx = 0.7f * (high.x() - cx), dz = 0.7f * (high.z() - cz);
    bool const waves = surface.enabled && surface.windStrength > 0;
    btTransform const& transform = body->getWorldTransform();
    float submerged = 0;
    for (int corner = 0; corner < 4; corner++) {
        btVector3 point(corner & 1 ? cx + dx : cx - dx, low.y(), corner & 2 ? cz + dz : cz - dz);
        btVector3 world = transform * point;
        float water = waves ? surface.waveHeightAt(world.x(), world.z()) : surface.level;
        float depth = (water - world.y()) / height;
        if (!(depth > 0))
            continue;
        depth = std::min(depth, 1.0f);
        submerged += depth * 0.25f;
        // With a buoyancy of 2 the lift equals the weight at half depth. Each point is pushed at
        // its own place, so the deeper side gets more and the hull rights itself.
        if (buoyancy > 0)
            body->applyImpulse(btVector3(0, buoyancy * g * mass * depth * 0.25f * t, 0), world - transform.getOrigin());
    }
    if (submerged <= 0)
        return;
    body->activate(true);
    float const tc = std::min(t, 0.1f);
    if (buoyancy > 0) {
        btVector3 v = body->getLinearVelocity();
        // Exponential damping slows the body but cannot reverse it, however long the step. Up and
        // down motion is damped far more than drifting, which calms the bobbing.
        float across = std::exp(-0.8f * submerged * tc);
        body->setLinearVelocity(btVector3(v.x() * across, v.y() * std::exp(-6 * submerged * tc), v.z() * across));
        body->setAngularVelocity(body->getAngularVelocity() * std::exp(-2 * submerged * tc));
    }
    if (surface.windStrength > 0) {
        btVector3 along(std::cos(surface.windDirection), 0, std::sin(surface.windDirection));
        body->setLinearVelocity(body->getLinearVelocity() +
                                surface.windStrength * 1.5f * submerged * t * along * body->getLinearFactor());
    }
    if (!rowing.on)
        return;
    VehicleRowing const& row = rowing;
    BodyAxes const axes = bodyAxes(*body, forwardAxis);
    // Rowing has full grip from a quarter submerged: 0.1 gives 0.4, and 0.25 or more gives 1.
    float r = 4 * submerged;
    if (r <= 0)
        return;
    r = std::min(r, 1.0f);
    // Read afresh, because buoyancy, damping and wind have changed the velocity by now.
    btVector3 const v = body->getLinearVelocity();
    btVector3 change(0, 0, 0);
    if (driven) {
        float a = thrustFor(driverInput, v.dot(axes.forward), row.thrust, row.reverseThrust, row.maxSpeed,
                            row.maxReverseSpeed);
        if (a != 0)
            change += a * r * t * axes.forward;
    }
    float side = v.dot(axes.side);
    if (std::fabs(side) > 0.0001f)
        change += -side * row.keelDamping * r * t * axes.side;
    body->setLinearVelocity(v + change * body->getLinearFactor());
    // Left and right together cancel out, unlike in flyStep, where right wins.
    if (driven && (driverInput.left != 0) != (driverInput.right != 0)) {
        float sign = driverInput.left ? 1.0f : -1.0f;
        btVector3 omega = body->getAngularVelocity();
        steerAxis(omega, axes.up, sign * row.turnRate * r, std::max(row.turnRate, 0.1f) / row.response * t * r);
        body->setAngularVelocity(omega);
    }
}

} // namespace qvl::vehicles
