// The menus that list what the master server offers: one headless add-on browser frame with a
// catalogue of 5,000 add-ons and a search typed, without and with an add-on chosen (reports the
// operator new calls per frame, 0 is the aim while the list, search and sort stay the same), and
// sorting 1,000 servers by their players as a click on the column header does.
#include <algorithm>
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "BenchClock.h"
#include "CountedAllocations.h"
#include "HeadlessInterface.h"
#include "ui/AddOnBrowser.h"
#include "ui/ServerBrowser.h"
#include "ui/UserInterface.h"

namespace {

using qvl::ui::AddOnListEntry;
using qvl::ui::ServerListEntry;

char const* const categories[] = {"Vehicle", "weapon", "Gamemode", "brick", "Music", "tool", ""};
char const* const words[] = {"Tank", "Castle", "Racer", "Laser", "Tower", "Boat", "Train", "Sword", "Piano", "Ramp"};

std::vector<AddOnListEntry> catalogue(size_t count) {
    std::mt19937 random(7);
    std::vector<AddOnListEntry> rows(count);
    for (size_t i = 0; i < count; i++) {
        AddOnListEntry& row = rows[i];
        std::string word = words[random() % 10];
        std::string category = categories[i % 7];
        row.id = static_cast<int>(i + 1);
        row.name = (category.empty() ? "Misc" : category) + "_" + word + std::to_string(i);
        row.title = word + " number " + std::to_string(i);
        row.category = category;
        row.author = "Builder" + std::to_string(random() % 300);
        row.description =
            "A " + word + " made of bricks, with moving parts and sounds, for any game that has room for it.";
        row.size = static_cast<int64_t>(random() % 50000000);
        row.downloads = static_cast<int>(random() % 1000);
        row.addedAt = "2025-0" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10) + " 12:00:00";
        row.downloadUrl = "http://127.0.0.1:9/addons/" + row.name + ".zip";
        row.state = i % 11 == 0 ? AddOnListEntry::installed : AddOnListEntry::notInstalled;
    }
    return rows;
}

void browserFrames(benchmark::State& state, bool withSelection) {
    qvl::bench::HeadlessInterface headless;
    {
        qvl::ui::UserInterface ui(false);
        uint32_t now = 1000;
        ui.clock = [&now] { return now; };
        auto browser = std::make_shared<qvl::ui::AddOnBrowser>();
        ui.addWindow(browser);
        ui.initAll();
        browser->open();
        std::vector<AddOnListEntry> rows = catalogue(5000);
        if (withSelection) {
            auto tank = std::find_if(rows.begin(), rows.end(), [](AddOnListEntry const& row) {
                return row.name.find("Tank") != std::string::npos;
            });
            browser->selectedName = tank->name;
        }
        browser->setAddOns(std::move(rows), "");
        std::strcpy(browser->search, "tank");
        runCountingAllocations(state, [&] {
            now += 16;
            ui.render(1920, 1080, false);
        });
    }
}

void AddOnBrowserFrame(benchmark::State& state) { browserFrames(state, false); }
BENCHMARK(AddOnBrowserFrame)->Unit(benchmark::kMicrosecond);

// The same with an add-on chosen, so its details and info line are drawn each frame.
void AddOnBrowserFrameWithSelection(benchmark::State& state) { browserFrames(state, true); }
BENCHMARK(AddOnBrowserFrameWithSelection)->Unit(benchmark::kMicrosecond);

// Each pass sorts the list as it came from the master server; only the sort is timed.
void SortServersByPlayers(benchmark::State& state) {
    std::mt19937 random(11);
    std::vector<ServerListEntry> listed(1000);
    for (size_t i = 0; i < listed.size(); i++) {
        ServerListEntry& row = listed[i];
        row.id = static_cast<int>(i + 1);
        row.name = std::string(words[random() % 10]) + " server number " + std::to_string(i);
        row.address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        row.port = 8765;
        // Few distinct counts, as real lists have: most servers are empty or nearly.
        row.players = static_cast<int>(random() % 4 == 0 ? random() % 32 : random() % 3);
        row.maxPlayers = 32;
        row.uptimeSeconds = static_cast<long>(random() % 100000);
    }
    qvl::ui::ServerBrowser browser;
    ImGuiTableColumnSortSpecs column{};
    column.ColumnUserID = 1;
    column.SortDirection = ImGuiSortDirection_Descending;
    ImGuiTableSortSpecs specs{};
    specs.Specs = &column;
    specs.SpecsCount = 1;
    for (auto _ : state) {
        browser.servers = listed;
        browser.selectedRow = 500;
        double start = qvl::bench::nowMs();
        browser.sortServers(&specs);
        state.SetIterationTime((qvl::bench::nowMs() - start) / 1000.0);
        benchmark::DoNotOptimize(browser.servers.data());
    }
}
BENCHMARK(SortServersByPlayers)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
