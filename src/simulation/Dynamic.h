#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "simulation/CursorOwner.h"
#include "simulation/Interpolator.h"
#include "simulation/SimObject.h"

namespace qvl {
class ByteReader;
}

namespace qvl::graphics {
class Model;
class ModelInstance;
} // namespace qvl::graphics

namespace qvl::simulation {

class BoxCompoundShape;
class DynamicType;
class PhysicsBody;
class PhysicsWorld;
class WaterSurface;

// A replicated model with a moving rigid body: player bodies, props, projectiles and (through
// Item) holdable items. The server simulates it and writes its creation and update records;
// each client draws a copy from those records and may predict it. Made and destroyed only
// through its registry (simulation::ObjHolder<Dynamic>), in the physics world of its own side,
// which it keeps for its whole life. Main thread only.
class Dynamic : public SimObject {
public:
    struct PartChoice {
        std::string typeName; // at most 64 bytes
        glm::vec4 colour{1.0f};
        float scale = 1.0f;
    };
    struct MountedPart {
        graphics::Model* model = nullptr; // not owned
        std::unique_ptr<graphics::ModelInstance> instance;
        float scale = 1.0f;
    };

    // Where players find the descriptors that parts name by file name.
    static constexpr char const* partsFolder = "Assets/vazovevuv/parts/";
    // The longest lists that the one-byte counts of the records carry.
    static constexpr size_t maxListEntries = 255;

    // The body goes into `world`, its side's, and returnToWorld puts it back there.
    Dynamic(std::shared_ptr<PhysicsWorld> const& world, std::shared_ptr<DynamicType> type, btVector3 const& position,
            btQuaternion const& rotation);
    ~Dynamic() override;

    // SimObject.
    void requestDestruction() override;
    bool requiresNetUpdate() override;
    void onCreation() override;
    unsigned getCreationPacketBytes() const override;
    unsigned getUpdatePacketBytes() const override;
    bool getNetRelevancePosition(glm::vec3& out) const override;
    void requireFullNetUpdate() override;
    bool lastUpdateAnchorsLaterOnes() const override;
    void scaleUpdateInterval(unsigned char* record, unsigned factor) const override;
    void addToCreationPacket(unsigned char* out) const override;
    void addToUpdatePacket(unsigned char* out) override;

    // The kind byte at the end of the creation record and its extra data.
    virtual unsigned char getKind() const;
    virtual unsigned getKindCreationBytes() const;
    virtual void addKindCreationData(unsigned char* out) const;
    // True when every client turns the drawn body by itself (a display item's spin), so that a
    // change of rotation alone is no reason for an update record.
    virtual bool clientsDrawItsSpin() const { return false; }

    // Physics (Dynamics).
    btVector3 getPosition() const;
    btVector3 getVelocity() const;
    btVector3 getAngularVelocity() const;
    btQuaternion getRotation() const;
    void setPosition(btVector3 const& position);
    void setVelocity(btVector3 const& velocity);
    void setAngularVelocity(btVector3 const& angularVelocity);
    void activate() const;
    void removeFromWorld();
    void returnToWorld(btTransform const& transform);
    void setScale(glm::vec3 const& scale, bool keepBottom);
    void faceVelocity();
    glm::vec3 getColOffset() const;
    btRigidBody* getBody() const;
    bool isInWorld() const { return inWorld; }
    bool isClientCopy() const;

    // Records: the position part of an update record and its reading on the receiving side.
    void measurePendingUpdate();
    void writeUpdatePosition(unsigned char* out, glm::vec3 const& position, unsigned char& flagsB);
    // False when a delta refers to an anchor this side does not hold.
    bool readUpdatePosition(unsigned char const* data, unsigned char flagsB, glm::vec3& position);
    // Client: applies one update record read from `reader`; false (reader failed) when it does
    // not fit. `predictedHere` is true for a body this client simulates itself.
    bool readUpdateRecord(ByteReader& reader, float target, bool predictedHere);
    // Steps over one update record without applying it (for an object the reader does not
    // hold); false when it does not fit.
    static bool skipUpdateRecord(ByteReader& reader);

    // Client drawing.
    void updateSnapshot(float dtMs, bool physicsLocal, WaterSurface const& water);
    void handOffFromPrediction(float target);
    void setDrawnTransform(glm::vec3 const& position, glm::quat const& rotation);
    void turnHead(float dtMs);
    glm::vec3 getMeshCenter(int mesh) const;
    glm::quat getMeshRotation(int mesh) const;

    // Highlight, name tag, water and cursor snapping. Packet makers return the packet's bytes.
    void setHighlight(glm::vec4 const& colour, float strength);
    std::string makeHighlightPacket(glm::vec4 const& colour, float strength) const;
    void setNameTag(std::string const& text, glm::vec3 const& colour);
    std::string makeNameTagPacket() const;
    std::string makeBuoyancyPacket() const;
    std::string makeScalePacket() const;
    float getSubmergedFraction(WaterSurface const& water) const;
    void applyWaterForces(WaterSurface const& water, float dtMs);
    void snapToCursor(std::shared_ptr<CursorOwner> client, glm::vec3 const& offset);
    void unsnapFromCursor();
    // Releases the snap (gravity back) when the snapping player no longer exists; the server
    // tick calls it for every dynamic. True when it released one.
    bool releaseSnapIfPlayerGone();
    bool isSnapped() const { return snapped; }
    bool isSnappedToLiveClient() const;
    void updateCursorSnapPosition(glm::vec3 const& cameraPosition, glm::vec3 const& cameraDirection);

