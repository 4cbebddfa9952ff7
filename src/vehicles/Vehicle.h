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

#include "bricks/Brick.h"
#include "bricks/BrickAttachments.h"
#include "network/AcceptedPlayer.h"
#include "simulation/EmitterClock.h"
#include "simulation/Interpolator.h"
#include "simulation/SimObject.h"
#include "simulation/VehicleAnchor.h"

namespace qvl::graphics {
class Model;
class ModelInstance;
} // namespace qvl::graphics
namespace qvl::simulation {
class Dynamic;
class DynamicType;
class PhysicsBody;
class PhysicsWorld;
class WaterSurface;
} // namespace qvl::simulation
namespace qvl::bricks {
class BrickGroupLink;
class BrickTypes;
} // namespace qvl::bricks

namespace qvl::vehicles {

class VehicleRaycaster;

// The five driving flags of one tick, one byte each.
struct DriveInput {
    uint8_t forward = 0;
    uint8_t backward = 0;
    uint8_t left = 0;
    uint8_t right = 0;
    uint8_t brake = 0;
};

struct VehicleFlight {
    bool on = false;
    float thrust = 0, reverseThrust = 0, maxSpeed = 120, maxReverseSpeed = 30, liftSpeed = 60, maxLift = 8,
          stallSpeed = 20, angleLift = 2.5f, stallAngle = 0.35f, wingDamping = 1.2f, finDamping = 0.9f, dragSpeed = 150,
          pitchRate = 1.4f, yawRate = 0.7f, rollRate = 2.2f, response = 0.25f, levelRate = 0.8f, turnBank = 0.7f;

    // Brings each value into its range; one that is not finite takes its default.
    void clampValues();
};

struct VehicleRowing {
    bool on = false;
    float thrust = 10, reverseThrust = 5, maxSpeed = 12, maxReverseSpeed = 5, turnRate = 1.0f, response = 0.4f,
          keelDamping = 1.5f;

    // Brings each value into its range; one that is not finite takes its default.
    void clampValues();
};

// One wheel, in the order of the raycast vehicle's wheels.
struct VehicleWheel {
    VehicleWheel();
    ~VehicleWheel();
    VehicleWheel(VehicleWheel&&) noexcept;
    VehicleWheel& operator=(VehicleWheel&&) noexcept;

    // Takes the nine tuning values of a wheel's settings.
    void applySettings(bricks::WheelSettings const& settings);

    glm::vec3 connectionPoint{0.0f}; // body space: the wheel's centre raised by suspensionLength
    float radius = 1.0f;
    float width = 1.0f;
    float engineForce = 200, brakeForce = 400, steerAngle = 0.5f, suspensionLength = 0.7f, suspensionStiffness = 100,
          dampingCompression = 6, dampingRelaxation = 10, frictionSlip = 1.2f, rollInfluence = 0.6f;
    float steerNow = 0.0f;
    float suspensionNow = 0.0f;
    bool inContact = false;
    bool skidding = false;
    float rollAngle = 0.0f;                                 // client
    std::unique_ptr<graphics::ModelInstance> wheelInstance; // client
    simulation::EmitterClock dirtClock;                     // client: the dirt particles' clock
};

// One passenger seat.
struct PassengerSeat {
    glm::vec3 position{0.0f};                              // body space: where the seated body rests
    int32_t occupantId = -1;                               // the seated dynamic's id, -1 empty
    std::weak_ptr<network::AcceptedPlayer> occupantClient; // server
    std::weak_ptr<simulation::Dynamic> drawnOccupant;      // client
    bool broken = false;                                   // server: never free again
};

// A replicated vehicle (kind 7): a body of bricks (modelTypeId -1) or of a dynamic type's model,
// riding on a Bullet raycast vehicle on the server and drawn from its records on a client. The
// rigid body's user pointer keeps the vehicle alive while the vehicle is registered
// (requestDestruction drops it). Main thread only.
class Vehicle : public simulation::VehicleAnchor {
public:
    static constexpr size_t maxWheels = 24;
    static constexpr size_t maxSeats = 32;
    static constexpr size_t maxBricks = 10000;
    static constexpr uint16_t noDirt = 65535;
    static constexpr int32_t brickVehicle = -1; // the modelTypeId of a vehicle of bricks

    Vehicle();
    ~Vehicle() override;

