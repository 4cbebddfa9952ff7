#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/type_precision.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "simulation/ObjHolder.h"
#include "simulation/SimObject.h"

namespace qvl {
class ByteReader;
}

namespace qvl::simulation {

class BrickAnchors;
class Dynamic;
class PhysicsWorld;
class VehicleAnchor;
class RopeConstraint;

// One end of a rope: a point in the world, a dynamic, a brick or a vehicle, and optionally the
// dynamic it is drawn on.
struct RopeEnd {
    static constexpr unsigned char kindPoint = 0;
    static constexpr unsigned char kindDynamic = 1;
    static constexpr unsigned char kindBrick = 2;
    static constexpr unsigned char kindVehicle = 3;

    unsigned char kind = kindPoint;
    uint32_t targetId = 0xffffffffu;
    // The anchor in the tied object's frame (dynamic, vehicle) or in the world (point, brick).
    glm::vec3 offset{0.0f};
    int32_t drawnOnId = -1;
    glm::vec3 drawnOffset{0.0f};
    std::weak_ptr<Dynamic> dynamic;
    std::weak_ptr<VehicleAnchor> vehicle;
    std::weak_ptr<Dynamic> drawnOn;
};

// A replicated rope (SimObjectType 8) that keeps its two ends at most `length` apart along its
// path through up to eight bend points. It keeps a RopeConstraint between the two anchor bodies
// in the world it was made in, rebuilt whenever its ends, length or bends change. The server
// sends its state record on creation and in the four update passes after every change; clients
// draw it from the objects' drawn positions. Made only through its registry. Main thread only.
class Rope : public SimObject {
public:
    static constexpr unsigned stateBytesWithoutBends = 80;
    static constexpr unsigned bytesPerBend = 12;
    static constexpr size_t maxBends = 8;
    static constexpr float maxLength = 2000.0f;
    static constexpr int maxLinks = 50;
    static constexpr float defaultWidth = 0.15f;

    // The rope's constraint lives in `world` whenever it has one.
    explicit Rope(std::shared_ptr<PhysicsWorld> world);
    ~Rope() override;

    // SimObject.
    void requestDestruction() override;
    bool requiresNetUpdate() override;
    void onCreation() override;
    unsigned getCreationPacketBytes() const override;
    unsigned getUpdatePacketBytes() const override;
    void addToCreationPacket(unsigned char* out) const override;
    void addToUpdatePacket(unsigned char* out) override;

    // Server changes; each marks the rope for the next four update passes. Vectors that are not
    // finite are refused (the rope is left as it was).
    void changed();
    void tieToPoint(int end, glm::vec3 const& point);
    void tieToDynamic(int end, std::shared_ptr<Dynamic> const& dynamic, glm::vec3 const& offset);
    void tieToBrick(int end, unsigned brickId, glm::vec3 const& position);
    void tieToVehicle(int end, std::shared_ptr<VehicleAnchor> const& vehicle, glm::vec3 const& offset);
    void drawOn(int end, std::shared_ptr<Dynamic> const& dynamic, glm::vec3 const& offset);
    void setLength(float length);
    void setLinks(int links);
    void setWidth(float width);
    void setColor(glm::u8vec4 const& color);
    void setBends(std::vector<glm::vec3> const& bends);

    // Queries.
    glm::vec3 getEnd(int end) const;
    float getPathLength() const;
    btRigidBody* getAnchorBody(int end) const;
    // True when an end's dynamic or vehicle is gone, or its brick no longer in `bricks` (none: no
    // brick end is looked at).
    bool isAnchorGone(BrickAnchors const* bricks) const;
    bool isDrawable() const;
    glm::vec3 getDrawnEnd(int end, bool ignoreDrawnOn) const;

    // Wire. The state record is 80 + 12 per bend bytes.
    void writeState(unsigned char* out) const;
    // The size of the state record at `data`, or 0 when it does not fit `available`, claims
    // more than eight bends, or carries an offset, drawn offset or bend that is not finite.
    static unsigned readStateBytes(unsigned char const* data, unsigned available);
    // Client: applies a state record that readStateBytes accepted.
    void readFromPacket(unsigned char const* data);
    // Client: checks and applies one state record from `reader`; false (reader failed, logged)
    // when readStateBytes refuses it.
    bool readRecord(ByteReader& reader);

    // The vehicle with an id, or none; the server's vehicle registry answers it.
    using FindVehicle = std::function<std::shared_ptr<VehicleAnchor>(uint32_t id)>;
    // Per tick (server) or frame (client): re-resolves the ends and keeps the constraint. Without
    // `dynamics` or `findVehicle`, the ends of that kind keep what they were tied to.
    void updatePhysics(simulation::ObjHolder<Dynamic> const* dynamics, FindVehicle const& findVehicle);
    void dropConstraint();

    int pendingUpdates = 0;
    RopeEnd ends[2];
    float length = 10.0f;
    unsigned char links = 15;
    float width = defaultWidth;
    glm::u8vec4 color{110, 84, 52, 255};
    std::vector<glm::vec3> bends;
    std::shared_ptr<PhysicsWorld> world;
    RopeConstraint* constraint = nullptr; // owned
    bool physicsDirty = true;
    // Client drawing state that only the rope renderer writes: the chain, the chain one step
    // earlier and the time (seconds) not yet simulated.
    std::vector<glm::vec3> points;
    std::vector<glm::vec3> previousPoints;
    float stepRemainder = 0;

private:
    void markChanged(bool physics);
    RopeEnd* endAt(int end);
};

// Client: reads one rope creation record (id, then the state record) and makes the rope in
// `holder` with the server's id, its constraint in `world`; null (reader failed, logged) when
// the record is refused.
std::shared_ptr<Rope> readRopeCreation(ByteReader& reader, simulation::ObjHolder<Rope>& holder,
                                       std::shared_ptr<PhysicsWorld> const& world);

} // namespace qvl::simulation
