/*
 * Turns each action of the test client into the bytes of one packet, or of several for an upload,
 * and converts byte strings to and from hex. Most builders write the type byte and then the fields
 * in wire order through a ByteWriter; movement, appearance and file requests leave the whole
 * layout to message code used elsewhere. The functions share no state and send nothing, so the
 * caller owns the returned strings and chooses the channel. Optional trailing fields are marked
 * only by the packet's length, so the order and number of writes is the format itself.
 */
#include "BotRequests.h"

#include <algorithm>

#include <enet/enet.h>

#include "bricks/BrickRecord.h"
#include "content/ContentMessages.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "core/StringFunctions.h"
#include "network/MovementInputsMessage.h"
#include "tools/AppearanceChoice.h"

namespace qvl::bot {

namespace {

// Twelve bytes, x then y then z; every vector written in this file as floats goes through here.
void writeVec3(ByteWriter& out, glm::vec3 value) {
    out.writeF32(value.x);
    out.writeF32(value.y);
    out.writeF32(value.z);
}

} // namespace

std::string joinRequest(std::string_view name, std::string_view password, std::optional<JoinAccount> const& account,
                        uint8_t version) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::applyConnectionRequest));
    out.writeU8(version);
    out.writeShortString(name);
    out.writeShortString(password);
    // A guest's packet ends right after the zero flag. With an account, the flag is 1 and four
    // fields follow in fixed order: user id, key id, issue time, proof.
    if (!account) {
        out.writeU8(0);
        return out.take();
    }
    out.writeU8(1);
    out.writeI32(account->userId);
    out.writeI32(account->keyId);
    // The cast keeps the bit pattern of the signed time, since the writer is called with an
    // unsigned 64-bit value.
    out.writeU64(static_cast<uint64_t>(account->issueTime));
    out.writeShortString(account->proof);
    return out.take();
}

std::string finishedLoadingRequest() { return std::string(1, char(wireId(RequestId::clientFinishedLoading))); }

std::string chatRequest(std::string_view text) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::chatMessageSent));
    out.writeShortString(text);
    return out.take();
}

std::string evalLoginRequest(std::string_view password) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::attemptEvalLogin));
    out.writeShortString(password);
    return out.take();
}

std::string evalStatementRequest(std::string_view statement, std::string_view password) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::parseEvalCommand));
    // The length goes out as 16 bits, so the statement is cut before the prefix is written. Prefix
    // and byte count then agree, and the password that follows starts where a reader expects it. A
    // statement of 70000 bytes is sent as its first 65535.
    size_t length = std::min<size_t>(statement.size(), 65535);
    out.writeU16(static_cast<uint16_t>(length));
    out.writeBytes(statement.data(), length);
    out.writeShortString(password);
    return out.take();
}

std::string movementRequest(uint32_t dynamicId, uint8_t inputBits, glm::vec3 look, glm::vec3 camera) {
    // The values are matched to the message by position. `look` and `camera` have the same type,
    // so swapping them would still compile.
    return network::MovementInputsMessage{dynamicId, inputBits, look, camera}.write();
}

std::string clickRequest(glm::vec3 start, glm::vec3 direction, uint8_t button, std::optional<uint8_t> flags) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::clickDetails));
    writeVec3(out, start);
    writeVec3(out, direction);
    out.writeU8(button);
    // The flags byte has no marker of its own: the packet is 26 bytes without it and 27 with it. A
    // flags value of 0 is therefore not the same as an absent one.
    if (flags)
        out.writeU8(*flags);
    return out.take();
}

std::string plantRequest(bricks::Brick const& brick) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::plantBrick));
    bricks::BrickRecord::write(brick, out);
    return out.take();
}

std::string undoRequest() { return std::string(1, char(wireId(RequestId::undoBrick))); }

std::string voiceRequest(uint8_t flags, uint16_t sequence, std::string_view frame) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::voiceFrame));
    out.writeU8(flags);
    out.writeU16(sequence);
    // The frame has no length field and runs to the end of the packet, so nothing may be written
    // after it. The longest request is 4 + 400 = 404 bytes.
    size_t length = std::min<size_t>(frame.size(), 400);
    out.writeBytes(frame.data(), length);
    return out.take();
}

std::string appearanceRequest(tools::PlayerAppearance const& appearance) {
    // Through the client's own writer, so the bot's bytes are a real client's.
    ENetPacket* packet = tools::makeAppearanceChoicePacket(appearance);
    // No packet gives an empty string, which is the only sign of failure the caller gets.
    if (!packet)
        return {};
    // The bytes are copied out before the packet is destroyed, because its data goes with it.
    std::string bytes(reinterpret_cast<char const*>(packet->data), packet->dataLength);
    enet_packet_destroy(packet);
    return bytes;
}

std::string paintChoiceRequest(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint8_t material) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::paintChoice));
    out.writeU8(red);
    out.writeU8(green);
    out.writeU8(blue);
    out.writeU8(alpha);
    out.writeU8(material);
    return out.take();
}

std::string fileRequest(std::span<uint16_t const> ids) {
    ByteWriter out;
    // No type byte is written here: the message's own write produces the whole request, as it does
    // for the resume request below.
    content::FileRequestMessage{{ids.begin(), ids.end()}}.write(out);
    return out.take();
}

