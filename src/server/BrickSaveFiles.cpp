/*
 * Sends an admin the world's bricks as a binary save, and loads a save that an admin uploads. Both
 * handlers check the packet, the admin flag and the time since the player's last turn, then raise
 * a script event that can veto the action. An upload comes in pieces and leaves the world alone
 * until the file is whole. The joined bytes are then read once as a trial by brickSaveRefusal, and
 * only a file that passes may clear the store and be read again by the loader.
 */
#include "server/BrickSaveFiles.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "server/BlocklandLookup.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/UploadPieces.h"

namespace qvl::server {

namespace {

// The fixed part of an upload packet: 1 byte of packet id, three 4-byte numbers, 2 flag bytes,
// three 4-byte offsets and 1 byte of name length, so 1 + 12 + 2 + 12 + 1 = 28. The name follows
// it, and the piece of the file follows the name.
constexpr size_t brickUploadHeadBytes = 28;
constexpr uint32_t brickSaveGapMs = 5000;
constexpr uint32_t brickLoadGapMs = 5000;
constexpr int32_t maxLoadOffset = 100000;
constexpr char const* unreadableSave = "That file isn't a save this server can read.";

void refuseBrickSave(network::JoinedClient const* client, std::string const& text, unsigned ms = 3000) {
    client->sendCenterPrint(text, ms, 1.0f, 0.4f, 0.4f);
}

// Whether the listeners of a vetoing event handed `count` values refused it, which a listener
// error does as a nil would.
bool brickEventVetoed(ScriptEvents::Result const& result, int count) {
    // Besides a failure, a veto takes as many values back as the caller expects, the first of them
    // nil; a result with another number of values refuses nothing.
    return result.how() == ScriptEvents::Outcome::failed ||
           (result.ran() && result.count() == count && result.isNil(1));
}

} // namespace

char const* brickSaveRefusal(std::string_view bytes, bool blockland, bricks::BrickTypes const& types,
                             bricks::PrintTypes const* prints) {
    size_t yielded = 0;
    auto count = [&yielded](bricks::Brick&) { yielded++; };
    bool readable = false;
    bool complete = false;
    if (blockland) {
        std::istringstream in{std::string(bytes)};
        // One flag answers both questions here, so a Blockland file with an incomplete palette is
        // reported as unreadable, and the message about ending early can only come from the other
        // format.
        readable = complete = saves::readBlocklandBricks(in, types, prints, {}, count).paletteComplete;
    } else {
        saves::QvlReadResult const result = saves::readQvlBricks(bytes, &types, prints, count, nullptr);
        readable = result.versionKnown;
        complete = result.complete;
    }
    if (!readable)
        return unreadableSave;
    if (!complete)
        return "That save ends early, so nothing was loaded.";
    if (yielded == 0)
        return "That save holds no bricks, so nothing was loaded.";
    return nullptr;
}

void brickSaveRequest(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                      ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || !packet || packet->dataLength <= 4)
        return;
    std::shared_ptr<network::JoinedClient> keep = client->self;
    ClientData& player = *ClientData::of(client->clientData);
    ByteReader in(packet->data + 1, packet->dataLength - 1);
    uint32_t requestId = in.readU32();
    if (!client->admin) {
        refuseBrickSave(client, "Only admins get the full save from the server.");
        return;
    }
    uint32_t now = serverTicksMS();
    // Unsigned subtraction stays right when the tick counter wraps: with the last save at
    // 0xFFFFFF00 and now at 0x100 the difference is 0x200, or 512 ms, still inside the gap.
    if (player.lastBrickSaveMs != 0 && now - player.lastBrickSaveMs < brickSaveGapMs) {
        refuseBrickSave(client, "Wait a moment before saving again.");
        return;
    }
    if (!pd->bricks || pd->bricks->size() == 0) {
        refuseBrickSave(client, "There are no bricks to save.");
        return;
    }
    // Raised before the time is noted, so a vetoed request doesn't start the wait.
    if (pd->lua && pd->scripts &&
        brickEventVetoed(pd->scripts->raise("ClientSaveBricks", ScriptValue::player(keep)), 1))
        return;
    // 0 stands for no save yet; one made at tick 0 is kept as tick 1.
    player.lastBrickSaveMs = std::max(now, 1u);
    // These pointers are borrowed: the store must keep its bricks until writeQvlBricks has run.
    std::vector<bricks::Brick const*> list;
    list.reserve(pd->bricks->size());
    for (auto const& brick : pd->bricks->getBricks())
        list.push_back(brick.get());
    saves::QvlSaveInfo info;
    info.name = client->name;
    info.time = static_cast<uint64_t>(std::time(nullptr));
    ByteWriter save;
    saves::writeQvlBricks(save, list, &pd->brickTypes, &pd->printTypes, false, &info);
    std::string const& bytes = save.data();
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) {
        refuseBrickSave(client, "Couldn't make the save.");
        return;
    }
    sendInPieces(*client, wireId(ServerPacketId::brickSaveData), requestId, bytes);
    qvl::info(escapeForLog(client->name) + " was sent a save of " + std::to_string(list.size()) + " bricks, " +
              std::to_string(bytes.size()) + " bytes");
}

