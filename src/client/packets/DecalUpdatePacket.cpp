#include "client/packets/DecalUpdatePacket.h"

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "environment/WorldDecal.h"
#include "render/WorldDecals.h"

namespace qvl::client {

bool DecalUpdatePacket::apply(FamilyCheck const&, ClientProgramData const& programData, Simulation& simulation,
                              ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    render::WorldDecals& decals = *simulation.worldDecals;
    switch (reader.readU8()) {
    case 0: {
        uint16_t id = reader.readU16();
        std::string name = reader.readString(reader.readU8());
        std::string material = reader.readString(reader.readU8());
        // The store refuses a material outside the game folder itself.
        if (reader.ok())
            decals.setType(id, name, material, programData.textureManager);
        break;
    }
    case 1: {
        uint16_t maximum = reader.readU16();
        uint16_t count = reader.readU16();
        if (!reader.ok())
            break;
        // The announced records, as far as the packet holds them; the store prunes, appends,
        // trims and logs a cut or refused record.
        size_t announced = size_t(count) * environment::WorldDecal::wireBytes;
        auto records = reader.readSpan(std::min(announced, reader.remaining()));
        decals.addList(records, maximum, simulation.bricks.get());
        break;
    }
    case 2:
        decals.clear();
        break;
    case 3: {
        uint16_t id = reader.readU16();
        if (reader.ok())
            decals.clearType(id);
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace qvl::client
