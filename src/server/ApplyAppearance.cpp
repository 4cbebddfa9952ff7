/*
 * Carries a player's chosen look onto a body in the world and tells the clients of each change.
 * The body's setters change the body and return the packet that describes the change, which goes
 * straight to broadcast. Colours dropped since the previous look are cleared before the current
 * ones are set, then come the decals and last the hat. The decal step also stands alone, for when
 * only an image has changed.
 */
#include "server/ApplyAppearance.h"

#include <algorithm>
#include <cmath>

#include "core/StringFunctions.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "tools/CustomDecal.h"
#include "tools/PlayerAppearance.h"

namespace qvl::server {

using simulation::Dynamic;

namespace {

constexpr char const* hatSlot = "hat";

// The setter that makes the packet has already run by the time this is called, so the body changes
// even with a null server. An empty packet means there is nothing to tell.
void broadcast(network::Server const* server, std::string const& packet) {
    if (server && !packet.empty())
        server->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

// The mesh of that name ignoring case, as the model writes it; empty when the model lacks it.
std::string meshNamed(graphics::Model const& model, std::string const& name) {
    int index = model.getMeshIdxIgnoringCase(name);
    return index < 0 ? std::string() : model.meshes[static_cast<size_t>(index)]->name;
}

// NaN is caught first because std::clamp compares with < and would hand it back unchanged.
float unit(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

void wearDecal(network::Server const* server, Dynamic& body, int mesh, std::string const& decal) {
    auto const& model = *body.type->model;
    if (mesh < 0)
        return;
    auto worn = body.meshDecals.find(mesh);
    // A mesh with no entry wears no decal, so an empty name changes nothing there. Skipping an
    // equal name saves a broadcast to everyone.
    if (worn == body.meshDecals.end() ? decal.empty() : worn->second == decal)
        return;
    broadcast(server, body.setMeshDecal(model.meshes[static_cast<size_t>(mesh)]->name, decal));
}

} // namespace

void applyAppearance(network::Server const* server, ClientData& player, std::shared_ptr<Dynamic> const& body,
                     tools::PlayerAppearance const* previous) {
    if (!body)
        return;
    // Remembered before the model is looked at, so later appearance changes reach this body even
    // when it has no model yet.
    player.appearanceBody = body;
    tools::PlayerAppearance const& appearance = player.appearance;
    if (body->type && body->type->model) {
        graphics::Model const& model = *body->type->model;
        if (previous)
            for (auto const& [name, colour] : previous->partColors) {
                std::string lower = lowercase(name);
                // Names are compared in lower case because the mesh lookup ignores case too: with
                // "Chest" before and "chest" now, the mesh counts as kept and is not cleared
                // first.
                bool kept = std::any_of(appearance.partColors.begin(), appearance.partColors.end(),
                                        [&](auto const& current) { return lowercase(current.first) == lower; });
                std::string mesh = kept ? std::string() : meshNamed(model, name);
                if (!mesh.empty())
                    broadcast(server, body->setMeshColor(mesh, glm::vec4(0.0f)));
            }
        for (auto const& [name, colour] : appearance.partColors) {
            std::string mesh = meshNamed(model, name);
            if (!mesh.empty())
                broadcast(server,
                          body->setMeshColor(mesh, glm::vec4(unit(colour.r), unit(colour.g), unit(colour.b), 1.0f)));
        }
        applyWornDecals(server, player, body);
    }
    // With no hat chosen and no entry in the slot there is nothing to take off. If the slot has an
    // entry, the empty name still goes to setPart below.
    if (appearance.hat.empty() && !body->partChoices.contains(hatSlot))
        return;
    glm::vec4 colour(unit(appearance.hatColor.r), unit(appearance.hatColor.g), unit(appearance.hatColor.b),
                     unit(appearance.hatColor.a));
    // A NaN scale becomes the normal size, and others are limited: 2.0 gives 1.5 and 0.1 gives
    // 0.5.
    float scale = std::isnan(appearance.hatScale) ? 1.0f : std::clamp(appearance.hatScale, 0.5f, 1.5f);
    broadcast(server, body->setPart(hatSlot, appearance.hat, colour, scale));
}

void applyWornDecals(network::Server const* server, ClientData const& player, std::shared_ptr<Dynamic> const& body) {
    if (!body || !body->type || !body->type->model)
        return;
    graphics::Model const& model = *body->type->model;
    // Slot 0 of ownImages is the face and slot 1 the shirt. An image id of 0 means the player has
    // no own image there, so the chosen name is used.
    auto decalFor = [&](size_t slot, std::string const& chosen) {
        uint32_t image = player.ownImages[slot].imageId;
        return image != 0 ? tools::CustomDecal::makeName(image) : chosen;
    };
    wearDecal(server, *body, model.getFaceMeshIdx(), decalFor(0, player.appearance.face));
    wearDecal(server, *body, model.getShirtMeshIdx(), decalFor(1, player.appearance.shirt));
}

} // namespace qvl::server
