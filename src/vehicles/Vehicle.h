#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "simulation/EmitterClock.h"
#include "simulation/SimObject.h"

namespace qvl::graphics {
class Model;
class ModelInstance;
} // namespace qvl::graphics
namespace qvl::simulation {
class Dynamic;
}

namespace qvl::vehicles {

// A replicated vehicle built from bricks, with one rigid body that places the lights, emitters
// and rope ends fixed to it.
//
// Least form: an id (from SimObject) and a body pointer that is null until the vehicle is built.
// Building, records, steering and drawing come with the vehicles subsystem.
class Vehicle : public simulation::SimObject {
public:
    Vehicle();
    ~Vehicle() override;

    void requestDestruction() override {}
    void onCreation() override {}
    unsigned getCreationPacketBytes() const override { return 0; }
    unsigned getUpdatePacketBytes() const override { return 0; }
    void addToCreationPacket(unsigned char*) const override {}
    void addToUpdatePacket(unsigned char*) override {}

    // Advances the drawn pose between received snapshots; there are none in this form.
    void updateSnapshot(float) {}
    // The body's velocity; none (zero) before the vehicle is built.
    btVector3 getVelocity() const { return body ? body->getLinearVelocity() : btVector3(0, 0, 0); }

    // The vehicle's rigid body, null before the vehicle is built. Not owned here in this form.
    btRigidBody* getBody() const { return body; }
    btRigidBody* body = nullptr;

    // Seats and fittings that players' requests use. Least form: nothing fills them yet, so a
    // vehicle has no driver, no passenger seats, no headlight, horn or wheels.
    int32_t driver = -1;             // the driver's net id, -1 when none
    std::vector<int32_t> passengers; // per passenger seat its occupant's net id, -1 when free
    bool hasHeadlight = false;
    bool headlightOn = false;
    std::string hornSound; // empty: no horn
    unsigned wheelCount = 0;
    bool inWater = false;          // the water sounds' crossing state
    uint32_t lastWaterSoundMs = 0;

    // The free passenger seat nearest to the point, -1 when none. Least form: the first free one.
    int findFreeSeat(glm::vec3 const& point) const;
    // Turns the vehicle upright. Least form: nothing to turn before vehicles are built.
    void flipUpright() {}
    // Moves the vehicle's body (when it has one) to the position, at rest.
    void teleport(btVector3 const& position);
    // The brick whose vehicle spawn made it, -1 for none; a brick counts a vehicle as its own
    // only while this names it.
    int64_t spawnBrickId = -1;
    // The player who built the spawn brick, -1 for none.
    int32_t builder = -1;
    glm::vec4 paint{1.0f};
    // Set while the paint is the spawn brick's colour, which a repaint of the brick then follows.
    bool paintFollowsSpawnBrick = false;

    // --- What the client draws and seats (least form: tests and the records set the fields) ---
    static constexpr uint32_t brickVehicle = 0xffffffffu; // the model index of a vehicle of bricks
    static constexpr uint16_t noDirt = 65535;
    struct Wheel {
        Wheel();
        ~Wheel();
        Wheel(Wheel&&) noexcept;
        Wheel& operator=(Wheel&&) noexcept;
        glm::vec3 offset{0.0f}; // the hub in the vehicle's own frame
        float radius = 1.0f;    // 0.05 to 20
        std::unique_ptr<graphics::ModelInstance> instance;
        bool dirt = false; // driven fast with ground contact: the wheel kicks up dirt
        simulation::EmitterClock dirtClock;
    };
    struct Seat {
        glm::vec3 offset{0.0f}; // in the vehicle's own frame
        std::weak_ptr<simulation::Dynamic> seated; // the occupant seated last
    };
    uint32_t modelIndex = brickVehicle;
    graphics::Model* model = nullptr; // a model vehicle's model, not owned
    std::unique_ptr<graphics::ModelInstance> modelInstance;
    bool hasFlight = false;
    bool standing = false; // a model vehicle whose occupants do not sit
    glm::vec3 headlightPosition{0.0f};
    glm::vec3 forward{0.0f, 0.0f, 1.0f};
    float exitHeight = 1.0f; // how far a leaving driver is raised
    Seat driverSeat;
    std::vector<Seat> passengerSeats; // parallel to `passengers`
    graphics::Model* wheelModel = nullptr; // not owned
    uint16_t dirtEmitterType = noDirt;
    std::vector<Wheel> wheels;
    glm::vec3 drawnPosition{0.0f};
    glm::quat drawnRotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool hasDrawnTransform = false;
    // The water ripples' state: in the water at the last check, seen before, distance since the
    // last wake ring.
    bool rippleInWater = false;
    bool rippleSeen = false;
    float rippleTravelled = 0.0f;

    // How far back a following camera stays: 2.2 × the horizontal half diagonal of the model's
    // box (a model vehicle) or of the body's bounds; 2.2 × √2 without either.
    float getCameraDistance() const;
    // A vehicle of bricks: its brick group in the client's brick renderer (-1 none) and where the
    // grid corner of its bricks lies in the body's frame.
    int32_t brickGroup = -1;
    glm::vec3 brickOffset{0.0f};

    // The drawn pose (the body's when nothing was drawn yet) and one wheel's drawn pose.
    glm::mat4 getDrawnTransform() const;
    // The drawn pose followed by the bricks' offset: takes the vehicle's brick coordinates to the
    // world; its brick group is drawn with it.
    glm::mat4 getBrickTransform() const;
    glm::mat4 getDrawnWheelTransform(int wheel) const;
    // The driver's seat from the drawn pose (`drawn`, or without a body) or from the body.
    glm::mat4 getSeatTransform(bool drawn) const;
    // A passenger seat (out of range: the driver's). On a vehicle of bricks the passenger faces
    // the look direction taken into the vehicle's frame, elsewhere the forward vector; it sits
    // as high as its own box reaches down.
    glm::mat4 getPassengerTransform(int seat, simulation::Dynamic const& passenger, glm::vec3 const& lookDirection,
                                    bool drawn) const;
    // Forgets a seat's occupant (-1: the driver); a player still there leaves the vehicle and its
    // body returns to the world just above the seat.
    void releaseSeated(int seat, float snapshotBufferMs);
    void setPaintColor(glm::vec4 const& colour) { paint = colour; }
    // Packet 12 recolouring this vehicle: 23 bytes.
    std::string makePaintPacket() const;

private:
    glm::mat4 basePose(bool drawn) const;
};

} // namespace qvl::vehicles
