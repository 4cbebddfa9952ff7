/*
 * Turns mouse buttons and tool keys into changes to the player's tools and into requests to the
 * server. A mouse press is offered to the active tool first (vehicle ghost, selection box,
 * wrench), and what none of them takes goes out as a click. runBuildingCommands handles the keys
 * in a fixed order: tools are switched and paint is chosen first, then the ghost brick is
 * refreshed, and planting and undo come last, so they act on the current choice. Bricks, items and
 * paint share the player's hands, so taking one out puts others away. The flags in `own` carry
 * state between calls.
 */
#include "client/LoopClient.h"

#include <cmath>

#include <SDL2/SDL.h>

#include "audio/AudioSystem.h"
#include "bricks/BrickHolder.h"
#include "bricks/SpecialBrickType.h"
#include "client/Client.h"
#include "client/ToolRequests.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "graphics/Model.h"
#include "graphics/RenderContext.h"
#include "render/Camera.h"
#include "render/ParticleSystem.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "simulation/SimObject.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickHotbar.h"
#include "tools/BrickSelector.h"
#include "tools/ItemHotbar.h"
#include "tools/PaintMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

using ui::InputCommand;

namespace {

// Both limits are compared with frame time added up while undo is held. With 16 ms frames the
// first repeat comes at 512 ms, the next ones every 112 ms, the first sums above 500 and 100.
constexpr float undoRepeatAfterMs = 500.0f;
constexpr float undoRepeatEveryMs = 100.0f;
constexpr unsigned refusalMs = 2000;

// What the aiming ray met. A null body means it met nothing, and point then stays at the origin,
// so callers test body before they use point or part.
struct Aim {
    btCollisionObject* body = nullptr;
    glm::vec3 point{0.0f};
    int part = -1;
};

// The aiming ray from the camera along its direction.
Aim castAim(simulation::PhysicsWorld const& world, render::Camera const& camera, float length, btRigidBody* ignore,
            btRigidBody const* ignore2 = nullptr) {
    glm::vec3 from = camera.getPosition();
    glm::vec3 to = from + camera.getDirection() * length;
    btVector3 hitPoint, hitNormal;
    Aim aim;
    aim.body = world.doRaycast(btVector3(from.x, from.y, from.z), btVector3(to.x, to.y, to.z), ignore, hitPoint,
                               hitNormal, ignore2, aim.part);
    if (aim.body)
        aim.point = glm::vec3(hitPoint.x(), hitPoint.y(), hitPoint.z());
    return aim;
}

void playToolSound(audio::AudioSystem* audio, char const* name) {
    if (audio)
        audio->playSound(name, audio::SoundLocation{}, 1.0f, 1.0f);
}

// Unpacks from the lowest byte up: 0xff336699 becomes (153, 102, 51, 255).
glm::u8vec4 colourBytes(uint32_t word) {
    return glm::u8vec4(static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                       static_cast<uint8_t>(word >> 24));
}

} // namespace

// A negative `buttons` means the buttons SDL reports as held now; otherwise the given mask is
// sent, cut to eight bits. The camera must exist, which both callers check first.
void LoopClient::sendClickFromMouse(bool released, unsigned char flags, int buttons) {
    int x = 0, y = 0;
    Uint32 state = SDL_GetMouseState(&x, &y);
    unsigned char bits = static_cast<unsigned char>(buttons < 0 ? state & 0xff : static_cast<unsigned>(buttons));
    // Without a render context a size of 1 keeps the divisions below defined.
    float width = data.renderContext ? static_cast<float>(data.renderContext->width) : 1.0f;
    float height = data.renderContext ? static_cast<float>(data.renderContext->height) : 1.0f;
    // Pixels become the range -1 to 1: x = 320 in a window 1280 wide gives 2 * 320 / 1280 - 1 =
    // -0.5. SDL counts y from the top, so the top edge gives -1.
    glm::vec3 point = simulation.camera->mouseCoordsToWorldSpace(
        glm::vec2(2.0f * static_cast<float>(x) / width - 1.0f, 2.0f * static_cast<float>(y) / height - 1.0f));
    ToolRequests::sendClick(own.client.get(), point, simulation.camera->getDirection(), bits, released, flags);
}

