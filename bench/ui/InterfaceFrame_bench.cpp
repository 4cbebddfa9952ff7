// One headless interface frame in a busy game: 64 name tags, 10 centre prints, the frame
// counter, 4 status lines, the three indicators, 8 speaking names and a full chat log of 2,000
// lines of 120 characters. Reports the operator new calls per frame (0 is the aim).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "CountedAllocations.h"
#include "HeadlessInterface.h"
#include "ui/ChatWindow.h"
#include "ui/UserInterface.h"

namespace {

void InterfaceFrame(benchmark::State& state) {
    qvl::bench::HeadlessInterface headless;
    {
        qvl::ui::UserInterface ui(false);
        uint32_t now = 1000;
        ui.clock = [&now] { return now; };
        auto chat = std::make_shared<qvl::ui::ChatWindow>();
        ui.addWindow(chat);
        chat->open();
        for (int line = 0; line < 2000; line++)
            chat->addMessage("Player" + std::to_string(line % 16) + ": " + std::string(110, 'a' + line % 26));
        for (int tag = 0; tag < 64; tag++)
            ui.nameTags.push_back({"Player " + std::to_string(tag), 30.0f * (tag % 60), 20.0f * (tag % 50), 0xffffffffu,
                                   static_cast<float>(tag * 37 % 64), tag % 4 == 0});
        for (int print = 0; print < 10; print++)
            ui.addCenterPrint("Centre print number " + std::to_string(print), 60000, 1, 1, 0);
        std::vector<std::string> status = {"Debug physics view ON (F3 toggles)", "Super shift moves whole bricks",
                                           "Hold Ctrl and press Z to undo", "Press B for the brick selector"};
        ui.voiceState = 1;
        ui.voiceLevel = 0.4f;
        ui.superShiftState = 1;
        ui.resizeState = 0;
        for (int name = 0; name < 8; name++)
            ui.speakingNames.push_back("Speaker " + std::to_string(name));
        for (int warm = 0; warm < 10; warm++)
            ui.render(1920, 1080, true, status);

        size_t before = allocations.load();
        size_t frames = 0;
        for (auto _ : state) {
            // Prints last at most a minute: the clock stays
            // inside it, so every frame draws them all.
            now = now >= 50000 ? 1000 : now + 16;
            ui.render(1920, 1080, true, status);
            frames++;
        }
        state.counters["allocations_per_frame"] =
            static_cast<double>(allocations.load() - before) / static_cast<double>(frames ? frames : 1);
    }
}
BENCHMARK(InterfaceFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