    // Parts, meshes and animations. Server setters return the packet's bytes, empty after a
    // logged refusal. setPart refuses an empty slot and a part name that is a path (holding "/"
    // or "\", or "." or "..").
    std::string setPart(std::string const& slot, std::string const& typeName, glm::vec4 const& colour, float scale);
    std::string setMeshColor(std::string const& mesh, glm::vec4 const& colour);
    std::string setMeshHidden(std::string const& mesh, bool hidden);
    std::string setMeshDecal(std::string const& mesh, std::string const& decalName);
    void playOneShot(int animation);
    void startLoop(int animation);
    void stopLoop(int animation);
    // Client side.
    void setPart(std::string const& slot, graphics::Model* model, glm::vec4 const& colour, float scale);
    void placeParts();
    void setMeshColor(int mesh, glm::vec4 const& colour);
    void setMeshHidden(int mesh, bool hidden);
    void setMeshDecal(int mesh, int decal);
    void setMeshDecal(int mesh, std::string const& decalName, int decal);
    void syncLoops(std::vector<unsigned char> const& list);

    // 1. Replication state.
    btTransform lastSentTransform;
    btVector3 lastSentAngularVelocity{0, 0, 0};
    btVector3 lastSentVelocity{0, 0, 0};
    uint32_t lastPositionUpdate = 0;
    glm::vec3 anchorPosition{0.0f};
    unsigned char anchorSequence = 0;
    bool anchorExists = false;
    uint32_t anchorTime = 0;
    bool positionDue = false, velocityDue = false, angularVelocityDue = false, aimDue = false, oneShotDue = false,
         loopListDue = false, positionAsDelta = false;
    glm::vec3 positionDelta{0.0f};
    // 2-4.
    std::shared_ptr<DynamicType> type;
    std::unique_ptr<graphics::ModelInstance> modelInstance;
    bool inWorld = true;
    // 5-7.
    btVector3 savedGravity{0, 0, 0};
    glm::vec3 scale{1.0f};
    std::shared_ptr<BoxCompoundShape> ownShape; // null while the scale is (1, 1, 1)
    // 8. Change flags.
    bool frictionChanged = false, gravityChanged = false, restitutionChanged = false, walking = false,
         fullRefreshDue = false, movedByScript = false, pushedByScript = false;
    // 9. Animations.
    std::vector<unsigned char> loopingAnimations;
    int loopListSendsLeft = 0;
    int oneShotAnimation = 0;
    unsigned char oneShotSequence = 0;
    int oneShotSendsLeft = 0;
    // 10-12. Aim and the receiving side's anchor.
    glm::vec3 aimDirection{0.0f};
    bool aimValid = false;
    glm::vec3 aimLastSent{0.0f};
    glm::vec3 receivedAnchorPosition{0.0f};
    unsigned char receivedAnchorSequence = 255;
    bool fullPositionRequired = true;
    glm::vec3 smoothedAim{0.0f, 0.0f, -1.0f};
    bool smoothedAimValid = false;
    // 13-16.
    std::unique_ptr<PhysicsBody> body;
    bool controlledHere = false;
    std::weak_ptr<SimObject> seatVehicle;
    uint32_t localCollisionTimes[2] = {0, 0};
    // 17-18. Drawing on the client.
    Interpolator interpolator;
    glm::vec3 smoothedPosition{0.0f};
    glm::quat smoothedRotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool smoothedValid = false;
    glm::quat tilt{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 drawnVelocity{0.0f};
    // Drawn from its own body while the local prediction runs; the frame hands it back to the
    // received snapshots once the prediction's hold time has passed.
    bool predictedMark = false;
    // 19-20.
    std::map<int, std::string> meshDecals;
    std::map<std::string, PartChoice> partChoices;
    std::map<std::string, MountedPart> mountedParts;
    std::string nameTag;
    glm::vec3 nameTagColor{1.0f};
    // 21. Cursor snap; `snapped` is kept apart from the client reference so that a snap whose
    // player has gone is still released and its gravity restored.
    std::weak_ptr<CursorOwner> snapClient;
    bool snapped = false;
    glm::vec3 snapOffset{0.0f};
    btVector3 gravityBeforeSnap{0, 0, 0};
    // 22-25.
    bool projectile = false;
    std::string projectileTag;
    std::weak_ptr<Dynamic> shooter;
    btRigidBody* shooterBody = nullptr;
    bool hasHit = false;
    float buoyancy = 1.3f;
    bool waterSoundInWater = false;
    uint32_t waterSoundTime = 0;
    bool rippleInWater = false, rippleWasInWater = false;
    float rippleTime = 0;
    // The world of its side, which returnToWorld puts the body back in. Not kept alive by the
    // object: a body out of its world holds on to nothing.
    std::weak_ptr<PhysicsWorld> homeWorld;

private:
    bool aimChanged() const;
    unsigned flagsBOfPending() const;
};

// The dynamic that owns a body; empty (logged) for a body of another kind.
std::shared_ptr<Dynamic> dynamicFromBody(btRigidBody const* body);

} // namespace qvl::simulation
