#include "client/packets/DecalUpdatePacket.h"

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "network/DecalMessage.h"
#include "render/WorldDecals.h"

namespace qvl::client {

bool DecalUpdatePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                              ExecutableArguments const&) {
    ByteReader reader(bytes());
    network::DecalMessage message;
    if (!message.read(reader))
        return true;
    render::WorldDecals& decals = *simulation.worldDecals;
    switch (message.form) {
    case network::DecalMessage::type:
        // The store refuses a material outside the game folder itself.
        decals.setType(message.typeId, message.name, message.material, programData.textureManager);
        break;
    case network::DecalMessage::decals:
        // The store prunes, appends, trims and logs a cut or refused record.
        decals.addList(message.records, message.maxDecals, simulation.bricks.get());
        break;
    case network::DecalMessage::clearAll:
        decals.clear();
        break;
    default:
        decals.clearType(message.typeId);
        break;
    }
    return true;
}

} // namespace qvl::client
