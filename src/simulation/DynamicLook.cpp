// A dynamic's look beyond its model: parts in named slots, per-mesh colours, hidden meshes,
// decals, and the animations that scripts start and stop.
#include <algorithm>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"

namespace qvl::simulation {

namespace {

// Builds the type byte and 32-bit id that open a mesh packet. setMeshHidden appends the mesh index
// and the flag by hand, so the order here must match what the receiver reads.
std::string meshPacketHeader(unsigned char type, uint32_t id) {
    ByteWriter out;
    out.writeU8(type);
    out.writeU32(id);
    return out.take();
}

} // namespace

// Records a script's choice of part by name in partChoices and returns the packet that announces
// it, or an empty string when the request is refused. A refusal leaves partChoices as it was. The
// overload taking a Model pointer is the one that mounts geometry.
std::string Dynamic::setPart(std::string const& slotName, std::string const& typeName, glm::vec4 const& colour,
                             float partScale) {
    // Names are cut by bytes, so two slot names that share their first 32 bytes address the same
    // slot.
    std::string slot = slotName.substr(0, 32);
    std::string part = typeName.substr(0, 64);
    // Checked before the slot, so a path is reported as such whatever the slot: every player
    // loads a descriptor by this name from the parts folder, and a path would let the server
    // name any file of theirs.
    if (typeName.find_first_of("/\\") != std::string::npos || part == "." || part == "..") {
        error(std::string("A part is the file name of a descriptor in ") + partsFolder + ", not a path: " + typeName);
        return {};
    }
    if (slot.empty()) {
        error("A part needs a slot name");
        return {};
    }
    // A bad scale is repaired, not refused: -2 becomes 2, while an infinity or not-a-number
    // becomes 1. Zero passes unchanged.
    if (!std::isfinite(partScale) || partScale < 0) {
        error("Part " + slot + ": scale " + std::to_string(partScale) + " is not a size, using " +
              (std::isfinite(partScale) ? "its size" : "1"));
        partScale = std::isfinite(partScale) ? -partScale : 1.0f;
    }
    // An empty part name clears the slot. The packet still goes out, with the empty name telling
    // the receiver to clear it too.
    if (part.empty()) {
        partChoices.erase(slot);
    } else {
        // The limit applies to new slots alone, so a slot already in use can change its part when
        // the map is full.
        if (!partChoices.contains(slot) && partChoices.size() >= maxListEntries) {
            error("Part " + slot + " refused: a dynamic holds at most " + std::to_string(maxListEntries) + " parts");
            return {};
        }
        partChoices[slot] = PartChoice{part, colour, partScale};
    }
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::dynamicPart));
    out.writeU32(getID());
    out.writeShortString(slot);
    out.writeShortString(part);
    for (int i = 0; i < 4; i++)
        out.writeF32(colour[i]);
    out.writeF32(partScale);
    return out.take();
}

// Looks the mesh up by name, colours the local instance and returns the packet for it. An unknown
// mesh, a missing instance or a full list gives an empty string and changes nothing.
std::string Dynamic::setMeshColor(std::string const& meshName, glm::vec4 const& colour) {
    int mesh = type->model ? type->model->getMeshIdx(meshName) : -1;
    // The packet and the creation record carry the index in one byte.
    if (mesh < 0 || mesh > 255) {
        error("Mesh " + meshName + " not found in model");
        return {};
    }
    if (!modelInstance)
        return {};
    // Counts the meshes that already have a colour of their own. Recolouring one of them adds
    // nothing to that count, so it is allowed even at the limit.
    size_t coloured = std::count(modelInstance->meshColorSet.begin(), modelInstance->meshColorSet.end(), true);
    if (!modelInstance->meshColorSet[static_cast<size_t>(mesh)] && coloured >= maxListEntries) {
        error("Mesh colour of " + meshName + " refused: at most " + std::to_string(maxListEntries) +
              " meshes can have a colour");
        return {};
    }
    modelInstance->setColor(mesh, colour);
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::meshAppearance));
    out.writeU8(static_cast<uint8_t>(SimObjectType::dynamic));
    out.writeU32(getID());
    out.writeU8(static_cast<uint8_t>(mesh));
    for (int i = 0; i < 4; i++)
        out.writeF32(colour[i]);
    return out.take();
}