// Ignored while the interface needs the mouse, outside a game and in the menu demo. The left
// button's early returns mark presses a tool used up: they send no click and don't reach the ghost
// brick placement at the end.
void LoopClient::handleMousePress(int button, ExecutableArguments const& arguments) {
    render::Camera* camera = simulation.camera.get();
    if (!camera || (data.userInterface && data.userInterface->shouldUnlockMouse()) ||
        arguments.connectionStage != ConnectionStage::inGame || data.inMenuDemo ||
        (data.appearanceEditor && data.appearanceEditor->isOpen))
        return;
    bool locked = data.renderContext && data.renderContext->mouseLocked;
    Client* client = own.client.get();
    std::shared_ptr<simulation::Dynamic> ownBody = ControllerStep::getOwnPlayer(simulation);
    // Handed to the rays below as the body to ignore, since the camera may be inside or behind the
    // player's own body.
    btRigidBody* ownRigidBody = ownBody ? ownBody->getBody() : nullptr;
    // The press's own button is always among the held ones it reports: a quick click, pressed
    // and released within one frame, is handled after SDL's state already shows it released.
    int const held = static_cast<int>((SDL_GetMouseState(nullptr, nullptr) | SDL_BUTTON(button)) & 0xff);

    if (button == SDL_BUTTON_LEFT) {
        // The click ends vehicle placement either way, but uploads only when the ghost has a
        // place. The upload reads the ghost, so it has to come before cancel.
        if (data.vehicleGhost.active && locked) {
            if (client && data.vehicleGhost.placed)
                sendVehicleUpload();
            data.vehicleGhost.cancel();
            return;
        }
        // The box gets the press even when the ray met nothing; it is told so by the third
        // argument.
        if (!data.vehicleGhost.active && data.selectionBox.active() && locked && data.physicsWorld) {
            Aim aim = castAim(*data.physicsWorld, *camera, ToolRequests::buildReach, ownRigidBody);
            data.selectionBox.press(camera->getPosition(), camera->getDirection(), aim.body != nullptr, aim.point);
            return;
        }
        if (locked) {
            if (auto item = ControllerStep::getOwnEquippedItem(simulation, data.itemHotbar.get())) {
                data.clickActionPlayer->onClick(item->id, own.frameClockMs, data.audio.get(), item);
            }
            if (!simulation.playerControllers.empty()) {
                std::shared_ptr<simulation::Dynamic> body = simulation.playerControllers.front()->target.lock();
                // Stays -1 when there is no body, type or model, or when the model has no such
                // animation; then neither the animation nor the grab request happens.
                int grab = body && body->type && body->type->model ? body->type->model->getAnimationID("grab") : -1;
                if (grab != -1) {
                    body->playOneShot(grab);
                    ToolRequests::sendGrab(client);
                }
            }
        }
        // With the wrench key held, the wrench request replaces the click. The item's click action
        // and the grab above have already run by then.
        if (data.inputMap->isCommandKeydown(InputCommand::wrench)) {
            ToolRequests::sendWrench(client, camera->getPosition(), camera->getDirection());
            return;
        }
        sendClickFromMouse(false, 4, held);
    } else if (button == SDL_BUTTON_RIGHT) {
        std::shared_ptr<vehicles::Vehicle> ridden = ControllerStep::getRiddenVehicle(simulation);
        // Seated, the right button belongs to the vehicle without asking where the player aims.
        own.rightButtonTaken = ridden != nullptr;
        // On foot, the button counts as taken when a vehicle is within reach under the crosshair.
        // The click is sent in either case; the flag stays set until the right button is released.
        if (!ridden && data.physicsWorld) {
            Aim aim = castAim(*data.physicsWorld, *camera, ToolRequests::vehicleReach, ownRigidBody);
            if (aim.body && aim.body->getUserIndex() == simulation::bodyKindVehicle)
                own.rightButtonTaken = true;
        }
        sendClickFromMouse(false, 2, held);
    } else if (button == SDL_BUTTON_MIDDLE) {
        // While painting, the middle button copies colour and material from the brick aimed at.
        // The ridden vehicle is ignored as well, so the ray can reach bricks beyond it.
        if (own.painting && locked && data.physicsWorld) {
            std::shared_ptr<vehicles::Vehicle> ridden = ControllerStep::getRiddenVehicle(simulation);
            Aim aim = castAim(*data.physicsWorld, *camera, ToolRequests::buildReach, ownRigidBody,
                              ridden ? ridden->getBody() : nullptr);
            if (aim.body && aim.body->getUserIndex() == simulation::bodyKindBrick && data.paintMenu) {
                // A hit body can stand for more than one brick, so the part from the ray is needed
                // to find the right one.
                if (bricks::Brick const* brick = bricks::BrickHolder::brickHit(aim.body, aim.part)) {
                    data.paintMenu->pickFromBrick(brick->color, brick->material);
                    // Marks the palette as already out, so that takePaintKey doesn't take one
                    // shown by this pick for a fresh one and play the spray sound again.
                    own.paintWasOut = true;
                }
            }
        }
        sendClickFromMouse(false, 0, held);
    } else {
        sendClickFromMouse(false, 0, held);
    }

    // The press itself, not the button's state now: a click within one frame is already let go.
    if (button == SDL_BUTTON_LEFT && data.brickHotbar && data.brickHotbar->isBuilding() && !own.painting)
        own.ghostAwaitsAim = !spawnGhostFromCamera(data, simulation) && !data.ghostBrick.shown;
}

