#pragma once

// A small four-wheeled car on the server's headless physics world (its ground plane), stepped
// tick by tick as the server's loop steps it; for tests that need a car to settle and fall
// asleep through the simulation rather than being put to sleep by hand.
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles::test {

constexpr float substepMs = 1000.0f / 60.0f;

// Four wheels under a 4 × 8 studs body three plates high, facing +z, at rest above the ground of
// `world`.
// With `oneStudBricks` the body is built of 4 × 8 one-stud bricks three plates high (a compound of
// 32 boxes, as a vehicle built brick by brick is), else of one brick.
inline std::shared_ptr<Vehicle> makeParkedCar(std::shared_ptr<simulation::PhysicsWorld> const& world,
                                              simulation::ObjHolder<Vehicle>& vehicles,
                                              btVector3 const& at = btVector3(0, 3, 0), bool oneStudBricks = false) {
    auto vehicle = vehicles.create();
    bricks::Brick body;
    body.width = oneStudBricks ? 1 : 4;
    body.length = oneStudBricks ? 1 : 8;
    body.height = 3;
    for (int x = 0; x < (oneStudBricks ? 4 : 1); x++)
        for (int z = 0; z < (oneStudBricks ? 8 : 1); z++) {
            body.x = x;
            body.z = z;
            vehicle->bricks.push_back(body);
        }
    vehicle->brickOffset = {-2, -0.6f, -4};
    for (float x : {-2.2f, 2.2f})
        for (float z : {-3.0f, 3.0f}) {
            VehicleWheel wheel;
            wheel.radius = 0.8f;
            wheel.connectionPoint = {x, -0.3f, z};
            wheel.steerAngle = z > 0 ? 0.5f : 0.0f;
            vehicle->wheels.push_back(std::move(wheel));
        }
    EXPECT_TRUE(vehicle->buildServer(world, nullptr, at));
    return vehicle;
}

// Steps the world `seconds` long in server ticks, `eachTick` before every one.
inline void stepCar(simulation::PhysicsWorld& world, Vehicle& car, float seconds,
                    std::function<void()> const& eachTick = {}) {
    for (int tick = 0; tick < static_cast<int>(std::lround(seconds * 60)); tick++) {
        if (eachTick)
            eachTick();
        world.step(substepMs);
        car.updateWheelStates();
    }
}

} // namespace qvl::vehicles::test
