#include "ui/WindowPlacement.h"

#include <algorithm>
#include <limits>

#include <imgui_internal.h>

#include "ui/UserInterface.h"

namespace qvl::ui {

ImVec2 clearPlace(ImVec2 wanted, ImVec2 size, std::vector<ScreenRect> const& keepClear, ScreenRect const& screen,
                  float gap) {
    auto onScreen = [&](float at, float extent, float low, float high) {
        return std::max(low, std::min(at, high - extent));
    };
    ImVec2 const start(onScreen(wanted.x, size.x, screen.min.x, screen.max.x),
                       onScreen(wanted.y, size.y, screen.min.y, screen.max.y));
    auto clear = [&](ImVec2 at) {
        ScreenRect const rect{at, ImVec2(at.x + size.x, at.y + size.y)};
        if (at.x < screen.min.x - 0.5f || at.y < screen.min.y - 0.5f || rect.max.x > screen.max.x + 0.5f ||
            rect.max.y > screen.max.y + 0.5f)
            return false;
        return std::none_of(keepClear.begin(), keepClear.end(),
                            [&](ScreenRect const& other) { return rect.overlaps(other); });
    };
    if (clear(start))
        return start;
    // A clear place, if there is one, has an edge against an edge of what it keeps clear of or of
    // the screen, or keeps the wanted place along that axis.
    std::vector<float> xs{start.x, screen.min.x, screen.max.x - size.x};
    std::vector<float> ys{start.y, screen.min.y, screen.max.y - size.y};
    for (ScreenRect const& other : keepClear) {
        xs.push_back(other.min.x - gap - size.x);
        xs.push_back(other.max.x + gap);
        ys.push_back(other.min.y - gap - size.y);
        ys.push_back(other.max.y + gap);
    }
    ImVec2 best = start;
    float bestDistance = std::numeric_limits<float>::max();
    for (float x : xs)
        for (float y : ys) {
            float const distance = (x - start.x) * (x - start.x) + (y - start.y) * (y - start.y);
            if (distance < bestDistance && clear(ImVec2(x, y))) {
                best = ImVec2(x, y);
                bestDistance = distance;
            }
        }
    return best;
}

void ClearPlacement::beforeBegin(UserInterface const* owner, char const* name, ImVec2 wanted, ImVec2 pivot,
                                 ImVec2 sizeGuess, bool ownPlace, std::vector<ScreenRect> const& alsoClear) {
    if (!ImGui::GetCurrentContext())
        return;
    ImGuiWindow const* window = ImGui::FindWindowByName(name);
    if (!window || !window->WasActive || framesLeft < 0)
        framesLeft = 3;
    if (framesLeft <= 0)
        return;
    framesLeft--;
    ImVec2 size = sizeGuess;
    ImVec2 at(wanted.x - size.x * pivot.x, wanted.y - size.y * pivot.y);
    if (window && window->SizeFull.x > 0 && window->SizeFull.y > 0) {
        // A window that is still fitting itself to its content has not got its size yet: the
        // guess holds until then, so it is not shown in a place chosen for a small box.
        bool const fitting = window->AutoFitFramesX > 0 || window->AutoFitFramesY > 0;
        size = fitting ? ImVec2(std::max(window->SizeFull.x, sizeGuess.x), std::max(window->SizeFull.y, sizeGuess.y))
                       : window->SizeFull;
        // Placed by its real size, it stays put from here on: a window that moved under the
        // pointer a frame after it appeared would take a click meant for its old place.
        if (!fitting)
            framesLeft = 0;
        at = ImVec2(wanted.x - size.x * pivot.x, wanted.y - size.y * pivot.y);
        if (ownPlace)
            at = window->Pos;
    } else if (ImGuiWindowSettings const* saved = ownPlace ? ImGui::FindWindowSettings(ImHashStr(name)) : nullptr) {
        at = ImVec2(saved->Pos.x, saved->Pos.y);
        if (saved->Size.x > 0 && saved->Size.y > 0)
            size = ImVec2(saved->Size.x, saved->Size.y);
    }
    if (owner) {
        ImGuiViewport const* viewport = ImGui::GetMainViewport();
        ScreenRect const screen{viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                                          viewport->WorkPos.y + viewport->WorkSize.y)};
        std::vector<ScreenRect> keepClear = owner->lastingRects(window ? window->Name : name);
        keepClear.insert(keepClear.end(), alsoClear.begin(), alsoClear.end());
        at = clearPlace(at, size, keepClear, screen, ImGui::GetStyle().ItemSpacing.x);
    }
    if (!ownPlace || !window || at.x != window->Pos.x || at.y != window->Pos.y)
        ImGui::SetNextWindowPos(at, ImGuiCond_Always);
}

void CentredPlacement::beforeBegin() {
    if (framesLeft > 0) {
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        framesLeft--;
    }
    if (focus) {
        ImGui::SetNextWindowFocus();
        focus = false;
    }
}

} // namespace qvl::ui
