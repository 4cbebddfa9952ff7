#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

#include "core/ProtocolIds.h"
#include "network/AcceptedPlayer.h"
#include "network/PacketBytesHeld.h"
#include "server/RateAllowance.h"
#include "simulation/ItemOwner.h"
#include "simulation/PlayerController.h"
#include "tools/PlayerAppearance.h"

namespace qvl::network {
class JoinedClient;
}
namespace qvl::simulation {
class Dynamic;
class Item;
class Light;
} // namespace qvl::simulation
namespace qvl::tools {
class ClickAction;
}
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class BrickStream;
class ServerProgramData;

// The server's record of one joined player: the bodies it moves, its five inventory slots and
// hand item, its abilities and their lights, paint choice, vehicle seat, undo list, voice state
// and what other subsystems keep per player. Made by ServerProgramData::makeClient at an accepted
// join, held by the server-wide list and taken apart at disconnection. Server thread only.
// Sends go to `client` and are skipped when it is empty.
class ClientData : public simulation::ItemOwner, public network::AcceptedPlayer {
public:
    static constexpr int inventorySlots = 5;
    static constexpr unsigned char abilitiesPacketType = wireId(ServerPacketId::playerAbilities);
    static constexpr unsigned char inventoryPacketType = wireId(ServerPacketId::inventoryContents);
    static constexpr unsigned char clickActionPacketType = wireId(ServerPacketId::setClickAction);
    static constexpr uint32_t emptySlotId = 0xffffffffu;

    // One of the player's own images (slot 0 face, slot 1 shirt).
    struct OwnImage {
        uint32_t imageId = 0; // 0: none
        uint8_t width = 0;
        uint8_t height = 0;
        std::string bytes;
    };

    // The record that a connection's record or a vehicle keeps as its network::AcceptedPlayer;
    // null (empty) for null (empty). Every accepted player is a ClientData.
    static ClientData* of(network::AcceptedPlayer* player) { return static_cast<ClientData*>(player); }
    static std::shared_ptr<ClientData> of(std::shared_ptr<network::AcceptedPlayer> const& player) {
        return std::static_pointer_cast<ClientData>(player);
    }

    explicit ClientData(std::shared_ptr<network::JoinedClient> client);
    ~ClientData() override;
    ClientData(ClientData const&) = delete;
    ClientData& operator=(ClientData const&) = delete;

    // Leaves the vehicle seat when the vehicle still exists.
    void leaveVehicle(ServerProgramData const* pd);
    // The first controller's camera position, (0, 0, 0) without one.
    glm::vec3 getCameraPosition() const;
    // Whether a place the client names (where a click ray starts, where a vehicle goes) lies
    // within `reach` of the player's own body on the server, the reach growing with a body
    // scaled up as its camera's distance does. False without a body or for a place that is not
    // a number: the camera position the client reports is never trusted for this.
    bool bodyReaches(glm::vec3 const& place, float reach) const;
    // Packet 27 (playerAbilities; bytes in core/ProtocolIds.h).
    void sendAbilities() const;
    // The hand item, else the selected slot's item while it is out; empty when none lives.
    std::shared_ptr<simulation::Item> getHeldItem() const override;
    std::shared_ptr<simulation::Dynamic> carryingBody() const override;
    // Packet 41 (setClickAction; bytes in core/ProtocolIds.h) with the action.
    void sendClickAction(tools::ClickAction const& action) const;
    // Packet 33 (inventoryContents; bytes in core/ProtocolIds.h): the five slots, a gone item as an
    // empty slot.
    void sendInventory() const;
    // Drops every reference to the item (its hand or slot); a slot change sends the inventory.
    void forgetItem(simulation::Item const& item);
    // Where the item goes when its holder drops it: in front of the holder along the look
    // direction, past the holder's reach and the item's own radius.
    btTransform droppedItemTransform(simulation::Item const& item) const;
    // Empties a slot (0 to 4); a living item there goes back into the world. Returns it.
    std::shared_ptr<simulation::Item> removeItem(ServerProgramData const* pd, int slot);
    // Puts the item into a slot (-1: the lowest free one); -1 when refused (held or display
    // item, bad or occupied slot).
    int addItem(ServerProgramData const* pd, std::shared_ptr<simulation::Item> const& item, int slot);
    // Puts the item into the hand (empty: only drops the previous one). Returns the previous.
    std::shared_ptr<simulation::Item> setHandItem(ServerProgramData const* pd,
                                                  std::shared_ptr<simulation::Item> const& item);
    // The hand item, then slots 0 to 4, back into the world.
    void dropAllItems(ServerProgramData const* pd);
    // Destroys the player's lights and jet emitters and switches the free camera off.
    void removeEffects(ServerProgramData const* pd);
    void setFlashlight(ServerProgramData const* pd, bool on, glm::vec3 const& color);
    void setFreeCamera(ServerProgramData const* pd, bool on);

