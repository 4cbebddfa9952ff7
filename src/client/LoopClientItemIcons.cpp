/*
 * Fills the item hotbar from the player's inventory, with a drawn picture for each item where
 * there is one. renderItemIcons turns the slots into render requests while the hotbar is open;
 * updateItemHotbar then asks the same renderer for each slot's picture and falls back to an image
 * file through findItemIcon. Both look items up with itemInSlot, and own.itemIconCache remembers
 * what each path gave.
 */
#include "client/LoopClient.h"

#include <cmath>
#include <filesystem>

#include <glm/gtc/constants.hpp>

#include "core/FileFunctions.h"
#include "core/GlobalStartup.h"
#include "graphics/RenderContext.h"
#include "graphics/TextureManager.h"
#include "render/GpuProfiler.h"
#include "render/ItemIconRenderer.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "tools/ItemHotbar.h"

namespace qvl::client {

namespace {

// The item dynamic of an inventory slot; null for an empty slot, an unknown id or a dynamic
// that is not an item.
simulation::Dynamic* itemInSlot(Simulation const& simulation, int32_t id) {
    if (id == -1 || !simulation.dynamics)
        return nullptr;
    // The caller gets a plain pointer that doesn't keep the item alive, so use it at once and
    // don't store it.
    auto found = simulation.dynamics->find(static_cast<uint32_t>(id));
    return found && found->getKind() == 1 && found->type ? found.get() : nullptr;
}

} // namespace

void LoopClient::renderItemIcons() {
    render::ItemIconRenderer* renderer = data.itemIconRenderer.get();
    if (!renderer || !data.itemHotbar || !data.itemHotbar->isOpen || !simulation.dynamics)
        return;
    double ms = own.itemIconTicks ? own.itemIconTicks() : own.frameClockMs;
    // One full turn every 6 seconds for the picked item; the others stand still.
    double turns = ms / 6000.0;
    // Only the fraction of a turn is kept, and in double, so a long uptime doesn't make the angle
    // coarse. At 7500 ms `turns` is 1.25, which leaves 0.25 and gives about 1.571 radians.
    float spin = static_cast<float>((turns - std::floor(turns)) * 2.0 * glm::pi<double>());
    // Empty slots keep a blank request, so that the index stays the slot number updateItemHotbar
    // passes to getIcon.
    std::vector<render::ItemIconRenderer::Request> requests(tools::ItemHotbar::slotCount);
    for (int slot = 0; slot < tools::ItemHotbar::slotCount; slot++) {
        simulation::Dynamic* item = itemInSlot(simulation, simulation.inventory[static_cast<size_t>(slot)]);
        if (!item)
            continue;
        auto& request = requests[static_cast<size_t>(slot)];
        request.model = item->type->model.get();
        request.instance = item->modelInstance.get();
        request.angle = slot == data.itemHotbar->selected ? spin : 0.6f;
    }
    data.gpuProfiler->begin("Item icons");
    renderer->render(data.shaderManager, requests, data.renderContext->width, data.renderContext->height);
    data.gpuProfiler->end();
}

void LoopClient::updateItemHotbar() {
    if (!data.itemHotbar)
        return;
    for (int slot = 0; slot < tools::ItemHotbar::slotCount; slot++) {
        simulation::Dynamic* item = itemInSlot(simulation, simulation.inventory[static_cast<size_t>(slot)]);
        if (!item) {
            data.itemHotbar->setSlot(slot, false, "", nullptr, false);
            continue;
        }
        simulation::DynamicType const& type = *item->type;
        std::string const& name = type.uiName.empty() ? type.scriptName : type.uiName;
        graphics::Texture* drawn = data.itemIconRenderer ? data.itemIconRenderer->getIcon(slot) : nullptr;
        if (drawn)
            data.itemHotbar->setSlot(slot, true, name, drawn, true);
        else
            data.itemHotbar->setSlot(slot, true, name, findItemIcon(type.iconPath), false);
    }
}

graphics::Texture* LoopClient::findItemIcon(std::string const& path) {
    if (auto cached = own.itemIconCache.find(path); cached != own.itemIconCache.end())
        return cached->second;
    graphics::Texture* texture = nullptr;
    // The server names the path: only a regular file inside
    // the game folder is tried, and only once.
    std::error_code failed;
    if (!path.empty() && isPathInsideGameFolder(path) && std::filesystem::is_regular_file(path, failed) &&
        data.textureManager) {
        texture = data.textureManager->createTexture(path, true);
        if (texture && !texture->valid)
            texture = nullptr;
    }
    // A null result is stored too, so a missing or broken image isn't looked for on disk again at
    // each call. An image that turns up later isn't noticed while its entry stays.
    own.itemIconCache[path] = texture;
    return texture;
}

} // namespace qvl::client
