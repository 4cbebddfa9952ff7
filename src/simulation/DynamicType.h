#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "core/ProtocolIds.h"
#include "simulation/SimObject.h"

namespace qvl {
class ByteReader;
}

namespace qvl::graphics {
class Model;
class ShaderManager;
class TextureManager;
} // namespace qvl::graphics

namespace qvl::simulation {

class PhysicsBody;

// A compound collision shape that owns its one box child, so that a body sharing the compound
// keeps the box alive whoever else lets go of it.
class BoxCompoundShape : public btCompoundShape {
public:
    BoxCompoundShape(btVector3 const& halfExtents, btVector3 const& origin);
    btBoxShape* getBox() const { return box.get(); }

private:
    std::unique_ptr<btBoxShape> box;
};

// Replaces what a script or packet gives as a scale before it reaches Bullet: a component that
// is not finite becomes 1 and a negative one its absolute value, each with one error line
// naming `what`.
glm::vec3 sanitizeScale(glm::vec3 scale, std::string const& what);

// The interface of the type records that the server sends to every joining player.
class NetType {
public:
    NetType() = default;
    NetType(NetType const&) = delete;
    NetType& operator=(NetType const&) = delete;
    // Client: fills the type from its packet. True when the packet was refused as too short.
    virtual bool loadFromPacket(std::span<unsigned char const> packet,
                                std::shared_ptr<graphics::TextureManager> const& textures, std::string& popupText) = 0;
    // Server: the bytes of the reliable packet that describes the type completely.
    virtual std::string createTypePacket() const = 0;
    virtual ~NetType() = default;
};

// A family of dynamics, items and static objects: the model, its collision box and the mass
// properties derived from it, the named animations and, for item types, the item's name, icon
// and grip. Loaded once on each side and shared by every object of the type. Main thread only.
class DynamicType : public NetType {
public:
    static constexpr char const* cubeModelPath = "Assets/cube/cube.txt";
    static constexpr unsigned char packetType = wireId(ServerPacketId::addSimObjectType);

    DynamicType();
    ~DynamicType() override;

    // Server: loads the model without OpenGL (the cube, logged, when it fails or its path
    // leaves the game folder) and builds the collision shape. Always leaves a usable type.
    void serverSideLoad(std::string const& modelPath, unsigned typeID, glm::vec3 scale);
    std::string createTypePacket() const override;
    // Client: reads packet 2. A short packet sets `popupText` to "Packet too short to load
    // DynamicType", leaves the type unloaded and returns true. A model that fails to load, or
    // whose path leaves the game folder, is replaced by the cube with a popup. With no texture
    // manager the model is built without OpenGL (headless tools and tests).
    bool loadFromPacket(std::span<unsigned char const> packet,
                        std::shared_ptr<graphics::TextureManager> const& textures, std::string& popupText) override;

    // A body of this type (BodyKind 20) with the shared compound shape; the caller sets its
    // transform and adds it to a world.
    std::unique_ptr<PhysicsBody> createBody() const;
    // A static body (BodyKind 30, mass 0) at the transform.
    std::unique_ptr<PhysicsBody> createBodyStatic(btTransform const& transform) const;
    // A compound shape of the collision box scaled per axis (each half extent at least 0.05).
    std::shared_ptr<BoxCompoundShape> createScaledShape(glm::vec3 const& scale) const;
    // Client: draws every instance of the model with the given shaders; `useMaterials` is true
    // for the scene pass and false for the depth-only passes. Nothing without a model.
    void render(std::shared_ptr<graphics::ShaderManager> shaders, bool useMaterials) const;

    bool loaded = false;
    SimObjectType kind = SimObjectType::dynamic;
    uint32_t typeID = 0xffffffffu;
    std::shared_ptr<graphics::Model> model;
    std::shared_ptr<BoxCompoundShape> collisionShape;
    btBoxShape* collisionBox = nullptr; // owned by collisionShape
    btVector3 localInertia{0, 1, 0};
    float mass = 1.0f;
    // Set by loadFromPacket: objects of this type are the client's copies.
    bool clientSide = false;
    std::string scriptName;
    bool isItem = false;
    std::string uiName;
    std::string iconPath;
    glm::vec3 gripOffset{0.0f};
    glm::quat gripRotation{1.0f, 0.0f, 0.0f, 0.0f};

private:
    void buildShapes(glm::vec3 const& scale, float childMass);
    void readAnimations(ByteReader& reader);
};

} // namespace qvl::simulation