void LoopClient::handleMouseRelease(int button, ExecutableArguments const& arguments) {
    // Whether the interface wants the mouse does not
    // matter: a press the server saw gets its release.
    if (!simulation.camera || !own.client || arguments.connectionStage != ConnectionStage::inGame || data.inMenuDemo)
        return;
    if (button == SDL_BUTTON_LEFT) {
        data.selectionBox.release();
        data.clickActionPlayer->onRelease();
    } else if (button == SDL_BUTTON_RIGHT) {
        // Cleared on release whatever set it, so the next press decides afresh.
        own.rightButtonTaken = false;
    }
    // A release names just the button let go, while a press names all held ones. Button 3 gives 1
    // << 2 = 4; numbers outside 1 to 8 give 0, which also keeps the shift in range.
    int bits = button >= 1 && button <= 8 ? (1 << (button - 1)) & 0xff : 0;
    sendClickFromMouse(true, 0, bits);
}

// Needs a connected client object, which the caller checks. An empty save sends nothing and uses
// up no upload number; otherwise the pieces share one number and go out in order on one channel.
void LoopClient::sendVehicleUpload() {
    vehicles::VehicleGhost const& ghost = data.vehicleGhost;
    if (ghost.saveBytes.empty())
        return;
    // Every piece is built before the first goes out.
    std::vector<std::string> pieces =
        ToolRequests::vehicleUploadPieces(own.nextUploadID++, ghost.asVehicle, ghost.saveBytes, ghost.placement);
    for (std::string const& piece : pieces)
        own.client->send(piece.data(), static_cast<unsigned>(piece.size()), network::PacketChannel::events);
}

// Acts on the change from hidden to shown, not on the key itself: painting starts, the item is put
// away and the sound plays once, however long the palette stays out. Hiding the palette here
// doesn't end painting; takeHotbarKeys does that.
void LoopClient::takePaintKey(bool pressed) {
    tools::PaintMenu* paint = data.paintMenu.get();
    if (!paint)
        return;
    paint->updatePaintKey(pressed);
    if (paint->shown && !own.paintWasOut) {
        own.painting = true;
        if (data.itemHotbar)
            data.itemHotbar->putAway();
        playToolSound(data.audio.get(), "SprayActivate");
    }
    own.paintWasOut = paint->shown;
}