// Works like the colour setter, but the limit is tested just when a visible mesh is to be hidden.
// Showing a mesh again therefore succeeds even with the list full.
std::string Dynamic::setMeshHidden(std::string const& meshName, bool hidden) {
    int mesh = type->model ? type->model->getMeshIdx(meshName) : -1;
    if (mesh < 0 || mesh > 255) {
        error("Mesh " + meshName + " not found in model");
        return {};
    }
    if (!modelInstance)
        return {};
    size_t count = std::count(modelInstance->meshHidden.begin(), modelInstance->meshHidden.end(), true);
    if (hidden && !modelInstance->meshHidden[static_cast<size_t>(mesh)] && count >= maxListEntries) {
        error("Hiding mesh " + meshName + " refused: at most " + std::to_string(maxListEntries) +
              " meshes can be hidden");
        return {};
    }
    modelInstance->setMeshHidden(mesh, hidden);
    std::string packet = meshPacketHeader(wireId(ServerPacketId::meshHidden), getID());
    // The index fits one byte because of the range check above; 200 would travel as the byte 200
    // whatever the signedness of char.
    packet.push_back(static_cast<char>(mesh));
    packet.push_back(hidden ? 1 : 0);
    return packet;
}

// Stores the decal's name under the mesh index and returns the packet. Unlike colour and hiding,
// this needs no model instance, because nothing is drawn here: the overload with a decal number
// does that.
std::string Dynamic::setMeshDecal(std::string const& meshName, std::string const& decalName) {
    int mesh = type->model ? type->model->getMeshIdx(meshName) : -1;
    if (mesh < 0 || mesh > 255) {
        error("Mesh " + meshName + " not found in model");
        return {};
    }
    std::string name = decalName.substr(0, 64);
    // An empty name removes the decal, and the packet built below carries that empty name.
    if (name.empty()) {
        meshDecals.erase(mesh);
    } else {
        if (!meshDecals.contains(mesh) && meshDecals.size() >= maxListEntries) {
            error("Decal on mesh " + meshName + " refused: at most " + std::to_string(maxListEntries) +
                  " meshes can have a decal");
            return {};
        }
        meshDecals[mesh] = name;
    }
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::meshDecal));
    out.writeU32(getID());
    out.writeU8(static_cast<uint8_t>(mesh));
    out.writeShortString(name);
    return out.take();
}

// On the server this queues the animation for the update records; on a client copy it plays at
// once. The same animation goes out in four records in case some get lost, and the raised sequence
// number lets readUpdateRecord start it once, even when the same animation is requested twice in a
// row.
void Dynamic::playOneShot(int animation) {
    if (!isClientCopy()) {
        oneShotAnimation = animation;
        oneShotSequence++;
        oneShotSendsLeft = 4;
    } else if (modelInstance) {
        modelInstance->restartAnimation(animation);
    }
}

// Ids travel as single bytes, so values outside 0 to 255 are ignored. An id that is already
// looping is not added twice, but the list is still queued for sending again.
void Dynamic::startLoop(int animation) {
    if (animation < 0 || animation > 255)
        return;
    unsigned char id = static_cast<unsigned char>(animation);
    if (std::find(loopingAnimations.begin(), loopingAnimations.end(), id) == loopingAnimations.end()) {
        if (loopingAnimations.size() >= maxListEntries) {
            error("Looping animation " + std::to_string(animation) + " refused: at most " +
                  std::to_string(maxListEntries) + " animations can loop at once");
            return;
        }
        loopingAnimations.push_back(id);
    }
    // The entire list is sent, not the change, so any one of these four records brings a receiver
    // up to date.
    loopListSendsLeft = 4;
}

// A negative number stops every loop, and one above 255 matches nothing. Sends are queued just
// when the list shrank, which the size taken beforehand reveals.
void Dynamic::stopLoop(int animation) {
    size_t before = loopingAnimations.size();
    if (animation < 0)
        loopingAnimations.clear();
    else if (animation <= 255)
        std::erase(loopingAnimations, static_cast<unsigned char>(animation));
    if (loopingAnimations.size() != before)
        loopListSendsLeft = 4;
}