std::string fileResumeRequest() {
    ByteWriter out;
    content::FileResumeMessage{}.write(out);
    return out.take();
}

std::string flashlightRequest(uint8_t mode, glm::vec3 colour) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::flashlightRequest));
    out.writeU8(mode);
    writeVec3(out, colour);
    return out.take();
}

std::string grabRequest() { return std::string(1, char(wireId(RequestId::playerGrab))); }

std::string inventorySelectRequest(uint8_t slot, bool out) {
    // The wire order is `out` first, then the slot, the reverse of the parameters. The braces
    // build the string from a list of characters, so zero bytes are kept and the result is always
    // three bytes long.
    return {char(wireId(RequestId::inventorySelect)), char(out ? 1 : 0), char(slot)};
}

// Braces matter here: with parentheses the two values would mean a repeat count and a fill
// character.
std::string dropItemRequest(uint8_t slot) { return {char(wireId(RequestId::dropItemRequest)), char(slot)}; }

std::string freeCameraRequest(bool on, std::optional<glm::vec3> vehicleTarget) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::freeCameraRequest));
    out.writeU8(on ? 1 : 0);
    // The length alone tells the two forms apart: 2 bytes without a target, 14 with one.
    if (vehicleTarget)
        writeVec3(out, *vehicleTarget);
    return out.take();
}

std::string sliceRequest(glm::ivec3 first, glm::ivec3 pastLast) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::sliceRequest));
    // Both corners go out whole, `first` before `pastLast`, each as x, y, z: 1 + 2 * 3 * 4 = 25
    // bytes.
    for (glm::ivec3 corner : {first, pastLast})
        for (int axis = 0; axis < 3; axis++)
            out.writeI32(corner[axis]);
    return out.take();
}

std::string vehicleSaveRequest(uint32_t vehicleId) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::vehicleSaveRequest));
    out.writeU32(vehicleId);
    return out.take();
}

namespace {

// File bytes per upload request, not counting the fields in front of them. Both upload functions
// step by this amount and cut pieces of this size, so the pieces neither overlap nor leave gaps.
constexpr size_t filePieceBytes = 1100;

} // namespace

std::vector<std::string> vehicleUploadRequests(uint32_t uploadId, bool asVehicle, std::string_view file,
                                               glm::ivec3 placement) {
    std::vector<std::string> pieces;
    // A file of 2500 bytes gives pieces at offsets 0, 1100 and 2200 holding 1100, 1100 and 300
    // bytes; substr shortens the last one. An empty file gives no requests at all.
    for (size_t offset = 0; offset < file.size(); offset += filePieceBytes) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::vehicleUpload));
        out.writeU32(uploadId);
        out.writeU8(asVehicle ? 1 : 0);
        // Each piece repeats the upload id, the total size and its own offset, so it can be placed
        // without looking at the others. These fields take 26 bytes, making a full piece 1126.
        out.writeU32(static_cast<uint32_t>(file.size()));
        out.writeU32(static_cast<uint32_t>(offset));
        for (int axis = 0; axis < 3; axis++)
            out.writeI32(placement[axis]);
        std::string_view piece = file.substr(offset, filePieceBytes);
        out.writeBytes(piece.data(), piece.size());
        pieces.push_back(out.take());
    }
    return pieces;
}

std::string brickSaveRequest(uint32_t requestId) {
    ByteWriter out;
    out.writeU8(wireId(RequestId::brickSaveRequest));
    out.writeU32(requestId);
    return out.take();
}

std::vector<std::string> brickUploadRequests(uint32_t uploadId, std::string_view file, bool replace, bool blockland,
                                             glm::ivec3 offset, std::string_view name) {
    std::vector<std::string> pieces;
    // `start` is the position in the file, while `offset` is the grid shift of the loaded bricks;
    // both are written to the packet. As with vehicles, an empty file yields no requests.
    for (size_t start = 0; start < file.size(); start += filePieceBytes) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::brickUpload));
        out.writeU32(uploadId);
        out.writeU32(static_cast<uint32_t>(file.size()));
        out.writeU32(static_cast<uint32_t>(start));
        out.writeU8(replace ? 1 : 0);
        out.writeU8(blockland ? 1 : 0);
        for (int axis = 0; axis < 3; axis++)
            out.writeI32(offset[axis]);
        // The name is repeated in every piece, so its length adds to each packet: 28 bytes of
        // fields plus up to 255 of name come before the file bytes.
        out.writeShortString(name);
        std::string_view piece = file.substr(start, filePieceBytes);
        out.writeBytes(piece.data(), piece.size());
        pieces.push_back(out.take());
    }
    return pieces;
}

std::string seatCycleRequest() { return std::string(1, char(wireId(RequestId::seatCycleRequest))); }

std::string keyCommandRequest(uint8_t command) { return {char(wireId(RequestId::keyCommand)), char(command)}; }

std::string toHex(std::string_view bytes) {
    return GetHexRepresentation(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
}

std::optional<std::string> fromHex(std::string_view hex) {
    // Every byte needs two digits. This check also keeps hex[i + 1] in the loop below within the
    // text.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    // The value of one digit in either case, or -1 for any other character.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = digit(hex[i]);
        int low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79. Empty input never gets
        // here and returns an empty string, not an empty optional.
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

} // namespace qvl::bot
