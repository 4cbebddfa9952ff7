#pragma once

#include <cstdint>

// The wire protocol's message ids. Each id is written here once, with its name and its
// direction (a request goes from a client to the server, a packet from the server to a
// client); every sender, receiver and name table takes it from these lists, so the first byte
// of every message on the wire is defined in this one place. An id is the message's first byte.
//
// The comment above each row is the one place that says the message's bytes: either the home
// of a message whose one writer and reader both sides use ("home: bricks/AddBricksMessage",
// whose header gives the layout, or its writer where the header does not), or the layout itself,
// written from the code that writes and reads it. A layout gives the bytes after the id, in
// order, as fields joined by " | ":
//   u8 u16 u32 u64 i32 f32 f64   little-endian numbers; a field's limits or meaning in (...)
//   str         a wire string: a u8 length, then that many bytes (at most 255), no terminator
//   vec3, rgba  three f32 (x, y, z), four f32 (red, green, blue, alpha)
//   n x (...)   a group repeated n times, n the field named n before it
//   [...]       a tail the sender may leave off;  rest  every byte to the end of the packet
//   <Name>      a record of its own writer and reader, named by its type or functions
//   ch N        the ENet channel (network::PacketChannel) it always goes on, where it has one
// Every message is sent reliably but those marked "unreliable".

// Client to server: X(id, name, join stage the request needs). The name is its handler's.
// The stage is one of network::RequestNeeds: the server drops a request that comes before it.
#define QVL_REQUESTS(X) \
    /* u8 version (66) | str name | str password | u8 account: 0 a guest, 1 then i32 user id | \
       i32 key id | u64 issued | str proof. ch 0 */ \
    X(1, applyConnectionRequest, connection) \
    /* nothing. ch 2 */ \
    X(2, clientFinishedLoading, joinDataSent) \
    /* str text. ch 2 */ \
    X(3, chatMessageSent, clientData) \
    /* str password */ \
    X(4, attemptEvalLogin, clientData) \
    /* u16 n | n bytes of statement | str password */ \
    X(5, parseEvalCommand, clientData) \
    /* u32 dynamic id | <the dynamic's update record: Dynamic::addToUpdatePacket>. ch 4, \
       unreliable */ \
    X(6, applyPhysicsAdjustment, clientData) \
    /* home: network/MovementInputsMessage. ch 4, unreliable */ \
    X(7, movementInputs, clientData) \
    /* vec3 ray start | vec3 ray direction | u8 button | [u8 flags (bit 0 released, bit 1 use \
       a vehicle, bit 2 vehicle action)]. ch 2 */ \
    X(8, clickDetails, clientData) \
    /* <the 23-byte brick record: bricks/BrickRecord>. ch 2 */ \
    X(9, plantBrick, clientData) \
    /* nothing. ch 2 */ \
    X(10, undoBrick, clientData) \
    /* u8 flags (bit 0 the last frame of a burst) | u16 sequence | rest: 0 to 400 bytes of \
       Opus frame. ch 5, unreliable */ \
    X(11, voiceFrame, clientData) \
    /* u8 mode (0 off, 1 on, 2 switch the driven vehicle's headlight) | vec3 colour (r, g, b) */ \
    X(12, flashlightRequest, clientData) \
    /* home: tools/PlayerAppearance (writeAppearanceChoice, readAppearanceChoice) */ \
    X(13, appearanceChoice, connection) \
    /* vec3 ray origin | vec3 ray direction. ch 2 */ \
    X(14, wrenchRequest, clientData) \
    /* <the wrench record: tools/WrenchRecord> */ \
    X(15, wrenchSubmit, clientData) \
    /* nothing. ch 4, unreliable */ \
    X(16, playerGrab, clientData) \
    /* u8 flags (bit 0 the selected slot's item is out) | u8 slot (0 to 4). ch 2 */ \
    X(17, inventorySelect, clientData) \
    /* u8 slot (0 to 4). ch 2 */ \
    X(18, dropItemRequest, clientData) \
    /* u32 colour (red in the lowest byte, then green, blue, alpha) | u8 material (0 to 10) */ \
    X(19, paintChoice, connection) \
    /* i32 x1 | i32 y1 | i32 z1 | i32 x2 | i32 y2 | i32 z2 (the box's lower corner, then the \
       corner one past it). ch 2 */ \
    X(20, sliceRequest, clientData) \
    /* u32 vehicle id | <the attachment block: bricks/BrickAttachments write, read> */ \
    X(21, vehicleWrenchSubmit, clientData) \
    /* u32 vehicle id */ \
    X(22, vehicleSaveRequest, clientData) \
    /* u32 upload id | u8 flags (bit 0 as a vehicle) | u32 total | u32 offset | i32 x | i32 y | \
       i32 z | rest: the piece (at most 1100 bytes) */ \
    X(23, vehicleUpload, clientData) \
    /* u32 vehicle id */ \
    X(24, vehicleRemoveRequest, clientData) \
    /* u8 flags (bit 0 the paint can is out). ch 2 */ \
    X(25, paintCanRequest, clientData) \
    /* u32 brick id | str print name (empty for none) */ \
    X(26, printSubmit, clientData) \
    /* u8 wish (0 off, other on) | [vec3 where a seated player's vehicle goes]. ch 2 */ \
    X(27, freeCameraRequest, clientData) \
    /* nothing. ch 2 */ \
    X(28, seatCycleRequest, clientData) \
    /* u32 request id */ \
    X(29, brickSaveRequest, clientData) \
    /* u32 upload id | u32 total | u32 offset | u8 replace (bit 0) | u8 blockland | i32 x | \
       i32 y | i32 z | str name | rest: the piece (at most 1100 bytes) */ \
    X(30, brickUpload, clientData) \
    /* home: content/ContentMessages (FileRequestMessage). ch 0 */ \
    X(31, serverFileRequest, accepted) \
    /* home: content/ContentMessages (FileResumeMessage). ch 0 */ \
    X(32, serverFileResume, accepted) \
    /* u8 slot (0 face, 1 shirt) | u8 width | u8 height | rest: the zlib-packed image; a width \
       or height of 0 removes the slot's image */ \
    X(33, customDecalUpload, clientData) \
    /* u8 command (1 reload, 2 switch fire mode). ch 2 */ \
    X(34, keyCommand, clientData)

