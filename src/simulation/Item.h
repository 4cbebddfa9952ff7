#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/quaternion.hpp>

#include "core/ProtocolIds.h"
#include "simulation/Dynamic.h"
#include "simulation/ItemOwner.h"
#include "simulation/ObjHolder.h"

namespace qvl::simulation {

// A dynamic that players pick up and use: it lies in the world, sits in an inventory slot, is
// held by a player or a dynamic, or floats and spins over a brick as a display item. It also
// carries the item animations: the built-in swing (-2) and kick (-3) and any model animation
// (0 and up); -1 is none. The server owns the state and sends it in the creation record and in
// packet 32; the client mirrors it and animates a held item itself. Made only through the
// dynamics' registry. Main thread only.
class Item : public Dynamic {
public:
    static constexpr int noAnimation = -1;
    static constexpr int swingAnimation = -2;
    static constexpr int kickAnimation = -3;
    static constexpr unsigned stateBytes = 21;
    static constexpr unsigned char statePacketType = wireId(ServerPacketId::itemState);
    static constexpr unsigned statePacketBytes = 26;

    Item(std::shared_ptr<PhysicsWorld> const& world, std::shared_ptr<DynamicType> type, btVector3 const& position,
         btQuaternion const& rotation);
    ~Item() override;

    // SimObject and Dynamic.
    char const* getLuaMetatable() const override;
    unsigned char getKind() const override;
    unsigned getKindCreationBytes() const override;
    void addKindCreationData(unsigned char* out) const override;
    bool clientsDrawItsSpin() const override { return isDisplay; }

    // Server: an owner or a holding dynamic is alive. Client: the received held flag.
    bool isHeld() const;
    // The holding dynamic, else the body of the owner's first controller, else empty.
    std::shared_ptr<Dynamic> getHolder() const;
    // Server: the item is in its holder's hand (the hand item, or the selected slot's item).
    bool isEquipped() const;

    // Display items.
    void makeDisplay(unsigned brickId);
    void applyDisplayBody();
    void turnDisplay(float clock);
    static glm::quat displaySpin(float clock);

    // Animations. Server: what the state carries. Client: what is drawn.
    void playAnimation(int id, bool loop);
    void stopAnimation(int id);
    void startClientAnimation(int id, bool loop);
    void stopClientAnimation(int id);
    void updateSwing(float ms);
    float getSwingAngle() const;
    float getKickAmount() const;

    // The 21-byte item state.
    void writeState(unsigned char* out) const;
    // Client: applies an item state; `in` holds at least stateBytes bytes (the caller checks).
    // `fromCreation` is true for the state inside a creation record, whose one-shot is not
    // replayed.
    void readState(unsigned char const* in, bool fromCreation, float snapshotTarget);
    // Server: the bytes of packet 32; remembers the holder id and equipped flag it sends.
    std::string makeStatePacket();

    static unsigned char animationCode(int id);
    static int animationFromCode(unsigned char code);

    // Client drawing state.
    float swingAngle = 0;
    bool swinging = false;
    bool swingLoops = false;
    float kickTime = 0;
    bool kicking = false;
    bool kickLoops = false;
    // Server state.
    std::weak_ptr<ItemOwner> owner;
    std::weak_ptr<Dynamic> dynamicHolder;
    int slot = -1;
    bool statePacketQueued = false;
    int lastSentHolderId = -1;
    bool lastSentEquipped = false;
    // Client: what the last state said.
    bool heldReceived = false;
    bool equippedReceived = false;
    int holderIdReceived = -1;
    std::weak_ptr<Dynamic> cachedHolder;
    bool isDisplay = false;
    uint32_t displayBrickId = 0xffffffffu;
    int loopAnimation = noAnimation;
    int oneShotAnimation = noAnimation;
    unsigned char oneShotCounter = 0;

private:
    int modelAnimationCount() const;
};

// Client: reads one item's creation record (a dynamic creation record of kind 1) and makes the item
// in `holder` with the server's id and the received state, its body in `world`. A record that does
// not fit, is not an item's or names a type this client has not loaded logs one error and gives
// null; the caller then stops reading the packet.
std::shared_ptr<Item> readItemCreation(ByteReader& reader, std::vector<std::shared_ptr<DynamicType>> const& types,
                                       simulation::ObjHolder<Dynamic>& holder,
                                       std::shared_ptr<PhysicsWorld> const& world, float snapshotTarget);

} // namespace qvl::simulation