    // The vehicle that a light, an emitter or a rope end is fixed to (every VehicleAnchor is a
    // Vehicle), for the client that draws them from the vehicle's drawn pose; empty once gone.
    static std::shared_ptr<Vehicle> of(std::weak_ptr<simulation::VehicleAnchor> const& anchor) {
        return std::static_pointer_cast<Vehicle>(anchor.lock());
    }

    // --- SimObject (VehicleRecords.cpp) ---
    // Drops the body's reference to this vehicle; nothing without a body.
    void requestDestruction() override;
    // An update is due at most every 25 ms: while the body moves, when something is pending, or
    // once more than 1500 ms passed since the last record. Never without a body.
    bool requiresNetUpdate() override;
    void onCreation() override {}
    unsigned getCreationPacketBytes() const override;
    unsigned getUpdatePacketBytes() const override;
    bool getNetRelevancePosition(glm::vec3& out) const override;
    void scaleUpdateInterval(unsigned char* record, unsigned factor) const override;
    void addToCreationPacket(unsigned char* out) const override;
    void addToUpdatePacket(unsigned char* out) override;

    // --- Records (VehicleRecords.cpp) ---
    unsigned char getFlags() const;
    void readFlags(unsigned char flags);
    // The length of the creation record at `data`, 0 when `available` cannot hold it.
    static unsigned readCreationBytes(unsigned char const* data, size_t available);
    // The length of this vehicle's update record at `data`, 0 when `available` cannot hold it.
    unsigned readUpdateBytes(unsigned char const* data, size_t available) const;
    // Client: reads a whole record that readCreationBytes measured. A float that is not finite
    // takes its field's default (one error line names the vehicle).
    void readCreation(unsigned char const* data);
    void readUpdate(unsigned char const* data, float bufferTarget);
    // Packet 12 recolouring this vehicle: 23 bytes.
    std::string makePaintPacket() const;
    // Packets 34: the body bricks, 59 a packet; none without bricks.
    std::vector<std::string> makeBrickPackets() const;
    // Packet 38 (vehicleBricksBroken; bytes in core/ProtocolIds.h): bricks knocked off.
    std::string makeBricksBrokenPacket(uint16_t countBefore, std::vector<uint16_t> const& indices,
                                       glm::vec3 const& centre, float strength) const;
    void setPaintColor(glm::vec4 const& colour);

    // --- Body (VehicleBody.cpp) ---
    // Makes `shape` and `ownedShapes` from the colliding bricks (or the model box); false, with
    // no shape, when nothing is solid.
    bool buildShape(bricks::BrickTypes const* types);
    // Server: shape, rigid body, raycaster, raycast vehicle and wheels, the body's origin at
    // `position`, in `world`. False when a body exists, there is no world or nothing is solid.
    bool buildServer(std::shared_ptr<simulation::PhysicsWorld> const& world, bricks::BrickTypes const* types,
                     btVector3 const& position);
    // Removes body bricks by index (repeats and indices past the end ignored) and their children
    // from the shape; the shape stays whole when nothing solid would remain.
    void removeBricks(std::vector<uint16_t> indices, bricks::BrickTypes const* types);

    // --- Wheels and commands (VehicleWheels.cpp) ---
    // Brake, steering and engine for every wheel; true when the engine was cut for speed.
    bool drive(bool forward, bool backward, bool left, bool right, bool brake);
    void coast();
    void park();
    void updateWheelStates();
    btTransform getWheelTransform(int index) const;
    glm::vec3 getWheelRestPoint(int index) const;
    void getBodyTransform(bool drawn, glm::vec3& position, glm::quat& rotation) const;
    // Stands the vehicle level with its heading, lifted, at rest.
    void flipUpright();
    // Moves the body to the position at rest, its suspension reset.
    void teleport(btVector3 const& position);

    // --- Flight, floating and rowing (VehicleFlight.cpp) ---
    // One physics substep of flight: thrust, lift, wing and fin damping and drag on the body's
    // velocity, and its angular velocity steered toward the look direction, rolled on the keys
    // or levelled. Nothing unless flight is on and the body is dynamic.
    void flyStep(float seconds);
    // One physics substep on the water: buoyant pushes at four points under the hull, water
    // drag, the waves' current and rowing. Nothing until part of the hull's bottom is wet.
    void floatStep(float seconds, simulation::WaterSurface const& surface);

    // --- Animations (VehicleRecords.cpp) ---
    // Server: adds a looping animation (0..254, at most 32, none twice).
    void startLoop(int id);
    // Server: removes a looping animation; a negative id removes every one.
    void stopLoop(int id);
    // Server: starts an animation once (0..254).
    void playOneShot(int id);
    // Client: the drawn model plays exactly these looping animations; the list becomes loopList.
    void syncLoops(std::vector<uint8_t> const& ids);