    std::shared_ptr<ClientData> self;
    std::shared_ptr<network::JoinedClient> client;
    std::vector<simulation::PlayerController> controllers; // the first is the player's main one
    std::vector<std::shared_ptr<simulation::Dynamic>> controlledDynamics;
    std::vector<uint32_t> plantedBricks; // the undo list, oldest first
    int32_t wrenchedBrickId = -1;
    int32_t wrenchedVehicleId = -1;
    int32_t printMenuBrickId = -1;
    bool voiceMuted = false;
    bool talking = false;
    uint32_t lastVoiceMs = 0;
    std::set<uint32_t> knownTalkers;
    std::string scoreText;
    uint32_t joinedMs = 0;
    bool jetsEnabled = true;
    bool flashlightAllowed = true;
    float walkSpeedScale = 1.0f;
    bool freeCameraAllowed = false;
    bool freeCameraOn = false;
    std::weak_ptr<simulation::Light> freeCameraLight;
    std::weak_ptr<simulation::Light> flashlight;
    tools::PlayerAppearance appearance;
    std::weak_ptr<simulation::Dynamic> appearanceBody;
    // Appearance requests are applied at most once a second: when one was last applied, and the
    // newest one that came sooner, applied by the first tick after that second.
    bool appearanceApplied = false;
    uint32_t appearanceAppliedMs = 0;
    std::optional<tools::PlayerAppearance> heldAppearance;
    std::array<OwnImage, 2> ownImages;
    // Uploads and resends of the images within the last window (CustomDecalSharing.h).
    std::vector<uint32_t> ownImageUploadTimes;
    // A slot whose image must reach everyone again with a new fallback name once the window
    // lets one more send through.
    std::array<bool, 2> ownImageResendHeld{};
    std::array<std::weak_ptr<simulation::Item>, inventorySlots> inventory;
    int32_t selectedSlot = 0;
    bool holdingSelected = false;
    std::weak_ptr<simulation::Item> handItem;
    uint32_t clickActionSerial = 0; // of the last click action sent; the first carries 1
    bool paintCanOut = false;
    std::array<uint8_t, 4> paintColor{255, 255, 255, 255};
    uint8_t paintMaterial = 0;
    std::weak_ptr<vehicles::Vehicle> vehicle;
    int32_t seat = -1;
    uint32_t lastHornMs = 0;
    uint32_t lastSliceMs = 0, lastVehicleSaveMs = 0, lastVehicleUploadMs = 0;
    std::string vehicleUploadBytes;
    uint32_t vehicleUploadSerial = 0;
    // The ENet transfer of offered content files (server/ServerFileOffers): the offer ids asked
    // for, without repeats; the one being sent and the offset of its next piece; whether the last
    // batch asked for the next one and no request for more has taken it up yet; the bytes of
    // pieces the player has not acknowledged; how many requests for files it has made; the
    // peer's ENet send window before the transfer widened it (0 while it is not widened).
    std::vector<uint16_t> fileQueue;
    uint64_t fileOffset = 0;
    uint32_t fileQueueIndex = 0;
    bool sendingFiles = false;
    bool fileBatchAsked = false;
    network::PacketBytesHeld fileBytesHeld;
    uint32_t fileSendStart = 0;
    uint64_t filesTotalBytes = 0;
    uint32_t fileRequests = 0;
    uint32_t windowBeforeFiles = 0;
    // The bricks still to be sent to a player who finished loading; the rest of the world that
    // follows the bricks goes out once it ends (sendWorldAfterBricks).
    std::unique_ptr<BrickStream> brickStream;
    std::string brickUploadBytes;
    uint32_t brickUploadSerial = 0;
    uint32_t lastBrickSaveMs = 0, lastBrickUploadMs = 0;
    // Requests whose work reaches every other player, each kind held to what a person does:
    // chat lines (a few at once, then two a second; ChatRelay), voice frames (a second's worth
    // at once, a little over the 50 frames a second a microphone makes; VoiceRelay), and
    // switches that each play a sound to everyone: the flashlight, a vehicle's headlight and
    // seat changes (PlayerToggles, ClickRequests).
    RateAllowance chatAllowance{5, 2};
    RateAllowance voiceAllowance{50, 60};
    RateAllowance switchAllowance{6, 3};
    // Chat lines dropped since the log last counted them, and when the log and the player were
    // last told (at most once a second, once in five seconds).
    uint32_t chatDropped = 0;
    bool chatDropsLogged = false, chatDropsTold = false;
    uint32_t lastChatDropLogMs = 0, lastChatDropToldMs = 0;
    // When request 6 last printed its too-short line for this player (at most once a second).
    bool shortAdjustmentReported = false;
    uint32_t lastShortAdjustmentReportMs = 0;

private:
    void send(std::string const& bytes) const;
    void putBackIntoWorld(ServerProgramData const* pd, std::shared_ptr<simulation::Item> const& item);
    void takeOutOfWorld(ServerProgramData const* pd, std::shared_ptr<simulation::Item> const& item, int slot);
};

} // namespace qvl::server
