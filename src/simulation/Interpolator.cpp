/*
 * Schedules received snapshots on a play-out timeline and blends between the two that surround a
 * given moment. addSnapshot prunes old entries, picks a time no earlier than the newest one kept
 * and appends, so the buffer stays sorted; findPast relies on that order when it searches from the
 * newest end. The position and rotation getters share findPast and hold the first or last snapshot
 * when the moment lies outside the buffered span.
 */
#include "simulation/Interpolator.h"

#include <algorithm>
#include <cmath>

#include "simulation/SimClock.h"

namespace qvl::simulation {

glm::quat shortestSlerp(glm::quat const& from, glm::quat to, float fraction) {
    float d = glm::dot(from, to);
    // A quaternion and its negative are the same rotation, so flipping one end when the dot is
    // negative takes the shorter way round.
    if (d < 0.0f) {
        to = -to;
        d = -d;
    }
    // Near 1 the sine of the angle approaches zero and could not be divided by; the test also
    // keeps a dot rounded above 1 out of acos.
    if (d > 1.0f - 1.1920929e-7f)
        return from * (1.0f - fraction) + to * fraction;
    float angle = std::acos(d);
    return (from * std::sin((1.0f - fraction) * angle) + to * std::sin(fraction * angle)) / std::sin(angle);
}

void Interpolator::addSnapshot(glm::vec3 const& position, glm::quat const& rotation, float target, unsigned interval) {
    addSnapshot(position, rotation, target, interval, simulationNow());
}

void Interpolator::addSnapshot(glm::vec3 const& position, glm::quat const& rotation, float target, unsigned interval,
                               double now) {
    // Keep the newest past snapshot and the one before it, and every future one.
    for (int k = static_cast<int>(buffer.size()) - 1; k >= 0; k--) {
        if (buffer[k].time < now) {
            if (k >= 2)
                buffer.erase(buffer.begin(), buffer.begin() + (k - 1));
            break;
        }
    }

    double base = now;
    if (!buffer.empty() && buffer.back().time > now)
        base = buffer.back().time;

    addedCount++;

    // Each snapshot away from the target changes the spacing by a tenth. With target 3 and 6
    // buffered the factor is 0.7, its root 0.84, so a 30 ms interval becomes about 25 ms; with 1
    // buffered it is 1.2, giving 36 ms.
    float factor = 1.0f - (static_cast<float>(buffer.size()) - target) * 0.1f;
    if (factor < 1.0f)
        factor = std::sqrt(std::max(factor, 0.1f));

    float scaled = static_cast<float>(interval);
    if (factor <= 1.0f) {
        scaled *= factor;
    } else {
        // A buffer that runs short slows only once the first `target` snapshots are in.
        float whole = std::trunc(target);
        if (!(whole >= 0.0f) || static_cast<double>(addedCount) > static_cast<double>(whole))
            scaled *= factor;
    }

    double time;
    if (interval == 0 || interval >= 255) {
        // Later snapshots must go before one stamped now is appended, or the times would no longer
        // ascend.
        while (!buffer.empty() && buffer.back().time > now)
            buffer.pop_back();
        time = now;
    } else {
        time = base + scaled;
    }
    buffer.push_back(Snapshot{position, rotation, time});
}

int Interpolator::findPast(double now, float& fraction) const {
    fraction = 0.0f;
    for (int i = static_cast<int>(buffer.size()) - 1; i >= 0; i--) {
        if (buffer[i].time < now) {
            if (i + 1 < static_cast<int>(buffer.size())) {
                double span = buffer[i + 1].time - buffer[i].time;
                // For times 100 and 150 and now 120 the fraction is 0.4.
                fraction = span > 0 ? static_cast<float>((now - buffer[i].time) / span) : 1.0f;
            }
            return i;
        }
    }
    return -1;
}

glm::vec3 Interpolator::getPosition() const { return getPosition(simulationNow()); }

glm::vec3 Interpolator::getPosition(double now) const {
    if (buffer.empty())
        return glm::vec3(0.0f);
    float fraction;
    int past = findPast(now, fraction);
    if (past < 0)
        return buffer.front().position;
    if (past + 1 == static_cast<int>(buffer.size()))
        return buffer[past].position;
    return buffer[past].position * (1.0f - fraction) + buffer[past + 1].position * fraction;
}

glm::quat Interpolator::getRotation() const { return getRotation(simulationNow()); }

glm::quat Interpolator::getRotation(double now) const {
    if (buffer.empty())
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    float fraction;
    int past = findPast(now, fraction);
    if (past < 0)
        return buffer.front().rotation;
    if (past + 1 == static_cast<int>(buffer.size()))
        return buffer[past].rotation;
    return shortestSlerp(buffer[past].rotation, buffer[past + 1].rotation, fraction);
}

void Interpolator::reset() {
    buffer.clear();
    addedCount = 0;
}

} // namespace qvl::simulation
