#pragma once

#include <cstdint>

// The wire protocol's message ids. Each id is written here once, with its name and its
// direction (a request goes from a client to the server, a packet from the server to a
// client); every sender, receiver and name table takes it from these lists, so the first byte
// of every message on the wire is defined in this one place. An id is the message's first byte.

// Client to server: X(id, name, join stage the request needs). The name is its handler's.
// The stage is one of network::RequestNeeds: the server drops a request that comes before it.
#define QVL_REQUESTS(X) \
    X(1, applyConnectionRequest, connection) \
    X(2, clientFinishedLoading, joinDataSent) \
    X(3, chatMessageSent, clientData) \
    X(4, attemptEvalLogin, clientData) \
    X(5, parseEvalCommand, clientData) \
    X(6, applyPhysicsAdjustment, clientData) \
    X(7, movementInputs, clientData) \
    X(8, clickDetails, clientData) \
    X(9, plantBrick, clientData) \
    X(10, undoBrick, clientData) \
    X(11, voiceFrame, clientData) \
    X(12, flashlightRequest, clientData) \
    X(13, appearanceChoice, connection) \
    X(14, wrenchRequest, clientData) \
    X(15, wrenchSubmit, clientData) \
    X(16, playerGrab, clientData) \
    X(17, inventorySelect, clientData) \
    X(18, dropItemRequest, clientData) \
    X(19, paintChoice, connection) \
    X(20, sliceRequest, clientData) \
    X(21, vehicleWrenchSubmit, clientData) \
    X(22, vehicleSaveRequest, clientData) \
    X(23, vehicleUpload, clientData) \
    X(24, vehicleRemoveRequest, clientData) \
    X(25, paintCanRequest, clientData) \
    X(26, printSubmit, clientData) \
    X(27, freeCameraRequest, clientData) \
    X(28, seatCycleRequest, clientData) \
    X(29, brickSaveRequest, clientData) \
    X(30, brickUpload, clientData) \
    X(31, serverFileRequest, accepted) \
    X(32, serverFileResume, accepted) \
    X(33, customDecalUpload, clientData) \
    X(34, keyCommand, clientData)

// Server to client: X(id, name, class). The client reads the packet with client::<class>Packet;
// packets 14 and 55 are read by the same class.
#define QVL_SERVER_PACKETS(X) \
    X(1, acceptConnection, AcceptConnection) \
    X(2, addSimObjectType, AddSimObjectType) \
    X(3, addSimObjects, AddSimObjects) \
    X(4, updateSimObjects, UpdateSimObjects) \
    X(5, deleteSimObjects, DeleteSimObjects) \
    X(6, chatMessage, ChatMessage) \
    X(7, evalLoginResponse, EvalLoginResponse) \
    X(8, consoleLine, ConsoleLine) \
    X(9, takeOverPhysics, TakeOverPhysics) \
    X(10, cameraSettings, CameraSettings) \
    X(11, movementSettings, MovementSettings) \
    X(12, meshAppearance, MeshAppearance) \
    X(13, serverPerformanceDetails, ServerPerformanceDetails) \
    X(14, centerPrint, CenterPrint) \
    X(15, highlightAppearance, HighlightAppearance) \
    X(16, worldStateUpdate, WorldStateUpdate) \
    X(17, addBricks, AddBricks) \
    X(18, removeBricks, RemoveBricks) \
    X(19, addSoundType, AddSoundType) \
    X(20, oneShotSound, OneShotSound) \
    X(21, soundLoop, SoundLoop) \
    X(22, audioEffect, AudioEffect) \
    X(23, voiceFrameFromServer, VoiceFrameFromServer) \
    X(24, voiceStatus, VoiceStatus) \
    X(25, dynamicBuoyancy, DynamicBuoyancy) \
    X(26, particleEmitterType, ParticleEmitterType) \
    X(27, playerAbilities, PlayerAbilities) \
    X(28, meshDecal, MeshDecal) \
    X(29, specialBrickTypes, SpecialBrickTypes) \
    X(30, openWrenchDialog, OpenWrenchDialog) \
    X(31, skyboxPaths, SkyboxPaths) \
    X(32, itemState, ItemState) \
    X(33, inventoryContents, InventoryContents) \
    X(34, vehicleBricks, VehicleBricks) \
    X(35, vehicleDriver, VehicleDriver) \
    X(36, openVehicleWrench, OpenVehicleWrench) \
    X(37, vehicleSaveData, VehicleSaveData) \
    X(38, vehicleBricksBroken, VehicleBricksBroken) \
    X(39, nameTag, NameTag) \
    X(40, brickPrintTypes, BrickPrintTypes) \
    X(41, setClickAction, SetClickAction) \
    X(42, openPrintMenu, OpenPrintMenu) \
    X(43, chatSuggestion, ChatSuggestion) \
    X(44, vignette, Vignette) \
    X(45, dynamicPart, DynamicPart) \
    X(46, brickSaveData, BrickSaveData) \
    X(47, playerList, PlayerList) \
    X(48, decalUpdate, DecalUpdate) \
    X(49, serverFileList, ServerFileList) \
    X(50, serverFileData, ServerFileData) \
    X(51, joinChallenge, JoinChallenge) \
    X(52, serverFileTicket, ServerFileTicket) \
    X(53, customDecalUpdate, CustomDecalUpdate) \
    X(54, terrainPath, TerrainPath) \
    X(55, bottomPrint, CenterPrint) \
    X(56, meshHidden, MeshHidden) \
    X(57, dynamicScale, DynamicScale)

namespace qvl {

#define QVL_PROTOCOL_ENUM_ROW(id, name, extra) name = id,
#define QVL_PROTOCOL_COUNT_ROW(id, name, extra) +1

// A client request's id.
enum class RequestId : uint8_t { QVL_REQUESTS(QVL_PROTOCOL_ENUM_ROW) };
// A server packet's id.
enum class ServerPacketId : uint8_t { QVL_SERVER_PACKETS(QVL_PROTOCOL_ENUM_ROW) };

// How many there are; the ids run from 1 to the count without a gap.
constexpr unsigned requestIdCount = 0 QVL_REQUESTS(QVL_PROTOCOL_COUNT_ROW);
constexpr unsigned serverPacketIdCount = 0 QVL_SERVER_PACKETS(QVL_PROTOCOL_COUNT_ROW);

// The name tables find a type's row at index id - 1, so each list runs 1, 2, 3, ... in order.
namespace protocolIdsCheck {
#define QVL_PROTOCOL_ID_ROW(id, name, extra) id,
constexpr unsigned requests[] = {QVL_REQUESTS(QVL_PROTOCOL_ID_ROW)};
constexpr unsigned serverPackets[] = {QVL_SERVER_PACKETS(QVL_PROTOCOL_ID_ROW)};
#undef QVL_PROTOCOL_ID_ROW
template <unsigned N>
constexpr bool inOrder(unsigned const (&ids)[N]) {
    for (unsigned i = 0; i < N; i++)
        if (ids[i] != i + 1)
            return false;
    return true;
}
static_assert(inOrder(requests) && inOrder(serverPackets), "protocol ids must run 1, 2, 3, ... in order");
} // namespace protocolIdsCheck

#undef QVL_PROTOCOL_ENUM_ROW
#undef QVL_PROTOCOL_COUNT_ROW

// The byte that starts the message on the wire.
constexpr uint8_t wireId(RequestId id) { return static_cast<uint8_t>(id); }
constexpr uint8_t wireId(ServerPacketId id) { return static_cast<uint8_t>(id); }

} // namespace qvl
