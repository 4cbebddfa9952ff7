#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/ext/vector_int3.hpp>
#include <glm/vec3.hpp>

#include "bricks/Brick.h"
#include "tools/PlayerAppearance.h"

// The client requests the test bot sends, each written byte for byte as the game's client
// writes it (type byte first, little-endian, texts as a length byte and their bytes).
namespace qvl::bot {

// The protocol version a current client speaks.
constexpr uint8_t protocolVersion = 66;

// The account fields of a join by a logged-in player.
struct JoinAccount {
    int32_t userId = 0;
    int32_t keyId = 0;
    int64_t issueTime = 0; // seconds since 1970
    std::string proof;     // 64 lower-case hex characters in practice
};

// Request 1: version, name, password, then the account flag (0 and nothing more for a guest).
// Name, password and proof are cut to 255 bytes.
std::string joinRequest(std::string_view name, std::string_view password = {},
                        std::optional<JoinAccount> const& account = std::nullopt, uint8_t version = protocolVersion);
// Request 2: the world is built.
std::string finishedLoadingRequest();
// Request 3: one chat line (cut to 255 bytes).
std::string chatRequest(std::string_view text);
// Request 4: eval console login.
std::string evalLoginRequest(std::string_view password);
// Request 5: one eval statement (cut to 65535 bytes) with the password.
std::string evalStatementRequest(std::string_view statement, std::string_view password);
// Request 7: movement inputs of the body `dynamicId` (bits: 0 jump pressed, 1 forward,
// 2 backward, 3 left, 4 right, 5 jump held, 6 jet, 7 crawl), look direction and camera position.
std::string movementRequest(uint32_t dynamicId, uint8_t inputBits, glm::vec3 look, glm::vec3 camera);
// Request 8: a click along a ray; `flags` (bit 0 release, bit 1 use vehicle, bit 2 vehicle
// action) is left out when absent, as an old client does.
std::string clickRequest(glm::vec3 start, glm::vec3 direction, uint8_t button, std::optional<uint8_t> flags = 0);
// Request 9: plant a brick: the 23-byte brick record.
std::string plantRequest(bricks::Brick const& brick);
// Request 10: undo the last planted brick.
std::string undoRequest();
// Request 11: one voice frame (cut to 400 bytes).
std::string voiceRequest(uint8_t flags, uint16_t sequence, std::string_view frame);
// Request 13 as the client writes it (makeAppearanceChoicePacket).
std::string appearanceRequest(tools::PlayerAppearance const& appearance);
// Request 19: paint colour and material.
std::string paintChoiceRequest(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint8_t material);
// Request 31: the offered files wanted over ENet, by id (at most 65535 of them).
std::string fileRequest(std::span<uint16_t const> ids);
// Request 32: the next batch of file pieces.
std::string fileResumeRequest();

// Request 12: flashlight mode (0 off, 2 vehicle headlight, other on) and colour.
std::string flashlightRequest(uint8_t mode, glm::vec3 colour);
// Request 16: the grab gesture (channel 4).
std::string grabRequest();
// Request 17: the selected slot and whether its item is out.
std::string inventorySelectRequest(uint8_t slot, bool out);
// Request 18: drop the item of a slot.
std::string dropItemRequest(uint8_t slot);
// Request 20: slice the planted bricks of the box from `first` to one short of `pastLast` (x and z
// in studs, y in plates) into a vehicle.
std::string sliceRequest(glm::ivec3 first, glm::ivec3 pastLast);
// Request 22: the file of a vehicle, answered in packets 37.
std::string vehicleSaveRequest(uint32_t vehicleId);
// Requests 23: a vehicle file uploaded in pieces of 1100 bytes, to be placed at the grid position
// (x and z in studs, y in plates) as a vehicle or as bricks.
std::vector<std::string> vehicleUploadRequests(uint32_t uploadId, bool asVehicle, std::string_view file,
                                               glm::ivec3 placement);
// Request 29: every brick of the server as a save, answered in packets 46.
std::string brickSaveRequest(uint32_t requestId);
// Requests 30: a brick save uploaded in pieces of 1100 bytes under its file name, loaded at the
// offset, replacing the bricks there or not; `blockland` for a ".bls" save.
std::vector<std::string> brickUploadRequests(uint32_t uploadId, std::string_view file, bool replace, bool blockland,
                                             glm::ivec3 offset, std::string_view name);
// Request 27: free camera wish, with where a seated player's vehicle goes when leaving it.
std::string freeCameraRequest(bool on, std::optional<glm::vec3> vehicleTarget = std::nullopt);
// Request 28: the next free seat.
std::string seatCycleRequest();
// Request 34: a key command (1 reload, 2 fire mode).
std::string keyCommandRequest(uint8_t command);

// The lower-case hexadecimal form of bytes, and back (empty optional for an odd length or a
// character that is not a hex digit).
std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);

} // namespace qvl::bot
