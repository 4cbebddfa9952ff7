// The server packet table: which class the client makes of each packet type.
#include "client/packets/ServerPacketTable.h"

#include <array>

#include <enet/enet.h>

#include "core/ProtocolIds.h"

#include "client/packets/AcceptConnectionPacket.h"
#include "client/packets/AddBricksPacket.h"
#include "client/packets/AddSimObjectTypePacket.h"
#include "client/packets/AddSimObjectsPacket.h"
#include "client/packets/AddSoundTypePacket.h"
#include "client/packets/AudioEffectPacket.h"
#include "client/packets/BrickPrintTypesPacket.h"
#include "client/packets/BrickSaveDataPacket.h"
#include "client/packets/CameraSettingsPacket.h"
#include "client/packets/CenterPrintPacket.h"
#include "client/packets/ChatMessagePacket.h"
#include "client/packets/ChatSuggestionPacket.h"
#include "client/packets/ConsoleLinePacket.h"
#include "client/packets/CustomDecalUpdatePacket.h"
#include "client/packets/DecalUpdatePacket.h"
#include "client/packets/DeleteSimObjectsPacket.h"
#include "client/packets/DynamicBuoyancyPacket.h"
#include "client/packets/DynamicPartPacket.h"
#include "client/packets/DynamicScalePacket.h"
#include "client/packets/EvalLoginResponsePacket.h"
#include "client/packets/HighlightAppearancePacket.h"
#include "client/packets/InventoryContentsPacket.h"
#include "client/packets/ItemStatePacket.h"
#include "client/packets/JoinChallengePacket.h"
#include "client/packets/MeshAppearancePacket.h"
#include "client/packets/MeshDecalPacket.h"
#include "client/packets/MeshHiddenPacket.h"
#include "client/packets/MovementSettingsPacket.h"
#include "client/packets/NameTagPacket.h"
#include "client/packets/OneShotSoundPacket.h"
#include "client/packets/OpenPrintMenuPacket.h"
#include "client/packets/OpenVehicleWrenchPacket.h"
#include "client/packets/OpenWrenchDialogPacket.h"
#include "client/packets/ParticleEmitterTypePacket.h"
#include "client/packets/PlayerAbilitiesPacket.h"
#include "client/packets/PlayerListPacket.h"
#include "client/packets/RemoveBricksPacket.h"
#include "client/packets/ServerFileDataPacket.h"
#include "client/packets/ServerFileListPacket.h"
#include "client/packets/ServerFileTicketPacket.h"
#include "client/packets/ServerPerformanceDetailsPacket.h"
#include "client/packets/SetClickActionPacket.h"
#include "client/packets/SkyboxPathsPacket.h"
#include "client/packets/SoundLoopPacket.h"
#include "client/packets/SpecialBrickTypesPacket.h"
#include "client/packets/TakeOverPhysicsPacket.h"
#include "client/packets/TerrainPathPacket.h"
#include "client/packets/UpdateSimObjectsPacket.h"
#include "client/packets/VehicleBricksBrokenPacket.h"
#include "client/packets/VehicleBricksPacket.h"
#include "client/packets/VehicleDriverPacket.h"
#include "client/packets/VehicleSaveDataPacket.h"
#include "client/packets/VignettePacket.h"
#include "client/packets/VoiceFrameFromServerPacket.h"
#include "client/packets/VoiceStatusPacket.h"
#include "client/packets/WorldStateUpdatePacket.h"

namespace qvl::client {

namespace {

// Each instance is a plain function with the signature of ServerPacketRow::make, so a row can hold
// its address, which a constructor does not have. T must derive from HeldServerPacket and be
// constructible from the hold time and the packet, or its row does not compile.
template <typename T>
std::unique_ptr<HeldServerPacket> make(unsigned holdTimeMs, ENetPacket* packet) {
    return std::make_unique<T>(holdTimeMs, packet);
}

// The preprocessor pastes the class name together: an entry whose Class is AddBricks gives the
// text "AddBricksPacket" and the function make<client::AddBricksPacket>. The name argument is not
// used here. The header of each class named by an entry must be included above.
#define QVL_SERVER_PACKET_ROW(id, name, Class) {id, #Class "Packet", make<client::Class##Packet>},
// makeHeldServerPacket finds a row at index type minus 1, so the entries must come in type order
// without gaps. More entries than serverPacketIdCount do not compile, but fewer would leave rows
// with a null make at the end.
constexpr std::array<ServerPacketRow, serverPacketIdCount> rows{{QVL_SERVER_PACKETS(QVL_SERVER_PACKET_ROW)}};
#undef QVL_SERVER_PACKET_ROW

} // namespace

std::span<ServerPacketRow const> serverPacketTable() { return rows; }

std::unique_ptr<HeldServerPacket> makeHeldServerPacket(unsigned holdTimeMs, ENetPacket* packet) {
    // The length is tested before data[0] is read, because an ENet packet can hold no bytes at
    // all. When null is returned the packet stays the caller's to destroy.
    if (!packet || packet->dataLength == 0)
        return nullptr;
    unsigned type = packet->data[0];
    // Type 0 has to be refused here, since type - 1 would wrap to a huge unsigned index. At the
    // other end, with 57 rows, type 57 uses rows[56] and type 58 gives null.
    if (type < 1 || type > rows.size())
        return nullptr;
    return rows[type - 1].make(holdTimeMs, packet);
}

} // namespace qvl::client