// Server to client: X(id, name, class). The client reads the packet with client::<class>Packet;
// packets 14 and 55 are read by the same class.
#define QVL_SERVER_PACKETS(X) \
    /* u8 result (1 accepted; refused: 2 version, 3 name taken, 4 password, 5 not vouched for, \
       6 guests not let in) | with 1: u32 net type count | str name. ch 0 */ \
    X(1, acceptConnection, AcceptConnection) \
    /* home: simulation/DynamicType (createTypePacket, loadFromPacket): u8 kind (1 dynamic) | \
       the type. ch 0 */ \
    X(2, addSimObjectType, AddSimObjectType) \
    /* u8 kind (simulation::SimObjectType: 1 dynamic, 2 static, 5 light, 6 emitter, 7 vehicle, \
       8 rope) | u8 n | n x <the kind's creation record: its addToCreationPacket>. ch 2 */ \
    X(3, addSimObjects, AddSimObjects) \
    /* u8 kind (as packet 3) | u8 n | n x (<id code: network/UpdateIdCode> | <the kind's \
       update record: its addToUpdatePacket>). ch 3, unreliable */ \
    X(4, updateSimObjects, UpdateSimObjects) \
    /* u8 kind (as packet 3) | u8 n | n x u32 id. ch 2 */ \
    X(5, deleteSimObjects, DeleteSimObjects) \
    /* str text. ch 2 */ \
    X(6, chatMessage, ChatMessage) \
    /* u8 result (255 logged in, 0 wrong password, 1 the server's password is the default). \
       ch 2 */ \
    X(7, evalLoginResponse, EvalLoginResponse) \
    /* u8 flags (bit 0 an error, bit 1 a debug line) | str line. ch 2 */ \
    X(8, consoleLine, ConsoleLine) \
    /* u8 give (1 to this client, 0 back to the server) | u32 dynamic id. ch 2 */ \
    X(9, takeOverPhysics, TakeOverPhysics) \
    /* u8 bits (1 follow a dynamic, 2 direction, 4 position, 8 fixed up) | with bit 1: u32 \
       dynamic id | f32 follow distance | with bit 4: vec3 position | with bit 2: vec3 \
       direction | with bit 8 but not 1: vec3 up. ch 2 */ \
    X(10, cameraSettings, CameraSettings) \
    /* u32 dynamic id. ch 2 */ \
    X(11, movementSettings, MovementSettings) \
    /* u8 kind (1 dynamic, 2 static, 7 vehicle) | u32 id | u8 mesh (0 for a vehicle's paint) | \
       rgba colour */ \
    X(12, meshAppearance, MeshAppearance) \
    /* f32 longest tick ms (of the window before) | f32 mean tick ms. ch 2 */ \
    X(13, serverPerformanceDetails, ServerPerformanceDetails) \
    /* u32 display ms (at most 60000) | f32 red | f32 green | f32 blue | str text. ch 2 */ \
    X(14, centerPrint, CenterPrint) \
    /* u8 kind (1 dynamic, 2 static) | u32 id | rgba colour | f32 thickness */ \
    X(15, highlightAppearance, HighlightAppearance) \
    /* f64 time of day | f32 time scale | f32 water level | u8 water on | f32 wind strength | \
       f32 wind angle | f32 wave clock | 4 x (sky, fog, sun and ambient colour, each f32 red, \
       green, blue) | f32 fog start | f32 fog end | f32 fog height | f32 weather intensity | \
       [u8 weather kind (0 to 2)] | [f32 fogginess]. ch 2 */ \
    X(16, worldStateUpdate, WorldStateUpdate) \
    /* home: bricks/AddBricksMessage */ \
    X(17, addBricks, AddBricks) \
    /* home: bricks/RemoveBricksMessage */ \
    X(18, removeBricks, RemoveBricks) \
    /* home: network/SoundMessages (SoundTypeMessage) */ \
    X(19, addSoundType, AddSoundType) \
    /* home: network/SoundMessages (OneShotSoundMessage). ch 4, unreliable */ \
    X(20, oneShotSound, OneShotSound) \
    /* home: network/SoundMessages (SoundLoopMessage) */ \
    X(21, soundLoop, SoundLoop) \
    /* home: network/SoundMessages (AudioEffectMessage) */ \
    X(22, audioEffect, AudioEffect) \
    /* u32 talker net id | u8 flags (as request 11) | u16 sequence | <where it plays: \
       network/SoundLocationWire> | rest: the Opus frame. ch 5, unreliable */ \
    X(23, voiceFrameFromServer, VoiceFrameFromServer) \
    /* u8 kind: 0 then u8 muted; 1 then u32 talker net id | str name. ch 2 */ \
    X(24, voiceStatus, VoiceStatus) \
    /* u32 dynamic id | f32 buoyancy */ \
    X(25, dynamicBuoyancy, DynamicBuoyancy) \
    /* u8 kind (0 particle, 1 emitter) | u16 index | <the type: simulation/ParticleTypeData or \
       EmitterTypeData write, read> */ \
    X(26, particleEmitterType, ParticleEmitterType) \
    /* u8 bits (1 jets, 2 flashlight, 4 free camera) | [u8 walk speed percent (1 to 255)] */ \
    X(27, playerAbilities, PlayerAbilities) \
    /* u32 dynamic id | u8 mesh | str decal name (at most 64 bytes, empty for none) */ \
    X(28, meshDecal, MeshDecal) \
    /* home: bricks/SpecialBrickTypesMessage (the server's writer); the client reads the same \
       bytes with client/CatalogueMaps (readEntries). ch 0 */ \
    X(29, specialBrickTypes, SpecialBrickTypes) \
    /* <the wrench record: tools/WrenchRecord> | i32 light id (-1 for none) | u8 n (0 but on a \
       vehicle spawn brick) | n x str vehicle spawn name. ch 2 */ \
    X(30, openWrenchDialog, OpenWrenchDialog) \
    /* home: network/WorldPathMessages (SkyboxPathsMessage) */ \
    X(31, skyboxPaths, SkyboxPaths) \
    /* u32 item id | <the 21-byte item state: simulation/Item writeState, readState> */ \
    X(32, itemState, ItemState) \
    /* 5 x u32 item id (0xFFFFFFFF for an empty slot) */ \
    X(33, inventoryContents, InventoryContents) \
    /* u32 vehicle id | u16 first brick | u16 n | n x <the 23-byte brick record: \
       bricks/BrickRecord> */ \
    X(34, vehicleBricks, VehicleBricks) \
    /* u32 vehicle id | i32 driver net id | u8 n | n x i32 seat occupant's net id */ \
    X(35, vehicleDriver, VehicleDriver) \
    /* u32 vehicle id | u32 brick count (0 for a model vehicle) | i32 headlight light id | \
       <the attachment block: bricks/BrickAttachments write, read>. ch 2 */ \
    X(36, openVehicleWrench, OpenVehicleWrench) \
    /* home: network/SavePieceMessage (u32 vehicle id as its id). ch 2 */ \
    X(37, vehicleSaveData, VehicleSaveData) \
    /* u32 vehicle id | u16 brick count before | u16 n | vec3 centre | f32 strength | \
       n x u16 brick index */ \
    X(38, vehicleBricksBroken, VehicleBricksBroken) \
    /* u32 dynamic id | f32 red | f32 green | f32 blue | str text (at most 64 bytes) */ \
    X(39, nameTag, NameTag) \
    /* u16 n | n x (u16 print number | str name). Written by bricks/PrintTypes \
       (makeTypePackets), read by client/CatalogueMaps (readEntries) */ \
    X(40, brickPrintTypes, BrickPrintTypes) \
    /* <the click action: tools/ClickAction writeTo, readFrom> */ \
    X(41, setClickAction, SetClickAction) \
    /* u32 brick id | str print name (empty for none). ch 2 */ \
    X(42, openPrintMenu, OpenPrintMenu) \
    /* str command | str description. ch 0 */ \
    X(43, chatSuggestion, ChatSuggestion) \
    /* rgba colour | f32 strength | u32 duration ms. ch 2 */ \
    X(44, vignette, Vignette) \
    /* u32 dynamic id | str slot | str part (empty to empty the slot) | rgba colour | \
       f32 scale */ \
    X(45, dynamicPart, DynamicPart) \
    /* home: network/SavePieceMessage (u32 request id as its id). ch 2 */ \
    X(46, brickSaveData, BrickSaveData) \
    /* u8 n | n x (i32 net id (-1 for an empty row) | u8 admin | u16 ping ms | u32 seconds \
       joined | str name | str score). ch 2 */ \
    X(47, playerList, PlayerList) \
    /* home: network/DecalMessage */ \
    X(48, decalUpdate, DecalUpdate) \
    /* home: content/ContentMessages (FileListMessage) */ \
    X(49, serverFileList, ServerFileList) \
    /* home: content/ContentMessages (FilePieceMessage) */ \
    X(50, serverFileData, ServerFileData) \
    /* str server identity | str nonce. ch 0 */ \
    X(51, joinChallenge, JoinChallenge) \
    /* home: content/ContentMessages (FileTicketMessage) */ \
    X(52, serverFileTicket, ServerFileTicket) \
    /* u8 subtype: 0 then u8 allowed; 1 then u32 image id | u8 flags (bit 0 the receiver's \
       own) | str fallback name (at most 64 bytes) | u8 width | u8 height | rest: the \
       zlib-packed image; 2 then u32 image id (removed) */ \
    X(53, customDecalUpdate, CustomDecalUpdate) \
    /* home: network/WorldPathMessages (TerrainPathMessage) */ \
    X(54, terrainPath, TerrainPath) \
    /* as packet 14 */ \
    X(55, bottomPrint, CenterPrint) \
    /* u32 dynamic id | u8 mesh | u8 hidden */ \
    X(56, meshHidden, MeshHidden) \
    /* u32 dynamic id | vec3 scale */ \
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
