// A dynamic's creation record (inside packet 3): the server's writing and the client's reading.
#include "simulation/DynamicCreationRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/ModelRecords.h"
#include "simulation/PhysicsBody.h"
#include "simulation/Quantization.h"

namespace qvl::simulation {

namespace {

// Turns a dynamic into the bytes of its creation record and, on a client, turns such bytes back
// into a live dynamic. One function serialises the object, both for the size and for the packet.
// The client first parses the record into a plain struct, then makes the object in the holder and
// applies the parsed values through its setters. The layout is spelled out separately in the
// writer and the parser, so a change of field order, width or count has to be made in both. When
// parsing fails, the reader is failed too and no object is made.
constexpr unsigned itemKindBytes = 21;

glm::vec3 readVec3(ByteReader& in) {
    glm::vec3 v;
    for (int i = 0; i < 3; i++)
        v[i] = in.readF32();
    return v;
}

// Works for vectors of any length through V::length(), here vec3 and vec4. One NaN or infinite
// component is enough to give false.
template <typename V>
bool allFinite(V const& v) {
    for (int i = 0; i < V::length(); i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// The record's bytes, written once for the size and once for the packet, so the two never
// disagree. Each list stops at the 255 entries that its count byte can carry.
std::string creationRecordBytes(Dynamic const& dynamic) {
    ByteWriter out;
    out.writeU32(dynamic.getID());
    out.writeU32(dynamic.type->typeID);
    unsigned char packed[8];
    simulation::addPosition(packed, toGlm(dynamic.getPosition()));
    out.writeBytes(packed, 8);
    simulation::addQuaternion(packed, toGlm(dynamic.getRotation()));
    out.writeBytes(packed, 4);

    writeMeshLooks(out, dynamic.modelInstance.get());
    out.writeF32(dynamic.buoyancy);
    for (int i = 0; i < 3; i++)
        out.writeF32(dynamic.scale[i]);

    // The decals are gathered first because their count goes out before them. Keys that do not fit
    // the one-byte mesh index are left out, so key 300 is neither counted nor written. The element
    // type is exactly the map's value type, so each pointer refers to the map's own entry and not
    // to a converted temporary.
    std::vector<std::pair<int const, std::string> const*> decals;
    for (auto const& entry : dynamic.meshDecals)
        if (entry.first >= 0 && entry.first <= 255 && decals.size() < Dynamic::maxListEntries)
            decals.push_back(&entry);
    out.writeU8(static_cast<uint8_t>(decals.size()));
    for (auto const* decal : decals) {
        out.writeU8(static_cast<uint8_t>(decal->first));
        out.writeShortString(decal->second);
    }

    // The cut to 64 bytes is counted in bytes, not characters. An empty tag is a lone zero byte:
    // colour and text follow only for a length above zero, and the parser branches on the same
    // condition.
    std::string tag = dynamic.nameTag.substr(0, 64);
    out.writeU8(static_cast<uint8_t>(tag.size()));
    if (!tag.empty()) {
        for (int i = 0; i < 3; i++)
            out.writeF32(dynamic.nameTagColor[i]);
        out.writeBytes(tag.data(), tag.size());
    }

    size_t loops = std::min(dynamic.loopingAnimations.size(), Dynamic::maxListEntries);
    out.writeU8(static_cast<uint8_t>(loops));
    out.writeBytes(dynamic.loopingAnimations.data(), loops);

    // The count is written before the loop counts `parts` down. With 300 choices the byte says
    // 255, and the loop breaks on the 256th entry, so the list and its count agree.
    size_t parts = std::min(dynamic.partChoices.size(), Dynamic::maxListEntries);
    out.writeU8(static_cast<uint8_t>(parts));
    for (auto const& [slot, choice] : dynamic.partChoices) {
        if (parts-- == 0)
            break;
        out.writeShortString(slot);
        out.writeShortString(choice.typeName);
        writeVec4(out, choice.colour);
        out.writeF32(choice.scale);
    }

    graphics::ModelInstance const* instance = dynamic.modelInstance.get();
    std::vector<unsigned char> hidden;
    // Only the first 256 meshes are looked at, because an index has to fit one byte. The count
    // byte holds at most 255, so if all 256 are hidden, mesh 255 is dropped. Without a model
    // instance the list is empty.
    size_t hideable = instance ? std::min<size_t>(instance->meshHidden.size(), 256) : 0;
    for (size_t mesh = 0; mesh < hideable; mesh++)
        if (instance->meshHidden[mesh] && hidden.size() < Dynamic::maxListEntries)
            hidden.push_back(static_cast<unsigned char>(mesh));
    out.writeU8(static_cast<uint8_t>(hidden.size()));
    out.writeBytes(hidden.data(), hidden.size());

    out.writeU8(dynamic.getKind());
    // The buffer gets its full size before the virtual call fills it through a raw pointer, so an
    // override may write no more than getKindCreationBytes returns. That number also has to match
    // what the parser takes after the kind byte: 21 bytes for kind 1 and none for 0 or 2.
    std::string kindData(dynamic.getKindCreationBytes(), '\0');
    if (!kindData.empty())
        dynamic.addKindCreationData(reinterpret_cast<unsigned char*>(kindData.data()));
    out.writeBytes(kindData.data(), kindData.size());
    return out.take();
}

} // namespace

// Serialises the whole record just to measure it, so a call costs as much as writing the record.
unsigned Dynamic::getCreationPacketBytes() const { return static_cast<unsigned>(creationRecordBytes(*this).size()); }

// `out` needs room for getCreationPacketBytes() bytes. The record is built anew here, so the
// dynamic must not change between the two calls: a name tag set in between would make the record
// longer than the space measured for it.
void Dynamic::addToCreationPacket(unsigned char* out) const {
    std::string bytes = creationRecordBytes(*this);
    std::memcpy(out, bytes.data(), bytes.size());
}

// Reads the fields in the order creationRecordBytes writes them. The lists are appended to without
// being cleared, so each record needs a fresh struct. Bytes of a rejected value are still
// consumed, which keeps the following fields aligned.
bool DynamicCreationRecord::read(ByteReader& in) {
    id = in.readU32();
    typeID = in.readU32();
    // Twelve bytes are the packed position (8) followed by the packed rotation (4). The reader is
    // checked before the span is decoded, since both decoders read from its raw pointer.
    auto placed = in.readSpan(12);
    if (!in.ok())
        return false;
    simulation::getPosition(placed.data(), position);
    simulation::getQuaternion(placed.data() + 8, rotation);

    unsigned count = in.readU8();
    // A count is checked against the remaining bytes before its loop starts. An entry here takes
    // 17 bytes, one for the mesh and 16 for the colour, so a count of 10 needs 170.
    if (!in.canHold(count, 17))
        in.fail();
    for (unsigned i = 0; i < count && in.ok(); i++) {
        unsigned char mesh = in.readU8();
        glm::vec4 colour = readVec4(in);
        if (allFinite(colour))
            meshColours.emplace_back(mesh, colour);
    }
    highlighted = in.readU8() != 0;
    if (highlighted) {
        highlightColour = readVec4(in);
        highlightStrength = in.readF32();
        // A highlight with a broken colour or strength is switched off as a whole instead of being
        // given a default.
        if (!allFinite(highlightColour) || !std::isfinite(highlightStrength))
            highlighted = false;
    }
    buoyancy = in.readF32();
    if (!std::isfinite(buoyancy))
        buoyancy = 1.3f;
    // Stored as read, even if not finite; applyTo passes it through sanitizeScale before use.
    scale = readVec3(in);

    count = in.readU8();
    // Two bytes is the smallest decal: its mesh index and the length byte of an empty name.
    if (!in.canHold(count, 2))
        in.fail();
    for (unsigned i = 0; i < count && in.ok(); i++) {
        unsigned char mesh = in.readU8();
        decals.emplace_back(mesh, in.readShortString());
    }

    unsigned tagLength = in.readU8();
    if (tagLength > 0) {
        nameTagColour = readVec3(in);
        if (!allFinite(nameTagColour))
            nameTagColour = glm::vec3(1.0f);
        // The announced length is read in full and only then cut to 64 bytes, so a longer tag does
        // not shift the fields behind it.
        nameTag = in.readString(tagLength).substr(0, 64);
    }

    count = in.readU8();
    auto loopBytes = in.readSpan(count);
    loops.assign(loopBytes.begin(), loopBytes.end());

    count = in.readU8();
    // The smallest part takes 22 bytes: two length bytes for empty strings, 16 for the colour and
    // 4 for the scale.
    if (!in.canHold(count, 22))
        in.fail();
    for (unsigned i = 0; i < count && in.ok(); i++) {
        Part part;
        part.slot = in.readShortString().substr(0, 32);
        part.typeName = in.readShortString().substr(0, 64);
        part.colour = readVec4(in);
        part.scale = in.readF32();
        if (!allFinite(part.colour))
            part.colour = glm::vec4(1.0f);
        if (!std::isfinite(part.scale))
            part.scale = 1.0f;
        parts.push_back(std::move(part));
    }

    count = in.readU8();
    auto hiddenBytes = in.readSpan(count);
    hiddenMeshes.assign(hiddenBytes.begin(), hiddenBytes.end());

    kind = in.readU8();
    // Tested before the kind is judged, so a record that ran out of bytes does not also log an
    // unknown kind.
    if (!in.ok())
        return false;
    if (kind == 1) {
        auto data = in.readSpan(itemKindBytes);
        kindData.assign(data.begin(), data.end());
    } else if (kind != 0 && kind != 2) {
        error("Dynamic creation record of unknown kind " + std::to_string(kind));
        in.fail();
    }
    return in.ok();
}

void DynamicCreationRecord::applyTo(Dynamic& dynamic, std::vector<std::shared_ptr<DynamicType>> const& types) const {
    for (auto const& [mesh, colour] : meshColours)
        dynamic.setMeshColor(mesh, colour);
    if (highlighted)
        dynamic.setHighlight(highlightColour, highlightStrength);
    dynamic.buoyancy = buoyancy;
    dynamic.setScale(sanitizeScale(scale, "Dynamic " + std::to_string(id)), false);
    for (auto const& [mesh, name] : decals)
        dynamic.setMeshDecal(mesh, name, -1); // the packet handler resolves decal layers
    if (!nameTag.empty())
        dynamic.setNameTag(nameTag, nameTagColour);
    dynamic.syncLoops(loops);
    // Type names are compared in lower case, and null entries or types without a model are passed
    // over. The loop does not stop at a match, so the last of several equal names wins. If none
    // matches, setPart gets a null model.
    for (auto const& part : parts) {
        graphics::Model* model = nullptr;
        std::string wanted = lowercase(part.typeName, false);
        for (auto const& candidate : types)
            if (candidate && candidate->model && lowercase(candidate->scriptName, false) == wanted)
                model = candidate->model.get();
        dynamic.setPart(part.slot, model, part.colour, part.scale);
    }
    for (unsigned char mesh : hiddenMeshes)
        dynamic.setMeshHidden(mesh, true);
}

std::shared_ptr<Dynamic> readDynamicCreation(ByteReader& reader, std::vector<std::shared_ptr<DynamicType>> const& types,
                                             simulation::ObjHolder<Dynamic>& holder,
                                             std::shared_ptr<PhysicsWorld> const& world) {
    DynamicCreationRecord record;
    // The record is consumed whole before its type and kind are checked. Each refusal also fails
    // the reader, which tells the caller to stop.
    if (!record.read(reader)) {
        error("Dynamic creation record does not fit its packet at byte " + std::to_string(reader.position()));
        reader.fail();
        return nullptr;
    }
    std::shared_ptr<DynamicType> type = findLoadedType(types, record.typeID);
    if (!type) {
        error("Dynamic creation record names unknown type " + std::to_string(record.typeID));
        reader.fail();
        return nullptr;
    }
    if (record.kind == 1) {
        error("Dynamic creation record of an item given to the plain dynamic reader");
        reader.fail();
        return nullptr;
    }

    // The snapshot target of 0 has no effect here: create uses it only for items, and kind 1 was
    // refused above.
    return record.create(type, types, holder, world, 0);
}

std::shared_ptr<Dynamic> DynamicCreationRecord::create(std::shared_ptr<DynamicType> const& type,
                                                       std::vector<std::shared_ptr<DynamicType>> const& types,
                                                       simulation::ObjHolder<Dynamic>& holder,
                                                       std::shared_ptr<PhysicsWorld> const& world,
                                                       float snapshotTarget) const {
    // An item needs both kind 1 and exactly Item::stateBytes bytes of state, as readState gets a
    // bare pointer without a length. The common fields are applied before the item's own state.
    if (kind == 1 && kindData.size() == Item::stateBytes) {
        auto item = holder.createDerivedWithID<Item>(id, world, type, toBullet(position), toBullet(rotation));
        applyTo(*item, types);
        item->readState(kindData.data(), true, snapshotTarget);
        return item;
    }
    auto dynamic = holder.createWithID(id, world, type, toBullet(position), toBullet(rotation));
    applyTo(*dynamic, types);
    if (kind == 2) {
        dynamic->projectile = true;
        btRigidBody* rigid = dynamic->getBody();
        // With this flag Bullet still reports contacts but does not push the bodies apart. It is
        // OR-ed in so that the flags already set on the body survive.
        rigid->setCollisionFlags(rigid->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    }
    return dynamic;
}

} // namespace qvl::simulation
