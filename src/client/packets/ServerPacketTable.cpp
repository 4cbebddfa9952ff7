// The server packet table: which class the client makes of each packet type.
#include "network/ServerPacketTable.h"

#include <array>

#include <enet/enet.h>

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

namespace qvl::network {

namespace {

template <typename T>
std::unique_ptr<HeldServerPacket> make(unsigned holdTimeMs, ENetPacket* packet) {
    return std::make_unique<T>(holdTimeMs, packet);
}

constexpr std::array<ServerPacketRow, 57> rows{{
    {1, "AcceptConnectionPacket", make<client::AcceptConnectionPacket>},
    {2, "AddSimObjectTypePacket", make<client::AddSimObjectTypePacket>},
    {3, "AddSimObjectsPacket", make<client::AddSimObjectsPacket>},
    {4, "UpdateSimObjectsPacket", make<client::UpdateSimObjectsPacket>},
    {5, "DeleteSimObjectsPacket", make<client::DeleteSimObjectsPacket>},
    {6, "ChatMessagePacket", make<client::ChatMessagePacket>},
    {7, "EvalLoginResponsePacket", make<client::EvalLoginResponsePacket>},
    {8, "ConsoleLinePacket", make<client::ConsoleLinePacket>},
    {9, "TakeOverPhysicsPacket", make<client::TakeOverPhysicsPacket>},
    {10, "CameraSettingsPacket", make<client::CameraSettingsPacket>},
    {11, "MovementSettingsPacket", make<client::MovementSettingsPacket>},
    {12, "MeshAppearancePacket", make<client::MeshAppearancePacket>},
    {13, "ServerPerformanceDetailsPacket", make<client::ServerPerformanceDetailsPacket>},
    {14, "CenterPrintPacket", make<client::CenterPrintPacket>},
    {15, "HighlightAppearancePacket", make<client::HighlightAppearancePacket>},
    {16, "WorldStateUpdatePacket", make<client::WorldStateUpdatePacket>},
    {17, "AddBricksPacket", make<client::AddBricksPacket>},
    {18, "RemoveBricksPacket", make<client::RemoveBricksPacket>},
    {19, "AddSoundTypePacket", make<client::AddSoundTypePacket>},
    {20, "OneShotSoundPacket", make<client::OneShotSoundPacket>},
    {21, "SoundLoopPacket", make<client::SoundLoopPacket>},
    {22, "AudioEffectPacket", make<client::AudioEffectPacket>},
    {23, "VoiceFrameFromServerPacket", make<client::VoiceFrameFromServerPacket>},
    {24, "VoiceStatusPacket", make<client::VoiceStatusPacket>},
    {25, "DynamicBuoyancyPacket", make<client::DynamicBuoyancyPacket>},
    {26, "ParticleEmitterTypePacket", make<client::ParticleEmitterTypePacket>},
    {27, "PlayerAbilitiesPacket", make<client::PlayerAbilitiesPacket>},
    {28, "MeshDecalPacket", make<client::MeshDecalPacket>},
    {29, "SpecialBrickTypesPacket", make<client::SpecialBrickTypesPacket>},
    {30, "OpenWrenchDialogPacket", make<client::OpenWrenchDialogPacket>},
    {31, "SkyboxPathsPacket", make<client::SkyboxPathsPacket>},
    {32, "ItemStatePacket", make<client::ItemStatePacket>},
    {33, "InventoryContentsPacket", make<client::InventoryContentsPacket>},
    {34, "VehicleBricksPacket", make<client::VehicleBricksPacket>},
    {35, "VehicleDriverPacket", make<client::VehicleDriverPacket>},
    {36, "OpenVehicleWrenchPacket", make<client::OpenVehicleWrenchPacket>},
    {37, "VehicleSaveDataPacket", make<client::VehicleSaveDataPacket>},
    {38, "VehicleBricksBrokenPacket", make<client::VehicleBricksBrokenPacket>},
    {39, "NameTagPacket", make<client::NameTagPacket>},
    {40, "BrickPrintTypesPacket", make<client::BrickPrintTypesPacket>},
    {41, "SetClickActionPacket", make<client::SetClickActionPacket>},
    {42, "OpenPrintMenuPacket", make<client::OpenPrintMenuPacket>},
    {43, "ChatSuggestionPacket", make<client::ChatSuggestionPacket>},
    {44, "VignettePacket", make<client::VignettePacket>},
    {45, "DynamicPartPacket", make<client::DynamicPartPacket>},
    {46, "BrickSaveDataPacket", make<client::BrickSaveDataPacket>},
    {47, "PlayerListPacket", make<client::PlayerListPacket>},
    {48, "DecalUpdatePacket", make<client::DecalUpdatePacket>},
    {49, "ServerFileListPacket", make<client::ServerFileListPacket>},
    {50, "ServerFileDataPacket", make<client::ServerFileDataPacket>},
    {51, "JoinChallengePacket", make<client::JoinChallengePacket>},
    {52, "ServerFileTicketPacket", make<client::ServerFileTicketPacket>},
    {53, "CustomDecalUpdatePacket", make<client::CustomDecalUpdatePacket>},
    {54, "TerrainPathPacket", make<client::TerrainPathPacket>},
    {55, "CenterPrintPacket", make<client::CenterPrintPacket>},
    {56, "MeshHiddenPacket", make<client::MeshHiddenPacket>},
    {57, "DynamicScalePacket", make<client::DynamicScalePacket>},
}};

} // namespace

std::span<ServerPacketRow const> serverPacketTable() { return rows; }

std::unique_ptr<HeldServerPacket> makeHeldServerPacket(unsigned holdTimeMs, ENetPacket* packet) {
    if (!packet || packet->dataLength == 0)
        return nullptr;
    unsigned type = packet->data[0];
    if (type < 1 || type > rows.size())
        return nullptr;
    return rows[type - 1].make(holdTimeMs, packet);
}

} // namespace qvl::network
