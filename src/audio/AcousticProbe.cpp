/*
 * Casts rays into the physics world and sums up the answers as a few numbers: mean wall distance,
 * enclosure, open sky and muffling. The room and sky measurements run on timers fed by the
 * caller's dt and return false between turns, while occlusion answers on each call. Room
 * directions come from setQuality, sky directions from the constructor. Rays and time go into
 * shared totals, which updateStats moves into the figures getStats prints.
 */
#include "audio/AcousticProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include "simulation/PhysicsWorld.h"

namespace qvl::audio {

namespace {

// The three tables are indexed by quality minus 1: quality 2 gives a room probe every 250 ms with
// 24 directions, and one occlusion ray.
constexpr float intervalsMS[] = {400, 250, 150};
constexpr int rayCounts[] = {12, 24, 48};
constexpr int occlusionRayCounts[] = {1, 1, 3};

btVector3 toBt(glm::vec3 const& v) { return {v.x, v.y, v.z}; }

double steadyMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

glm::vec3 fromAngles(float elevationDegrees, float azimuthDegrees) {
    float e = glm::radians(elevationDegrees), a = glm::radians(azimuthDegrees);
    return {std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a)};
}

} // namespace

AcousticProbe::AcousticProbe() : clock(steadyMilliseconds) {
    setQuality(2, 2);
    skyDirections.push_back({0.0f, 1.0f, 0.0f});
    skyWeights.push_back(2);
    for (int i = 0; i < 6; i++) {
        skyDirections.push_back(fromAngles(65, 60.0f * static_cast<float>(i)));
        skyWeights.push_back(1);
    }
    for (int i = 0; i < 8; i++) {
        skyDirections.push_back(fromAngles(35, 22.5f + 45.0f * static_cast<float>(i)));
        skyWeights.push_back(0.6f);
    }
}

void AcousticProbe::setQuality(int reverbQuality, int occlusionQuality) {
    int rq = std::clamp(reverbQuality, 1, 3) - 1;
    int oq = std::clamp(occlusionQuality, 1, 3) - 1;
    probeInterval = intervalsMS[rq];
    occlusionRayCount = occlusionRayCounts[oq];
    int count = rayCounts[rq];
    roomDirections.clear();
    // Spreads the directions evenly over a sphere: heights go down in equal steps while each next
    // ray turns by the golden angle. With 12 rays, y runs from 0.958 to -0.917; the half step
    // keeps both ends off the poles.
    for (int i = 0; i < count; i++) {
        float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
        float across = 1.0f - y * y;
        float rho = across > 0 ? std::sqrt(across) : 0.0f;
        float theta = 2.3999631f * static_cast<float>(i);
        roomDirections.push_back({std::cos(theta) * rho, y, std::sin(theta) * rho});
    }
}

bool AcousticProbe::measure(float dt, simulation::PhysicsWorld const& world, glm::vec3 const& position,
                            btRigidBody const* ignore, float& roomSize, float& enclosure) {
    roomTimer += dt;
    if (!(roomTimer >= probeInterval))
        return false;
    roomTimer = 0;
    double started = clock();
    unsigned cast = 0, hits = 0;
    float distanceSum = 0;
    btVector3 from = toBt(position);
    for (glm::vec3 const& d : roomDirections) {
        if (d.y < -0.05f)
            continue; // the floor says nothing about the room
        float fraction = world.rayHitFraction(from, toBt(position + 40.0f * d), ignore, nullptr);
        cast++;
        if (fraction < 1) {
            hits++;
            distanceSum += fraction * 40.0f;
        }
    }
    // Misses lower the enclosure but do not enter the mean distance. Of 24 directions, 13 pass the
    // floor test; if 6 of them hit at fraction 0.25, the size is 10 and the enclosure 6/13, about
    // 0.46.
    roomSize = hits ? distanceSum / static_cast<float>(hits) : 40.0f;
    enclosure = cast ? static_cast<float>(hits) / static_cast<float>(cast) : 0.0f;
    raysThisSecond += cast;
    timeThisSecond += clock() - started;
    return true;
}

bool AcousticProbe::skyExposure(float dt, simulation::PhysicsWorld const& world, glm::vec3 const& position,
                                btRigidBody const* ignore, float& exposure) {
    skyTimer += dt;
    if (!(skyTimer >= skyInterval))
        return false;
    skyTimer = 0;
    double started = clock();
    float total = 0, open = 0;
    btVector3 from = toBt(position);
    for (size_t i = 0; i < skyDirections.size(); i++) {
        total += skyWeights[i];
        if (world.rayHitFraction(from, toBt(position + 150.0f * skyDirections[i]), ignore, nullptr) >= 1)
            open += skyWeights[i];
    }
    // The weights add up to 12.8, so a roof that stops just the straight-up ray, of weight 2,
    // leaves 10.8 / 12.8, about 0.84.
    exposure = total > 0 ? open / total : 1.0f;
    raysThisSecond += static_cast<unsigned>(skyDirections.size());
    timeThisSecond += clock() - started;
    return true;
}

float AcousticProbe::occlusion(simulation::PhysicsWorld const& world, glm::vec3 const& listener,
                               glm::vec3 const& source, btRigidBody const* ignore1, btRigidBody const* ignore2) {
    glm::vec3 d = source - listener;
    float length = glm::length(d);
    if (!(length >= 1.5f))
        return 0; // also a position that is no number
    double started = clock();
    glm::vec3 n = d / length;
    glm::vec3 across = glm::cross(n, glm::vec3(0.0f, 1.0f, 0.0f));
    // With the source straight above or below, the cross product vanishes and normalizing it would
    // give NaN, so a fixed axis stands in.
    glm::vec3 sideUnit = glm::length(across) > 0.001f ? glm::normalize(across) : glm::vec3(1.0f, 0.0f, 0.0f);
    glm::vec3 side = 0.75f * sideUnit;
    glm::vec3 up = 0.4f * glm::cross(sideUnit, n);
    glm::vec3 const targets[3] = {source, source + side + up, source - side + up};
    float sum = 0;
    for (int i = 0; i < occlusionRayCount; i++) {
        float thickness = world.solidThickness(toBt(listener), toBt(targets[i]), ignore1, ignore2);
        // Each ray's muffling levels off towards 1: 0.75 units of solid give 1 - 1/e, about 0.63.
        // With three rays, one such wall and two free paths average 0.21.
        sum += 1.0f - std::exp(-thickness / 0.75f);
    }
    raysThisSecond += 2 * static_cast<unsigned>(occlusionRayCount);
    timeThisSecond += clock() - started;
    return sum / static_cast<float>(occlusionRayCount);
}

void AcousticProbe::updateStats(float dt) {
    statisticsTimer += dt;
    if (statisticsTimer < 1000)
        return;
    raysLastSecond = raysThisSecond;
    timeLastSecond = timeThisSecond;
    raysThisSecond = 0;
    timeThisSecond = 0;
    statisticsTimer = 0;
}

std::string AcousticProbe::getStats() const {
    char text[64];
    std::snprintf(text, sizeof text, "%u rays/s, %.2f ms/s", raysLastSecond, timeLastSecond);
    return text;
}

} // namespace qvl::audio
