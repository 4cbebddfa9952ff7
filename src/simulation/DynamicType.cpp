/*
 * Turns a model path and scale into a shared model, a one-box collision shape and an inertia, then
 * makes physics bodies from them. The server runs serverSideLoad and sends the result with
 * createTypePacket; the client rebuilds the type with loadFromPacket, which reads the fields in
 * the order they were written, so both must change together. Both loading paths sanitize the
 * scale, fall back to the cube and end in buildShapes. That has to happen before createBody,
 * createBodyStatic or createScaledShape, which use the stored shape.
 */
#include "simulation/DynamicType.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "graphics/Model.h"
#include "simulation/PhysicsBody.h"

namespace qvl::simulation {

// btCompoundShape keeps only a raw pointer to its child, so the box is held in a member that lives
// as long as the compound. The child transform carries the offset of the box's centre from the
// body's origin.
BoxCompoundShape::BoxCompoundShape(btVector3 const& halfExtents, btVector3 const& origin)
    : btCompoundShape(true, 0), box(std::make_unique<btBoxShape>(halfExtents)) {
    btTransform child;
    child.setIdentity();
    child.setOrigin(origin);
    addChildShape(child, box.get());
}

// Zero passes through unchanged; for example (-2, NaN, 0) becomes (2, 1, 0). The finiteness test
// has to come first, because minus infinity would otherwise count as a negative size and turn into
// plus infinity.
glm::vec3 sanitizeScale(glm::vec3 scale, std::string const& what) {
    for (int axis = 0; axis < 3; axis++) {
        if (!std::isfinite(scale[axis])) {
            error(what + ": scale component " + std::to_string(axis) + " is not a finite number, using 1");
            scale[axis] = 1.0f;
        } else if (scale[axis] < 0.0f) {
            error(what + ": negative scale component " + std::to_string(scale[axis]) + ", using its size");
            scale[axis] = -scale[axis];
        }
    }
    return scale;
}

DynamicType::DynamicType() = default;

// The body's shapes are shared pointers, so a body that outlives its type keeps its shape.
DynamicType::~DynamicType() = default;

// Derives shape and inertia from the model's collision box, or from the scale alone when no model
// is loaded. The childMass must already be final, since localInertia is calculated here and
// createBody later reuses it as it is.
void DynamicType::buildShapes(glm::vec3 const& scale, float childMass) {
    btVector3 halfExtents, origin(0, 0, 0);
    if (model && model->loaded) {
        glm::vec3 half = model->collisionHalfExtents * model->scale;
        glm::vec3 centre = model->collisionCenter * model->scale;
        halfExtents = btVector3(half.x, half.y, half.z);
        origin = btVector3(centre.x, centre.y, centre.z);
    } else {
        // Without a model the box is a unit cube times the scale, so half the scale is the half
        // extent. The floor keeps it from becoming flat: a scale of 3 gives 1.5, while 0.02 gives
        // 0.01 and is raised to 0.05.
        halfExtents = btVector3(std::max(std::fabs(scale.x) / 2.0f, 0.05f), std::max(std::fabs(scale.y) / 2.0f, 0.05f),
                                std::max(std::fabs(scale.z) / 2.0f, 0.05f));
    }
    collisionShape = std::make_shared<BoxCompoundShape>(halfExtents, origin);
    collisionBox = collisionShape->getBox();
    // Bullet expects one mass for each child of the compound, and this compound has exactly one.
    // The principal transform is a required output that isn't used further.
    btScalar masses[1] = {childMass};
    btTransform principal;
    btVector3 inertia;
    collisionShape->calculatePrincipalAxisTransform(masses, principal, inertia);
    localInertia = inertia;
}

void DynamicType::serverSideLoad(std::string const& modelPath, unsigned id, glm::vec3 scale) {
    LogScope scope("DynamicType::serverSideLoad");
    typeID = id;
    scale = sanitizeScale(scale, "Dynamic type " + modelPath);
    // The path is tested before the model is constructed, so a path outside the game folder is
    // never opened; the fallback below then supplies the cube.
    if (isPathInsideGameFolder(modelPath))
        model = std::make_shared<graphics::Model>(modelPath, true, scale);
    else
        error("Model path " + modelPath + " leaves the game folder");
    if (!model || !model->loaded) {
        error("Falling back to a cube for " + modelPath);
        model = std::make_shared<graphics::Model>(cubeModelPath, true, scale);
    }
    // If even the cube failed to load, buildShapes sizes a box from the scale, so the type still
    // has a shape when it is marked as loaded.
    buildShapes(scale, mass);
    loaded = true;
}

// Writes the type byte, kind, id, path, scale, animations and item block. Without a model the
// cube's path, a scale of 1 and no animations are sent, so the layout stays the same.
std::string DynamicType::createTypePacket() const {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeU8(static_cast<uint8_t>(kind));
    out.writeU32(typeID);
    out.writeShortString(model ? model->path : std::string(cubeModelPath));
    glm::vec3 scale = model ? model->scale : glm::vec3(1.0f);
    out.writeF32(scale.x);
    out.writeF32(scale.y);
    out.writeF32(scale.z);
    // The count travels in one byte, so it is limited before the cast. With 300 animations 255 are
    // sent; a bare cast would announce 44 and leave the reader out of step with the records that
    // follow.
    size_t count = model ? std::min<size_t>(model->animations.size(), 255) : 0;
    out.writeU8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; i++) {
        graphics::Animation const& animation = model->animations[i];
        out.writeU32(static_cast<uint32_t>(i));
        out.writeF32(animation.start);
        out.writeF32(animation.end);
        out.writeF32(animation.rate);
        out.writeF32(animation.fadeIn);
        out.writeF32(animation.fadeOut);
        out.writeShortString(animation.name);
    }
    out.writeBool(isItem);
    if (isItem) {
        out.writeShortString(uiName);
        out.writeShortString(iconPath);
        out.writeShortString(scriptName);
        out.writeF32(gripOffset.x);
        out.writeF32(gripOffset.y);
        out.writeF32(gripOffset.z);
        // The quaternion goes out with w first, and loadFromPacket reads it in that order.
        out.writeF32(gripRotation.w);
        out.writeF32(gripRotation.x);
        out.writeF32(gripRotation.y);
        out.writeF32(gripRotation.z);
    }
    return out.take();
}

