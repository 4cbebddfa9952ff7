// A heads-up display frame with unchanged inputs allocates nothing once its draw list has grown.
// The count replaces the global operator new of this test program; it only counts. No display
// is needed, but the unit test program has its own replacement already.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/InterfaceDriver.h"
#include "ui/UserInterface.h"

namespace {
std::atomic<long> allocations{0};
}

// GCC pairs the replaced operator delete's free with a new it cannot see replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every non-aligned form is replaced, so that memory from one never reaches another's free.
void* operator new(std::size_t size) {
    allocations++;
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    allocations++;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { std::free(memory); }

namespace qvl::ui {
namespace {

TEST(HeadsUpDisplayAllocation, AFrameWithUnchangedInputsAllocatesNothing) {
    test::InterfaceDriver driver(640, 360);
    UserInterface ui(false);
    ui.clock = driver.clock();
    std::vector<std::string> status = {"Debug physics view ON (F3 toggles)", "Hold Ctrl to undo"};
    driver.drawFrame = [&] { ui.render(640, 360, true, status); };
    for (int index = 0; index < 8; index++)
        ui.nameTags.push_back({"Player " + std::to_string(index), 40.0f * index, 100, 0xffffffffu,
                               static_cast<float>(index % 3), index % 2 == 0});
    ui.addCenterPrint("A long message in the middle of the screen", 600000, 1, 1, 0);
    ui.setBottomPrint("Bottom", 600000, 1, 1, 1);
    ui.voiceState = 1;
    ui.voiceLevel = 0.5f;
    ui.superShiftState = 1;
    ui.resizeState = 0;
    ui.speakingNames = {"Ann", "Bob"};
    ui.overlayLines.push_back({0, 0, 100, 100, 0xff00ff00u, 2});
    driver.frames(40);

    long before = allocations.load();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 0.016f;
    ui.render(640, 360, true, status);
    EXPECT_EQ(allocations.load() - before, 0);
}

} // namespace
} // namespace qvl::ui