// Mounts, changes or removes the model in a slot. A null model empties the slot; the same model
// again keeps its instance and updates scale and colour.
void Dynamic::setPart(std::string const& slot, graphics::Model* model, glm::vec4 const& colour, float partScale) {
    auto found = mountedParts.find(slot);
    // An instance is built for one model, so a different model needs a new one. The iterator is
    // reset because erasing invalidates it, and the freed entry lets a swap pass the limit below.
    if (found != mountedParts.end() && (!model || found->second.model != model)) {
        mountedParts.erase(found);
        found = mountedParts.end();
    }
    if (!model)
        return;
    if (found == mountedParts.end()) {
        if (mountedParts.size() >= maxListEntries) {
            error("Part " + slot + " refused: a dynamic holds at most " + std::to_string(maxListEntries) + " parts");
            return;
        }
        MountedPart part;
        part.model = model;
        part.instance = std::make_unique<graphics::ModelInstance>(model);
        part.instance->setHidden(true, false);
        // A part mounted after the dynamic was highlighted must copy the highlight here, since
        // setHighlight reaches just the parts that exist when it is called.
        glm::vec4 highlight;
        float strength;
        if (modelInstance && modelInstance->getHighlight(highlight, strength))
            part.instance->setHighlight(highlight, strength);
        found = mountedParts.emplace(slot, std::move(part)).first;
    }
    found->second.scale = std::isfinite(partScale) ? std::fabs(partScale) : 1.0f;
    // The part's colour goes to each mesh except blank ones and the one named "collision" in any
    // letter case.
    for (size_t mesh = 0; mesh < model->meshes.size(); mesh++) {
        bool blank = std::find(model->blankMeshes.begin(), model->blankMeshes.end(), mesh) != model->blankMeshes.end();
        bool collision = model->getMeshIdxIgnoringCase("collision") == static_cast<int>(mesh);
        if (!blank && !collision)
            found->second.instance->setColor(static_cast<int>(mesh), colour);
    }
}

// Places each mounted part through the dynamic's own instance, which acts as the parent; without
// that instance there is nothing to attach to.
void Dynamic::placeParts() {
    if (!modelInstance)
        return;
    for (auto& [slot, part] : mountedParts)
        modelInstance->placeAttachment(part.instance.get(), part.scale);
}

void Dynamic::setMeshColor(int mesh, glm::vec4 const& colour) {
    if (modelInstance)
        modelInstance->setColor(mesh, colour);
}

void Dynamic::setMeshHidden(int mesh, bool hidden) {
    if (modelInstance)
        modelInstance->setMeshHidden(mesh, hidden);
}

void Dynamic::setMeshDecal(int mesh, int decal) {
    if (modelInstance)
        modelInstance->setDecal(mesh, decal);
}

// Keeps the name in step with the decal shown. The name is stored even without a model instance,
// in which case the drawing call does nothing.
void Dynamic::setMeshDecal(int mesh, std::string const& decalName, int decal) {
    if (decalName.empty())
        meshDecals.erase(mesh);
    else
        meshDecals[mesh] = decalName.substr(0, 64);
    setMeshDecal(mesh, decal);
}

// Makes the running loops match a received list. Duplicates and entries past the limit are dropped
// first. With 1 and 2 looping, a list of 2, 3, 3 becomes 2, 3: animation 1 stops, 3 starts, and 2
// runs on without a restart.
void Dynamic::syncLoops(std::vector<unsigned char> const& list) {
    std::vector<unsigned char> next;
    for (unsigned char id : list)
        if (next.size() < maxListEntries && std::find(next.begin(), next.end(), id) == next.end())
            next.push_back(id);
    if (modelInstance) {
        for (unsigned char id : loopingAnimations)
            if (std::find(next.begin(), next.end(), id) == next.end())
                modelInstance->stopAnimation(id);
        for (unsigned char id : next)
            if (std::find(loopingAnimations.begin(), loopingAnimations.end(), id) == loopingAnimations.end())
                modelInstance->playAnimation(id, true);
    }
    // Replaced last, because both passes above compare against the old list.
    loopingAnimations = std::move(next);
}

} // namespace qvl::simulation