void brickUpload(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                 ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || !packet || packet->dataLength < brickUploadHeadBytes)
        return;
    ByteReader in(packet->data + 1, packet->dataLength - 1);
    uint32_t uploadId = in.readU32();
    uint32_t total = in.readU32();
    uint32_t offset = in.readU32();
    bool replace = (in.readU8() & 1) != 0;
    bool blockland = in.readU8() != 0;
    int32_t x = in.readI32();
    int32_t y = in.readI32();
    int32_t z = in.readI32();
    size_t nameBytes = in.readU8();
    // The name length comes from the player, so it is checked against the packet before the name
    // is copied: a name of 10 bytes needs a packet of at least 38.
    if (packet->dataLength < brickUploadHeadBytes + nameBytes)
        return;
    // Both are held until the end, because script listeners run below and the player's data is
    // written after them.
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> player = ClientData::of(client->clientData)->self;
    std::string name(reinterpret_cast<char const*>(packet->data) + brickUploadHeadBytes, nameBytes);
    if (!client->admin) {
        // Only the piece at offset 0 is answered, so a refused file of many pieces brings one
        // message instead of one for each.
        if (offset == 0)
            refuseBrickSave(client, "Only admins can load saves.");
        return;
    }
    if (total == 0 || total > maxBrickUploadBytes) {
        if (offset == 0)
            refuseBrickSave(client, "That save is too big to upload.");
        return;
    }
    size_t head = brickUploadHeadBytes + nameBytes;
    std::string_view piece(reinterpret_cast<char const*>(packet->data) + head, packet->dataLength - head);
    std::optional<std::string> file = takeUploadPiece(pd, client, player->brickUploadBytes, player->brickUploadSerial,
                                                      uploadId, total, offset, piece);
    // Everything below runs once for a whole file, so the gap check, the event and the chat line
    // don't repeat with each piece.
    if (!file)
        return;
    std::string bytes = std::move(*file);

    uint32_t now = serverTicksMS();
    // A file that completes within the gap is dropped here, and the player has to upload it again.
    if (player->lastBrickUploadMs != 0 && now - player->lastBrickUploadMs < brickLoadGapMs) {
        refuseBrickSave(client, "Wait a moment before loading again.");
        return;
    }
    // Clamped before the event, so listeners, the loader and the messages all get the same offset:
    // 250000 becomes 100000.
    x = std::clamp(x, -maxLoadOffset, maxLoadOffset);
    y = std::clamp(y, -maxLoadOffset, maxLoadOffset);
    z = std::clamp(z, -maxLoadOffset, maxLoadOffset);
    if (!pd->bricks)
        return;
    bricks::BrickHolder& store = *pd->bricks;
    if (store.locked) {
        refuseBrickSave(client, "Building is locked right now");
        return;
    }
    if (pd->lua && pd->scripts &&
        brickEventVetoed(pd->scripts->raise("ClientLoadBricks", ScriptValue::player(keep), ScriptValue::string(name),
                                            ScriptValue::boolean(replace), ScriptValue::whole(x), ScriptValue::whole(y),
                                            ScriptValue::whole(z)),
                         6))
        return;
    // Noted before the trial read, so a file that turns out unreadable starts the wait too, since
    // reading it costs the server work either way. A veto above doesn't.
    player->lastBrickUploadMs = std::max(now, 1u);
    // Read before anything goes: a file that is no whole save must not cost the world its bricks.
    if (char const* why = brickSaveRefusal(bytes, blockland, pd->brickTypes, &pd->printTypes)) {
        refuseBrickSave(client, why, 4000);
        return;
    }
    if (replace)
        store.clear();
    std::string source = (name.empty() ? std::string("a save") : escapeForLog(name)) + " (uploaded by " +
                         escapeForLog(client->name) + ")";
    int loaded = 0;
    if (blockland) {
        saves::BlocklandAttachmentLookup lookup = server::makeBlocklandLookup(pd);
        std::istringstream stream{std::move(bytes)};
        loaded = saves::loadBlocklandBricks(store, pd->brickTypes, &pd->printTypes, stream, source, lookup, x, y, z);
    } else {
        loaded =
            saves::loadQvlBricks(store, &pd->brickTypes, &pd->printTypes, std::string_view(bytes), source, x, y, z);
    }
    if (loaded < 0) {
        refuseBrickSave(client, unreadableSave, 4000);
        return;
    }
    playSoundFor(pd, client, "ProcessComplete", 1.0f, 1.0f);
    // Empty when the save isn't moved, otherwise text such as " at 10, 0, -5", shared by the
    // player's message and the log.
    std::string at = x == 0 && y == 0 && z == 0
                         ? std::string()
                         : " at " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z);
    std::string count = std::to_string(loaded);
    client->sendCenterPrint("Loaded " + count + " bricks from " + (name.empty() ? "your save" : name) + at, 4000, 1.0f,
                            1.0f, 1.0f);
    // Without a server argument the endpoint in the program data is used; with neither, the load
    // goes unannounced in chat.
    network::Server const* chat = server ? server : pd->endpoint;
    if (chat)
        chat->broadcastChat(client->name + " loaded " + (name.empty() ? "a save" : name) + " (" + count + " bricks)" +
                            (replace ? ", replacing the bricks" : ""));
    qvl::info(escapeForLog(client->name) + " loaded " + count + " bricks from " + source + at);
}

} // namespace qvl::server
