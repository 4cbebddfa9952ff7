/*
 * Brings a player who reports its world as built into the running game. The request handler passes
 * its guards, marks the connection as finished, lets script listeners react, grants a local host
 * its rights, and then sends terrain and objects directly. Bricks take one of two paths: a
 * non-empty store gets a stream kept in the player's ClientData, while an empty or absent one
 * leads straight to the closing part of the world. Both paths rely on the raw registry pointers in
 * the shared server data.
 */
#include "server/FinishedLoading.h"

#include <memory>
#include <string>
#include <vector>

#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/ReplicationPass.h"
#include "network/Server.h"
#include "server/BrickStream.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerDecals.h"
#include "server/ServerProgramData.h"
#include "server/ServerTerrain.h"
#include "server/Skyboxes.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

constexpr unsigned char evalLoggedIn = 255;

// Every object of the registry in creation packets to one player. Nothing for an empty registry.
template <typename T>
void sendAllObjects(simulation::ObjHolder<T>* registry, network::JoinedClient* client) {
    if (!registry)
        return;
    // The registry splits its objects into packets and passes each one here as bytes and a length;
    // this callback only forwards them to the one player.
    registry->writeAllCreations([client](unsigned char const* data, size_t length) {
        client->send(reinterpret_cast<char const*>(data), static_cast<unsigned>(length),
                     network::PacketChannel::events);
    });
}

} // namespace

void clientFinishedLoading(network::JoinedClient* client, network::Server const* server, _ENetPacket const*,
                           ServerProgramData const* pd) {
    if (!client || !pd || !client->clientData)
        return;
    // Once, and only once the player has its join data: one byte must not make the server send
    // the whole world again.
    if (!client->joinDataSent || client->finishedLoading)
        return;
    // Set before the listeners run and before anything is sent, so that a second request 2 stops
    // at the check above.
    client->finishedLoading = true;
    // The handler keeps the player alive whatever the listeners do.
    std::shared_ptr<network::JoinedClient> self = client->self;
    // Holding the record does not keep client->clientData set, so the code after the listeners
    // tests that pointer again before using it.
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;

    if (pd->lua && pd->scripts && self)
        pd->scripts->raise("ClientJoin", ScriptValue::player(self));
    info(escapeForLog(client->name) + " finished loading phase 1");
    // A client that is already administrator by now, for instance through a ClientJoin listener,
    // skips this block and gets no login answer from it.
    if (pd->localAdmin && client->isLocal && !client->admin && client->clientData) {
        client->admin = true;
        char const answer[] = {char(wireId(ServerPacketId::evalLoginResponse)), char(evalLoggedIn)};
        client->send(answer, sizeof(answer), network::PacketChannel::events);
        ClientData::of(client->clientData)->freeCameraAllowed = true;
        ClientData::of(client->clientData)->sendAbilities();
    }
    tellHostAboutSaves(client, *pd);

    server::sendTerrain(pd, client);
    sendAllObjects(pd->dynamics, client);
    sendAllObjects(pd->statics, client);
    sendAllObjects(pd->lights, client);
    sendAllObjects(pd->emitters, client);
    sendAllObjects(pd->vehicles, client);
    sendAllObjects(pd->ropes, client);
    server::sendVehicleState(pd, client);
    // The store's bricks follow over the next ticks, and the rest of the world after them.
    if (pd->bricks && client->clientData && !pd->bricks->getBricks().empty())
        ClientData::of(client->clientData)->brickStream = std::make_unique<BrickStream>(*pd->bricks);
    else
        sendWorldAfterBricks(pd, client);
    pd->worldStateDirty = true;
    pd->playerListDirty = true;
    (void)server;
}

// With three notices, a firstNotice of 2 sends only the last one, and 3 or more sends nothing.
void tellHostAboutSaves(network::JoinedClient* client, ServerProgramData const& data, size_t firstNotice) {
    if (!client || !(client->isLocal || client->admin))
        return;
    std::vector<std::string> const& notices = data.savesKept.notices();
    for (size_t index = firstNotice; index < notices.size(); index++)
        client->sendChat(notices[index]);
}

void sendWorldAfterBricks(ServerProgramData const* pd, network::JoinedClient* client) {
    if (!pd || !client)
        return;
    server::sendDecals(pd, client);
    sendSoundState(pd, client);
    server::sendSkybox(pd, client);
    // A host promoted in clientFinishedLoading gets its abilities a second time here.
    if (client->clientData)
        ClientData::of(client->clientData)->sendAbilities();
}

} // namespace qvl::server
