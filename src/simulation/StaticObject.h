#pragma once

#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec4.hpp>

#include "core/ProtocolIds.h"
#include "simulation/ObjHolder.h"
#include "simulation/SimObject.h"

namespace qvl {
class ByteReader;
}

namespace qvl::graphics {
class ModelInstance;
}

namespace qvl::simulation {

class DynamicType;
class PhysicsBody;
class PhysicsWorld;

// A model placed in the world that never moves: scenery that scripts place with a dynamic
// type's model and collision box. Its static body (BodyKind 30) lives in the world it was made
// in and leaves that world when it dies. Replicated with a creation
// record and a 9-byte update record (friction, restitution, hidden, colliding); mesh colours
// and highlights travel in packets 12 and 15. Made only through its registry. Main thread only.
class StaticObject : public SimObject {
public:
    static constexpr unsigned updateRecordBytes = 9;
    static constexpr unsigned char meshAppearancePacket = wireId(ServerPacketId::meshAppearance);
    static constexpr unsigned char highlightPacket = wireId(ServerPacketId::highlightAppearance);

    StaticObject(std::shared_ptr<PhysicsWorld> const& world, std::shared_ptr<DynamicType> type,
                 btVector3 const& position, btQuaternion const& rotation);
    ~StaticObject() override;

    // SimObject.
    void requestDestruction() override;
    bool requiresNetUpdate() override;
    void onCreation() override;
    unsigned getCreationPacketBytes() const override;
    unsigned getUpdatePacketBytes() const override;
    void addToCreationPacket(unsigned char* out) const override;
    void addToUpdatePacket(unsigned char* out) override;

    void setColliding(bool colliding);
    void setHiddenServer(bool hidden);
    btVector3 getPosition() const;
    btRigidBody* getBody() const;
    void setMeshColor(int mesh, glm::vec4 const& colour);
    // Server: colours the named mesh and answers the bytes of packet 12 for the caller to
    // broadcast; empty (logged) when the model has no such mesh.
    std::string setMeshColor(std::string const& meshName, glm::vec4 const& colour);
    void setHighlight(glm::vec4 const& colour, float thickness);
    // The bytes of packet 15.
    std::string makeHighlightPacket(glm::vec4 const& colour, float thickness) const;

    // Client: applies a 9-byte update record from `reader`; false (reader failed) when it does
    // not fit. A friction or restitution that is not finite is left as it was.
    bool readUpdateRecord(ByteReader& reader);

    std::shared_ptr<DynamicType> type;
    std::unique_ptr<graphics::ModelInstance> modelInstance; // null when the type has no model
    bool hidden = false;
    bool colliding = true;
    bool hiddenChanged = false;
    bool collidingChanged = false;
    bool restitutionChanged = false;
    bool frictionChanged = false;
    std::unique_ptr<PhysicsBody> body;
};

// The static object behind a body tagged 30; empty for an empty owner, and empty (logged) for a
// body of another kind.
std::shared_ptr<StaticObject> staticFromBody(btRigidBody const* body);

// Client: reads one static object's creation record and makes the object in `holder` with the
// server's id, its body in `world`, the body's friction and restitution, hidden and colliding
// flags, mesh colours and highlight. A record that does not fit, names a type this client has not
// loaded or places the object at a position that is not finite logs one error and gives null; the
// caller then stops reading the packet. Colours and values that are not finite are skipped.
std::shared_ptr<StaticObject> readStaticCreation(ByteReader& reader,
                                                 std::vector<std::shared_ptr<DynamicType>> const& types,
                                                 simulation::ObjHolder<StaticObject>& holder,
                                                 std::shared_ptr<PhysicsWorld> const& world);

} // namespace qvl::simulation