    // The vehicle's rigid body, null before the vehicle is built.
    btRigidBody* getBody() const final { return body; }
    // The body's linear velocity (what Doppler follows); zero without a body.
    btVector3 getVelocity() const { return body ? body->getLinearVelocity() : btVector3(0, 0, 0); }

    // Physics and replication
    std::vector<std::unique_ptr<btCollisionShape>> ownedShapes;
    std::vector<std::shared_ptr<btCollisionShape>> sharedShapes; // special types' shapes in use
    std::shared_ptr<btCompoundShape> shape;
    // A vehicle of bricks: the index in `bricks` of each child of `shape`, -1 for a child whose
    // brick is gone while the shape stayed (nothing solid was left).
    std::vector<int32_t> childBricks;
    std::unique_ptr<VehicleRaycaster> raycaster;
    std::unique_ptr<btRaycastVehicle> raycastVehicle;
    std::shared_ptr<simulation::PhysicsWorld> raycastWorld; // the world raycastVehicle was added to
    uint32_t lastUpdateTime = 0;
    // The last record went out while the body slept: the next one starts the copies afresh.
    bool lastRecordAsleep = false;
    bool needsUpdate = false;
    bool brakingOrSteering = false;
    bool wheelsParked = false;                       // the wheels hold what park() gives them, until a drive or coast
    bricks::BrickGroupLink* brickRenderer = nullptr; // client: the brick group's renderer (not owned)
    int32_t brickGroup = -1;

    // Flight, controls, floating
    VehicleFlight flight;
    DriveInput driverInput;
    glm::vec3 lookDirection{0.0f};
    bool hasLookDirection = false;
    bool driven = false;
    float buoyancy = 0.0f;
    VehicleRowing rowing;
    bool standing = false; // the driver stands instead of sitting
    bool scriptDriving = false;
    DriveInput scriptInput;
    bool scriptedDriver = false;

    // Bricks and geometry
    std::vector<bricks::Brick> bricks;      // body bricks, id 0, positions from the grid corner
    std::vector<bricks::Brick> wheelBricks; // server
    uint32_t brickCount = 0;                // client: announced by the creation record
    glm::vec3 brickOffset{0.0f};
    glm::vec3 forwardAxis{0.0f, 0.0f, 1.0f};
    glm::vec3 seatPosition{0.0f};
    float exitHeight = 1.0f;
    std::vector<VehicleWheel> wheels;
    int32_t modelTypeId = brickVehicle;
    int32_t wheelModelTypeId = -1;
    glm::vec3 boxHalfExtents{1.0f};
    glm::vec3 boxOffset{0.0f};
    float mass = 40.0f;
    float impulseMass = 0.0f;

    // Appearance and animation
    std::unique_ptr<graphics::ModelInstance> bodyModel; // client
    glm::vec4 paintColor{0.0f};
    bool hasPaint = false;
    bool paintFollowsSpawnBrick = false;
    uint8_t steeringAnimationId = 255;
    float steeringAnimationAngle = 0.0f;
    float drawnSteering = 0.0f;
    glm::vec3 modelHalfExtents{0.0f}; // client: the drawn model's half extents times its scale
    std::vector<uint8_t> loopList;
    int32_t loopResendCount = 0;
    int32_t oneShotId = -1;
    uint8_t oneShotCounter = 0;
    int32_t oneShotResendCount = 0;

    // Seats, steering, body, ownership
    std::vector<PassengerSeat> seats;
    bricks::SteeringSettings steering;
    uint16_t dirtEmitterType = noDirt;
    // The rigid body: the owned one on the server, or one set from outside (tests).
    btRigidBody* body = nullptr;
    std::unique_ptr<simulation::PhysicsBody> ownedBody;
    int32_t driverId = -1;
    std::weak_ptr<network::AcceptedPlayer> driverClient;
    int32_t builderId = -1;
    // Server: the address the builder connected from, empty for none. A player's vehicles
    // outlive the connection that built them: the bound on what one player's vehicles hold
    // counts the builder's address, so that leaving and joining again makes no room.
    std::string builderAddress;
    // The brick whose vehicle spawn made it, -1 for none (wide enough for every u32 id and -1).
    int64_t spawnBrickId = -1;
    bool destructable = false;