namespace {
float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }
} // namespace

// Adds the packet's animations to the model, which must therefore be set before the call. A
// truncated list ends the reading but keeps the animations already added.
void DynamicType::readAnimations(ByteReader& reader) {
    unsigned count = reader.readU8();
    for (unsigned i = 0; i < count && reader.ok(); i++) {
        // The fixed part of a record is 25 bytes: a four-byte index, five four-byte floats and the
        // length byte of the name. The name itself is checked once its length is known.
        if (!reader.has(25))
            return;
        graphics::Animation animation;
        reader.readU32(); // the sender's index; the position in the packet is the id
        animation.start = finiteOr(reader.readF32(), 0.0f);
        animation.end = finiteOr(reader.readF32(), 0.0f);
        animation.rate = finiteOr(reader.readF32(), graphics::Animation{}.rate);
        animation.fadeIn = finiteOr(reader.readF32(), 0.0f);
        animation.fadeOut = finiteOr(reader.readF32(), 0.0f);
        unsigned nameLength = reader.readU8();
        if (!reader.has(nameLength))
            return;
        animation.name = reader.readString(nameLength);
        model->addAnimation(animation, static_cast<int>(i));
    }
}

bool DynamicType::loadFromPacket(std::span<unsigned char const> packet,
                                 std::shared_ptr<graphics::TextureManager> const& textures, std::string& popupText) {
    LogScope scope("DynamicType::loadFromPacket");
    clientSide = true;
    ByteReader reader(packet);
    // The fixed fields take 20 bytes: 2 for type and kind, 4 for the id, 1 for the path length, 12
    // for the scale and 1 for the animation count. Byte 6 is the path length, so a 30-character
    // path needs at least 50 bytes. The first comparison makes sure that byte 6 exists before it
    // is read.
    if (packet.size() <= 7 || packet.size() < 20u + packet[6]) {
        popupText = "Packet too short to load DynamicType";
        error(popupText);
        return true;
    }
    reader.skip(2);
    typeID = reader.readU32();
    std::string path = reader.readShortString();
    glm::vec3 scale;
    scale.x = reader.readF32();
    scale.y = reader.readF32();
    scale.z = reader.readF32();
    scale = sanitizeScale(scale, "Dynamic type " + path);

    auto makeModel = [&](std::string const& file) {
        return textures ? std::make_shared<graphics::Model>(file, textures, scale)
                        : std::make_shared<graphics::Model>(file, true, scale);
    };
    if (isPathInsideGameFolder(path))
        model = makeModel(path);
    else
        error("Model path " + path + " from the server leaves the game folder");
    // The cube is a replacement and not a refusal: popupText is set, but loading continues and the
    // method still returns false.
    if (!model || !model->loaded) {
        popupText = "Failed to load model: " + path + ", showing a cube in its place. Check error log.";
        error(popupText);
        model = makeModel(cubeModelPath);
    }
    buildShapes(scale, 1.0f);

    readAnimations(reader);
    if (reader.ok() && reader.has(1) && reader.readU8() == 1) {
        isItem = true;
        std::string* strings[3] = {&uiName, &iconPath, &scriptName};
        bool complete = true;
        for (std::string* text : strings) {
            // Looks at the length byte without consuming it, to make sure that the whole text is
            // there. The reader covers the entire packet, so its position is also an index into
            // the packet.
            if (!reader.has(1) || !reader.has(1u + packet[reader.position()])) {
                complete = false;
                break;
            }
            *text = reader.readShortString();
        }
        // This runs even when the texts were cut short, because the icon path may have been read
        // before the data ran out.
        if (!iconPath.empty() && !isPathInsideGameFolder(iconPath)) {
            error("Item icon " + iconPath + " from the server leaves the game folder; the item won't have one");
            iconPath.clear();
        }
        // The grip is seven floats, 28 bytes, and is taken whole or not at all; otherwise the
        // defaults stay.
        if (complete && reader.has(28)) {
            glm::vec3 offset;
            offset.x = reader.readF32();
            offset.y = reader.readF32();
            offset.z = reader.readF32();
            glm::quat rotation;
            rotation.w = reader.readF32();
            rotation.x = reader.readF32();
            rotation.y = reader.readF32();
            rotation.z = reader.readF32();
            if (std::isfinite(offset.x) && std::isfinite(offset.y) && std::isfinite(offset.z))
                gripOffset = offset;
            // Rotations need unit length, so (2, 0, 0, 0) is divided by 2. A length of zero, or
            // one that isn't finite, can't be divided by and gives the identity rotation.
            float length = glm::length(rotation);
            gripRotation = std::isfinite(length) && length > 0.0f ? rotation / length : glm::quat(1, 0, 0, 0);
        }
    }
    loaded = true;
    return false;
}