// Keeps one kind of tool in hand. It runs both from takeKeysBeforeWheel and from
// runBuildingCommands, and does nothing unless all three tools exist.
void LoopClient::takeHotbarKeys() {
    ui::InputMap& input = *data.inputMap;
    tools::BrickHotbar* bricks = data.brickHotbar.get();
    tools::ItemHotbar* items = data.itemHotbar.get();
    tools::PaintMenu* paint = data.paintMenu.get();
    if (!bricks || !items || !paint)
        return;
    if (input.pollCommand(InputCommand::showHideItems)) {
        items->toggle();
        own.painting = false;
        paint->putAway();
        // Closing the items leaves the bricks as they are; just opening them puts the bricks away.
        if (items->isOpen)
            bricks->putAway();
    }
    // Relies on the slot commands having consecutive values from hotbarSlot1 on. There is no
    // break, so of two slots pressed in one frame the higher is handled last.
    for (int slot = 0; slot < tools::BrickHotbar::slotCount; slot++) {
        if (!input.pollCommand(static_cast<InputCommand>(static_cast<int>(InputCommand::hotbarSlot1) + slot)))
            continue;
        bricks->pressSlot(slot);
        items->putAway();
        own.painting = false;
        paint->putAway();
        // Both would otherwise take the left click before the chosen brick could use it.
        data.selectionBox.switchOff();
        data.vehicleGhost.cancel();
    }
    if (input.pollCommand(InputCommand::putBricksAway))
        bricks->putAway();
}

void LoopClient::takeKeysBeforeWheel(ExecutableArguments const& arguments) {
    // Only where the frame's own commands would take them (in a game, not the menu demo).
    if (arguments.connectionStage == ConnectionStage::menu || data.inMenuDemo)
        return;
    // Calls takePaintKey for a press only; runBuildingCommands also passes on the frames without
    // one.
    if (data.inputMap->pollCommand(InputCommand::paintPalette))
        takePaintKey(true);
    takeHotbarKeys();
}