    // Sound and light
    std::string music;
    float musicVolume = 1.0f;
    float musicPitch = 1.0f;
    int32_t musicLoopId = -1;
    std::string horn;
    bricks::BrickAttachments headlight; // only its light block; hasLight: the vehicle has one
    bool headlightOn = false;
    int32_t headlightLightId = -1;
    glm::vec3 frontCentre{0.0f};
    bool netFlags[4] = {false, false, false, false}; // client: has headlight, lit, flight, rowing
    std::vector<uint32_t> lightIds;
    std::vector<uint32_t> emitterIds;

    // Water, driving state, client drawing
    std::vector<bool> wheelsInWater;
    std::vector<uint32_t> wheelSplashTimes;
    uint32_t lastMaxSpeedNoticeMs = 0;
    simulation::Interpolator interpolator;
    glm::vec3 netVelocity{0.0f};
    glm::vec3 drawnPosition{0.0f};
    glm::quat drawnRotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool hasDrawnTransform = false;
    std::weak_ptr<simulation::Dynamic> drawnDriver;
    graphics::Model* wheelModel = nullptr; // not owned
    bool inWater = false;                  // the water sounds' crossing state
    uint32_t lastWaterSoundMs = 0;
    // The water ripples' state: in the water at the last check, seen before, distance since the
    // last wake ring.
    bool rippleInWater = false;
    bool rippleSeen = false;
    float rippleTravelled = 0.0f;

    // --- Client drawing and seats (VehicleDrawing.cpp) ---
    // Client: once every brick arrived (at once for a model vehicle) the shape, a kinematic body
    // in `world` (none without one), the brick group or body model, the wheel models and the
    // paint. Runs once; the renderer and the models may be null (a headless copy).
    void finishClient(std::shared_ptr<simulation::PhysicsWorld> const& world, bricks::BrickTypes const* types,
                      bricks::BrickGroupLink* renderer, graphics::Model* defaultWheelModel,
                      std::vector<std::shared_ptr<simulation::DynamicType>> const& dynamicTypes);
    // Follows the interpolated pose smoothly: it closes 1 - e^(-15 t) of the distance in t seconds
    // whatever the frame rate; rolls the wheels and steers a model's animation.
    void updateSnapshot(float milliseconds);
    // The free passenger seat nearest to the point, -1 when none.
    int findFreeSeat(glm::vec3 const& point) const;
    // How far back a following camera stays: 2.2 × the horizontal half diagonal of the model's
    // box (a model vehicle) or of the shape's bounds; 2.2 × √2 without either.
    float getCameraDistance() const;
    glm::mat4 getDrawnTransform() const;
    // The drawn pose followed by the bricks' offset: takes the vehicle's brick coordinates to the
    // world; its brick group is drawn with it.
    glm::mat4 getBrickTransform() const;
    // The drawn wheel: its connection point lowered by its current suspension, turned by its
    // steer about the vehicle's up axis and rolled about its axle.
    glm::mat4 getDrawnWheelTransform(int wheel) const;
    // The driver's seat from the drawn pose (`drawn`, or without a body) or from the body,
    // turned so that the body's front (-z) looks along forwardAxis.
    glm::mat4 getSeatTransform(bool drawn) const;
    // A passenger seat (out of range: the driver's). On a vehicle of bricks the passenger faces
    // the look direction taken into the vehicle's frame, elsewhere the forward vector; it sits
    // as high as its own box reaches down.
    glm::mat4 getPassengerTransform(int seat, simulation::Dynamic const& passenger, glm::vec3 const& lookDirection,
                                    bool drawn) const;
    // Forgets a seat's occupant (-1: the driver); a player still there leaves the vehicle and its
    // body returns to the world just above the seat.
    void releaseSeated(int seat, float snapshotBufferMs);
    // The driver's seat, then every passenger seat.
    void releaseEveryone(float snapshotBufferMs);
    // Packet 35 (vehicleDriver; bytes in core/ProtocolIds.h): the driver and every passenger seat's
    // occupant.
    std::string makeDriverPacket() const;

private:
    glm::mat4 basePose(bool drawn) const;
    // Mass and inertia of a brick vehicle's compound: one per child.
    void brickMassAndInertia(float& bodyMass, btVector3& inertia) const;
};

// The vehicle whose rigid body that is; empty for a null, foreign or released body.
std::shared_ptr<Vehicle> vehicleFromBody(btCollisionObject const* body);

} // namespace qvl::vehicles