std::unique_ptr<PhysicsBody> DynamicType::createBody() const {
    return std::make_unique<PhysicsBody>(bodyKindDynamic, collisionShape, mass, localInertia, nullptr);
}

// Mass and inertia are zero because Bullet treats a body without mass as immovable. The transform
// is supplied through the motion state, so the body starts in place.
std::unique_ptr<PhysicsBody> DynamicType::createBodyStatic(btTransform const& transform) const {
    auto body = std::make_unique<PhysicsBody>(bodyKindStatic, collisionShape, 0.0f, btVector3(0, 0, 0),
                                              std::make_unique<btDefaultMotionState>(transform));
    body->get()->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    return body;
}

std::shared_ptr<BoxCompoundShape> DynamicType::createScaledShape(glm::vec3 const& scale) const {
    // The btBoxShape constructor takes half extents that include the collision margin, so they are
    // read back with it; without it the copy would shrink by the margin.
    btVector3 half = collisionBox->getHalfExtentsWithMargin();
    btVector3 scaled(std::max(half.x() * scale.x, 0.05f), std::max(half.y() * scale.y, 0.05f),
                     std::max(half.z() * scale.z, 0.05f));
    // The box's offset is scaled along with its size, so that it stays aligned with a model scaled
    // by the same factors.
    btVector3 origin = collisionShape->getChildTransform(0).getOrigin() * btVector3(scale.x, scale.y, scale.z);
    return std::make_shared<BoxCompoundShape>(scaled, origin);
}

void DynamicType::render(std::shared_ptr<graphics::ShaderManager> shaders, bool useMaterials) const {
    if (model)
        model->render(std::move(shaders), useMaterials);
}

} // namespace qvl::simulation