// Takes the elapsed frame time, which drives the ghost's update and the undo repeat. Without a
// camera, a fixed position and direction stand in.
void LoopClient::runBuildingCommands(float milliseconds) {
    ui::InputMap& input = *data.inputMap;
    Client* client = own.client.get();
    render::Camera* camera = simulation.camera.get();
    tools::BrickHotbar* bricks = data.brickHotbar.get();
    tools::ItemHotbar* items = data.itemHotbar.get();
    tools::PaintMenu* paint = data.paintMenu.get();
    if (!bricks || !items || !paint)
        return;
    glm::vec3 position = camera ? camera->getPosition() : glm::vec3(0.0f);
    glm::vec3 direction = camera ? camera->getDirection() : glm::vec3(0.0f, 0.0f, 1.0f);

    if (input.pollCommand(InputCommand::openBrickSelector) && data.brickSelector) {
        data.brickSelector->open();
        // The selector takes the escape menu's place rather than opening over it.
        if (data.escapeMenu)
            data.escapeMenu->close();
        if (data.renderContext)
            data.renderContext->setMouseLock(false);
    }
    if (input.pollCommand(InputCommand::selectVehicleBricks)) {
        data.selectionBox.toggle();
        // Turning the box on clears the other tools, the counterpart of takeHotbarKeys switching
        // the box off for a brick slot.
        if (data.selectionBox.active()) {
            data.vehicleGhost.cancel();
            bricks->putAway();
            items->putAway();
        }
    }
    data.selectionBox.update(position, direction);
    if (data.vehicleGhost.active && data.physicsWorld && camera) {
        std::shared_ptr<simulation::Dynamic> ownBody = ControllerStep::getOwnPlayer(simulation);
        std::shared_ptr<vehicles::Vehicle> ridden = ControllerStep::getRiddenVehicle(simulation);
        data.vehicleGhost.update(position, direction, *data.physicsWorld, ownBody ? ownBody->getBody() : nullptr,
                                 ridden ? ridden->getBody() : nullptr);
    }

    takePaintKey(input.pollCommand(InputCommand::paintPalette));
    if (input.pollCommand(InputCommand::customPaintColor)) {
        paint->toggleCustomColor();
        if (paint->isOpen && data.renderContext)
            data.renderContext->setMouseLock(false);
    }

    tools::HotbarBrick picked;
    bool pickedAny = false;
    // Empties the whole queue, so several picks made since the last frame are all added and saved
    // with one write.
    while (data.brickSelector && data.brickSelector->popPick(picked)) {
        bricks->add(picked);
        pickedAny = true;
    }
    // Taken before the client is looked at, so a colour changed while not connected is still saved
    // below.
    bool paintChanged = paint->takeChange();
    if (paintChanged && client)
        ToolRequests::sendPaint(client, paint->getColor(), paint->material);
    // The hot bar and the paint colour outlast the game and the run, connected or not.
    if ((pickedAny || paintChanged) && data.stateFile) {
        bricks->save(data.stateFile);
        paint->save(data.stateFile);
        if (!data.stateFile->exportToFile("Config/state.txt"))
            error("Couldn't write Config/state.txt");
    }
    bricks->selectorOpen = data.brickSelector && data.brickSelector->isOpen;

    takeHotbarKeys();
    // takeChange stands first and so runs without a client too; a change made then is not sent
    // later.
    if (items->takeChange() && client)
        ToolRequests::sendItemSelection(client, items->isOpen, items->selected);
    // Compares with the last value sent instead of taking a change, so a difference waits until
    // there is a client, and switching there and back between frames sends nothing.
    if (own.painting != own.lastSentPainting && client) {
        ToolRequests::sendPaintCan(client, own.painting);
        own.lastSentPainting = own.painting;
    }
    // Comes after takeHotbarKeys, so a slot pressed in this frame changes the ghost in this frame.
    if (bricks->takeChange())
        chooseGhostBrick();

    tools::GhostBrick& ghost = data.ghostBrick;
    // Set on each run, so the ghost follows the palette and a plant below carries the current
    // paint.
    ghost.brick.color = colourBytes(paint->getColor());
    ghost.brick.material = static_cast<uint8_t>(paint->material);
    ghost.update(milliseconds, data.inputMap, direction);
    if (ghost.rotatedThisFrame)
        playToolSound(data.audio.get(), "ClickRotate");
    else if (ghost.movedThisFrame)
        playToolSound(data.audio.get(), "ClickMove");

    if (input.pollCommand(InputCommand::plantBrick)) {
        // A box in this state takes the plant key before the ghost brick does, and is switched off
        // even when there is no client to send to.
        if (data.selectionBox.state == 2) {
            if (client)
                ToolRequests::sendSlice(client, data.selectionBox.lower, data.selectionBox.upper);
            data.selectionBox.switchOff();
        } else if (ghost.shown) {
            // A copy, because the ghost must keep the client's own type number.
            bricks::Brick planted = ghost.brick;
            if (planted.type != 0) {
                // The client's type numbers are its own; the
                // server knows its specials by its numbers.
                planted.type = planted.type < simulation.specialTypeToServer.size()
                                   ? simulation.specialTypeToServer[planted.type]
                                   : 0;
            }
            // Type 0 is a plain brick, so a special brick that maps to 0 is refused rather than
            // planted as a plain one. With a table of 3 entries, client type 3 lies outside it,
            // becomes 0 and gives the message.
            if (ghost.brick.type != 0 && planted.type == 0) {
                if (data.userInterface)
                    data.userInterface->addCenterPrint("This server doesn't have that brick", refusalMs, 1.0f, 0.4f,
                                                       0.4f);
            } else {
                ToolRequests::sendPlant(client, planted);
            }
        }
    }

    // A chord counts by the modifiers of its own key press, so one tapped whole between two
    // frames is not lost; the held repeat goes by the keys down now.
    auto chord = [&input](InputCommand command) {
        return input.pollCommand(command) && (input.pressModifiers(command) & KMOD_CTRL) != 0;
    };
    bool ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
    if (chord(InputCommand::undoBrick)) {
        ToolRequests::sendUndo(client);
        // A fresh press undoes once and restarts both timers, so the repeat waits its full delay.
        own.undoHeldMs = 0;
        own.undoSinceRepeatMs = 0;
    } else if (ctrl && input.isCommandKeydown(InputCommand::undoBrick)) {
        own.undoHeldMs += milliseconds;
        own.undoSinceRepeatMs += milliseconds;
        if (own.undoHeldMs > undoRepeatAfterMs && own.undoSinceRepeatMs > undoRepeatEveryMs) {
            ToolRequests::sendUndo(client);
            own.undoSinceRepeatMs = 0;
        }
    } else {
        // Letting go of either key ends the hold, so earlier held time can't shorten the next
        // delay.
        own.undoHeldMs = 0;
    }
    if (chord(InputCommand::dropItem) && client)
        ToolRequests::sendDropItem(client, items->selected);
}

