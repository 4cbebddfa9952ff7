#pragma once

#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace qvl::simulation {

// One received state of a networked object with the moment it is to be shown.
struct Snapshot {
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    double time = 0; // play-out time, milliseconds of simulationNow
};

// The shorter-arc spherical blend used for drawn rotations; component-wise linear (not
// normalised) when the two are nearly equal.
glm::quat shortestSlerp(glm::quat const& from, glm::quat to, float fraction);

// Smooths the states that the server sends at irregular moments into a drawn position and
// rotation: each received state is scheduled a little into the future and the drawing blends
// between the two snapshots around now. The number of future snapshots (the play-out delay) is
// steered toward a target by scheduling them closer together or further apart. Knows nothing
// of the object it serves. Main thread only.
class Interpolator {
public:
    // Adds a received state. `target` is the wished number of buffered snapshots, `interval`
    // the milliseconds the sender says lie since its previous state (0: none; 0 and 255 or more
    // stamp the snapshot now and drop the ones scheduled later).
    void addSnapshot(glm::vec3 const& position, glm::quat const& rotation, float target, unsigned interval);
    void addSnapshot(glm::vec3 const& position, glm::quat const& rotation, float target, unsigned interval, double now);

    // The blended position and rotation to draw now; the origin and the identity while empty.
    glm::vec3 getPosition() const;
    glm::vec3 getPosition(double now) const;
    glm::quat getRotation() const;
    glm::quat getRotation(double now) const;

    // Empties the buffer (an object that jumps).
    void reset();

    std::vector<Snapshot> const& getSnapshots() const { return buffer; }

private:
    // The newest snapshot earlier than now (-1 when none) and the blend fraction toward the next.
    int findPast(double now, float& fraction) const;

    std::vector<Snapshot> buffer; // oldest first, times never decrease
    uint32_t addedCount = 0;
};

} // namespace qvl::simulation
