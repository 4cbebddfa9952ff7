/*
 * Draws the reflection probes as a debug overlay of flat lines and text labels. Projector turns
 * world segments into pixel lines on the CPU, and boxes and crosses are built from such segments.
 * The lines go to overlayLines, which is emptied here, while the labels join nameTags, which is
 * not. Since updateNameTags empties that list, it has to run earlier in the frame or the labels
 * are lost.
 */
#include "client/LoopClient.h"

#include <cmath>

#include <glm/mat4x4.hpp>

#include "graphics/RenderContext.h"
#include "graphics/ShaderManager.h"
#include "render/ReflectionProbes.h"
#include "ui/DebugMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {

namespace {

// Clip coordinates nearer than this are cut off: a segment never wraps round behind the eye.
constexpr float nearestW = 0.05f;

// Holds the combined matrix and the screen size for one frame. A size of 0 puts everything at the
// top left corner.
struct Projector {
    glm::mat4 clipOf;
    float width, height;

    // Divides by w, so callers must first make sure w is above zero. At 800 by 600, 0.5 on both
    // axes gives x = 600 and y = 150, y being flipped to count downwards.
    glm::vec2 screen(glm::vec4 const& clip) const {
        return {(clip.x / clip.w * 0.5f + 0.5f) * width, (1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * height};
    }

    void segment(std::vector<ui::OverlayLine>& lines, glm::vec3 const& from, glm::vec3 const& to, uint32_t colour,
                 float thickness) const {
        glm::vec4 a = clipOf * glm::vec4(from, 1.0f);
        glm::vec4 b = clipOf * glm::vec4(to, 1.0f);
        if (a.w < nearestW && b.w < nearestW)
            return;
        // The end behind the limit is moved along the segment to w = 0.05 before any division.
        // With w of -0.95 and 1.05 the factor is 1 / 2, the midpoint. The divisor cannot be zero,
        // as exactly one end is below the limit.
        if (a.w < nearestW)
            a = a + (b - a) * ((nearestW - a.w) / (b.w - a.w));
        else if (b.w < nearestW)
            b = b + (a - b) * ((nearestW - b.w) / (a.w - b.w));
        glm::vec2 start = screen(a), end = screen(b);
        lines.push_back({start.x, start.y, end.x, end.y, colour, thickness});
    }

    // The twelve edges of a box, each once.
    void box(std::vector<ui::OverlayLine>& lines, glm::vec3 const& low, glm::vec3 const& high, uint32_t colour,
             float thickness) const {
        // Bits 0, 1 and 2 of the corner choose the high side on x, y and z. Edges start only from
        // the low side of their axis, so none is drawn twice: corner 5 is high on x and z and
        // draws just its y edge.
        for (int corner = 0; corner < 8; corner++) {
            glm::vec3 point{corner & 1 ? high.x : low.x, corner & 2 ? high.y : low.y, corner & 4 ? high.z : low.z};
            for (int axis = 0; axis < 3; axis++) {
                if (corner & (1 << axis))
                    continue;
                glm::vec3 other = point;
                other[axis] = high[axis];
                segment(lines, point, other, colour, thickness);
            }
        }
    }
};

// Red goes in the lowest byte. Nothing is masked, so each part must be 0 to 255 or it spills into
// its neighbour.
uint32_t packColour(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    return red | green << 8 | blue << 16 | alpha << 24;
}

// Steps 0 to 5 are the cube's faces, the ones up to stepCount are blur passes, and from there on
// the slot is crossfading. With a stepCount of 12, step 3 reads "capturing face 4/6" and step 8
// "blurring 3/6".
std::string stageText(render::ReflectionProbes::Description const& slot) {
    if (slot.step < 0)
        return slot.active ? "waiting" : "letting go";
    if (slot.step <= 5)
        return "capturing face " + std::to_string(slot.step + 1) + "/6";
    if (slot.step < slot.stepCount)
        return "blurring " + std::to_string(slot.step - 5) + "/" + std::to_string(slot.stepCount - 6);
    return "crossfading";
}

} // namespace

void LoopClient::showReflectionProbes() {
    ui::UserInterface& ui = *data.userInterface;
    ui.overlayLines.clear(); // every frame, whether the overlay is on or not
    render::ReflectionProbes const* probes = data.reflectionProbes.get();
    if (!data.debugMenu || !data.debugMenu->showReflectionProbes || !probes || probes->resolution <= 0 ||
        !simulation.camera || !data.shaderManager)
        return;

    // The matrices come from the shader uniforms; the simulation's camera is only checked for
    // being there.
    graphics::CameraUniforms const& camera = data.shaderManager->cameraUniforms;
    Projector projector{camera.projection * camera.view,
                        static_cast<float>(data.renderContext ? data.renderContext->width : 0),
                        static_cast<float>(data.renderContext ? data.renderContext->height : 0)};
    static constexpr uint32_t slotColours[2][3] = {{60, 220, 255}, {255, 90, 220}};
    for (int index = 0; index < 2; index++) {
        render::ReflectionProbes::Description slot = probes->describe(index);
        if (!slot.active && !slot.ready)
            continue;
        uint32_t const* rgb = slotColours[index];
        uint32_t colour = packColour(rgb[0], rgb[1], rgb[2], 255);
        // The outer box is thin and faint so that the opaque cluster box stands out.
        projector.box(ui.overlayLines, slot.boxMin, slot.boxMax, packColour(rgb[0], rgb[1], rgb[2], 70), 1.0f);
        projector.box(ui.overlayLines, slot.clusterMin, slot.clusterMax, colour, 2.0f);
        for (int axis = 0; axis < 3; axis++) {
            glm::vec3 offset{0.0f};
            offset[axis] = 1.5f;
            projector.segment(ui.overlayLines, slot.position - offset, slot.position + offset, colour, 3.0f);
        }
        glm::vec3 labelPoint = slot.position + glm::vec3(0.0f, 2.5f, 0.0f);
        glm::vec4 clip = projector.clipOf * glm::vec4(labelPoint, 1.0f);
        // Skips only the label; the slot's lines are already in the list.
        if (clip.w <= nearestW)
            continue;
        ui::WorldNameTag label;
        label.text = "Probe " + std::to_string(index + 1) + (slot.followsCamera ? " (following camera)" : "") + ": " +
                     std::to_string(std::lround(slot.fraction * 100.0f)) + "%, " + stageText(slot);
        glm::vec2 at = projector.screen(clip);
        label.x = at.x;
        label.y = at.y;
        label.colour = colour;
        // This is w from the projection, not the straight distance updateNameTags stores.
        label.distance = clip.w;
        ui.nameTags.push_back(std::move(label));
    }
}

} // namespace qvl::client