// Tells whether the ghost's old place is within building reach and inside a cone around the view
// direction. It tests the brick's centre alone. With a field of view of 90 degrees the limit is
// cos 45 = 0.707: a centre 30 degrees off (0.866) passes, one 50 degrees off (0.643) doesn't.
bool LoopClient::ghostPlaceInSight(tools::GhostBrick const& ghost) const {
    if (!ghost.placed || !simulation.camera)
        return false;
    render::Camera const& camera = *simulation.camera;
    glm::vec3 const toGhost = ghost.brick.center() - camera.getPosition();
    float const distance = glm::length(toGhost);
    if (distance > ToolRequests::buildReach)
        return false;
    // At almost no distance there is no usable direction to divide out, so the place counts as
    // seen.
    if (distance < 1e-3f)
        return true;
    // Within the narrower (vertical) half of the field of view.
    return glm::dot(toGhost / distance, glm::normalize(camera.getDirection())) >=
           std::cos(glm::radians(camera.fov * 0.5f));
}

// Fits the ghost to the hot bar's selection, then decides where it appears. The hot bar must
// exist; runBuildingCommands has checked it.
void LoopClient::chooseGhostBrick() {
    tools::GhostBrick& ghost = data.ghostBrick;
    tools::HotbarBrick chosen;
    own.ghostAwaitsAim = false;
    if (!data.brickHotbar->getSelected(chosen)) {
        ghost.shown = false;
        return;
    }
    if (chosen.special) {
        int index = data.brickTypes.findSpecial(chosen.name);
        bricks::SpecialBrickType const* type = data.brickTypes.getSpecial(index);
        // A saved or picked special brick is looked up by name, and one the catalogue lacks hides
        // the ghost and tells the player.
        if (!type) {
            ghost.shown = false;
            if (data.userInterface)
                data.userInterface->addCenterPrint("Missing special brick " + chosen.name, refusalMs, 1.0f, 0.4f, 0.4f);
            return;
        }
        // Resize mode is dropped when the ghost comes out anew, but survives switching bricks
        // while it is shown.
        if (!ghost.shown)
            ghost.resizeMode = false;
        // Special types are numbered from 1 because 0 means plain: index 0 becomes type 1.
        ghost.select(type->width, type->height, type->length, static_cast<unsigned short>(index + 1));
    } else {
        if (!ghost.shown)
            ghost.resizeMode = false;
        ghost.select(chosen.width, chosen.height, chosen.length, 0);
    }
    // A ghost already out stays where it is and merely changes shape.
    if (ghost.shown)
        return;
    // Shown again where it was while that place is in view; out of sight it comes to where the
    // player looks instead, so a plant never lands unseen. Looking at nothing, it stays hidden
    // until a click on a surface places it, and the hints say so.
    if (ghostPlaceInSight(ghost) && ghost.show())
        return;
    // Reached when the old place is out of sight or show() fails. The waiting flag set here is
    // worked out again by the next left press that reaches the end of handleMousePress with a
    // brick in hand.
    if (!spawnGhostFromCamera(data, simulation)) {
        ghost.shown = false;
        own.ghostAwaitsAim = true;
    }
}

} // namespace qvl::client
