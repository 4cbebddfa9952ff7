#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class btCollisionObject;

namespace qvl::audio {
class AudioSystem;
}
namespace qvl::render {
class Camera;
}
namespace qvl::simulation {
class Dynamic;
class Item;
class PhysicsWorld;
class WaterSurface;
struct PlayerController;
} // namespace qvl::simulation
namespace qvl::tools {
class ItemHotbar;
}
namespace qvl::ui {
class InputMap;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::client {

class Client;
struct Simulation;

// The client's own side of movement: it steps the player controllers the server gave it, so the
// own body moves at once, sends their inputs, and lets the local physics move for a short while
// the loose objects that the own body pushes. Keeps its scratch lists, so a frame allocates
// nothing once the lists have grown. Main thread only.
class ControllerStep {
public:
    // A pushed object is predicted until this long after the last push or extension.
    static constexpr uint32_t predictionHoldMs = 250;
    // No prediction outlives its last start by more than this.
    static constexpr uint32_t predictionLimitMs = 1500;
    // Below this squared speed (0.5 units a second) a prediction is not extended.
    static constexpr float minPredictedSpeedSquared = 0.25f;

    // What the frame knows about the mouse and the interface when the controllers run.
    struct FrameInput {
        bool mouseLocked = false;
        bool rightButtonHeld = false;
        bool leftButtonHeld = false;
        bool rightButtonTaken = false; // the right button belongs to a vehicle
        bool freeCameraOn = false;
        bool ghostBrickShown = false;
    };

    // The prediction step of one controller: the eight inputs read from the key bindings (a
    // press of Jump counts once), the look and position from the camera, jets and crawling
    // from the caller. Returns true when the controller's body is gone.
    static bool control(simulation::PlayerController& controller, ui::InputMap& input, render::Camera const& camera,
                        float milliseconds, simulation::PhysicsWorld& world, bool jet, bool crawl,
                        simulation::WaterSurface const& water);

    // Steps every player controller in list order with this frame's input; a controller whose
    // body is gone is erased with no sound and no request. A jump plays "Jump" (when the server
    // registered it) and, with a connection, each controller's request 7 goes out on channel 4
    // when it is due at `nowMs`. Nothing without a physics world.
    void updateControllers(Simulation& simulation, simulation::PhysicsWorld* world, ui::InputMap& input,
                           FrameInput const& frame, float milliseconds, simulation::WaterSurface const& water,
                           audio::AudioSystem* audio, Client* client, uint32_t nowMs);

    // Starts or extends the local prediction of the loose dynamics that the own objects push;
    // nothing without a physics world or with prediction off (running ones then lapse).
    void predictLocalCollisions(Simulation& simulation, simulation::PhysicsWorld* world, bool enabled, double nowMs);

    // The first controlled object, or empty.
    static std::shared_ptr<simulation::Dynamic> getOwnPlayer(Simulation const& simulation);
    // The item in the hot bar's selected slot once it has arrived, or empty.
    static std::shared_ptr<simulation::Item> getOwnEquippedItem(Simulation const& simulation,
                                                                tools::ItemHotbar const* hotbar);
    // The vehicle the own body drives, or empty.
    static std::shared_ptr<vehicles::Vehicle> getDrivenVehicle(Simulation const& simulation);
    // The vehicle the own body sits in as driver or passenger, or empty.
    static std::shared_ptr<vehicles::Vehicle> getRiddenVehicle(Simulation const& simulation);

private:
    // True when a body touching `body` belongs to a dynamic this client does not simulate.
    bool touchesUncontrolled(simulation::PhysicsWorld const& world, btCollisionObject const* body);

    std::vector<btCollisionObject*> touching;
    std::vector<btCollisionObject*> touchingOther;
};

} // namespace qvl::client
