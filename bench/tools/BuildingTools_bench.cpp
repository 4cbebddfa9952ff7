// The building tools' per-frame work: the debris set's update and loose-brick list with 64
// pieces of real compound special bricks (the physics step not counted), a ghost brick step with
// the ground rule for a 64 x 64 footprint over terrains of spacing 1 and 0.25, and a headless
// brick selector frame over the shipped catalogue and two real brick add-ons, with and without a
// search. Reports the operator new calls per frame (0 is the aim).
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchPaths.h"
#include "CountedAllocations.h"
#include "HeadlessInterface.h"
#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Terrain.h"
#include "tools/BrickDebris.h"
#include "tools/BrickSelector.h"
#include "tools/GhostBrick.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl;

// A game folder of its own, the working directory while it lives, holding the shipped brick
// types and copies of Brick_DemiansBB and Brick_Illogic (the catalogue writes digests beside
// them), with the catalogue loaded from it.
struct RealCatalogue {
    RealCatalogue() {
        folder = fs::temp_directory_path() / ("qvl_bench_tools_" + std::to_string(::getpid()));
        fs::create_directories(folder / "Assets/brick");
        fs::create_directories(folder / "Add-ons");
        fs::create_directory_symlink(bench::findGameFolder() / "Assets/brick/types", folder / "Assets/brick/types");
        fs::path testdata = bench::findSourceRoot().parent_path() / "shared/testdata/brickscripts";
        for (char const* name : {"Brick_DemiansBB", "Brick_Illogic"}) {
            if (!fs::exists(testdata / name)) {
                std::fprintf(stderr, "%s is missing: the catalogue has the shipped types only\n", name);
                continue;
            }
            fs::copy(testdata / name, folder / "Add-ons" / name, fs::copy_options::recursive);
        }
        if (fs::exists(folder / "Add-ons"))
            for (auto const& entry : fs::recursive_directory_iterator(folder / "Add-ons"))
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        previous = fs::current_path();
        fs::current_path(folder);
        types.load("Assets/brick/types", "Add-ons");
    }
    ~RealCatalogue() {
        std::error_code ignored;
        fs::current_path(previous, ignored);
        fs::remove_all(folder, ignored);
    }
    RealCatalogue(RealCatalogue const&) = delete;
    RealCatalogue& operator=(RealCatalogue const&) = delete;

    fs::path folder, previous;
    bricks::BrickTypes types;
};

void BrickDebrisFrame(benchmark::State& state) {
    RealCatalogue catalogue;
    // The special types whose collision shape is a compound of several boxes.
    std::vector<unsigned short> compounds;
    for (size_t index = 0; index < catalogue.types.specials.size(); index++) {
        auto const& shape = catalogue.types.specials[index]->collisionShape;
        if (shape && shape->isCompound() && static_cast<btCompoundShape const*>(shape.get())->getNumChildShapes() > 1)
            compounds.push_back(static_cast<unsigned short>(index + 1));
    }
    if (compounds.empty()) {
        state.SkipWithError("no compound special type in the catalogue");
        return;
    }
    auto world = std::make_shared<simulation::PhysicsWorld>();
    tools::BrickDebris debris(world, &catalogue.types);
    debris.randomEngine.seed(1);
    debris.setLifetime(1.0e6f); // none expires while measured
    for (size_t piece = 0; piece < tools::BrickDebris::maxPieces; piece++) {
        bricks::Brick brick;
        brick.x = static_cast<int32_t>(piece % 8) * 6;
        brick.z = static_cast<int32_t>(piece / 8) * 6;
        brick.y = 10;
        brick.type = compounds[piece % compounds.size()];
        brick.angle = static_cast<uint8_t>(piece % 4);
        debris.spawn(brick);
    }
    if (debris.pieces.size() != tools::BrickDebris::maxPieces) {
        state.SkipWithError("not every piece was made");
        return;
    }
    // The pieces tumble a little first, so their transforms are not the identity.
    for (int step = 0; step < 10; step++)
        world->dynamicsWorld->stepSimulation(1.0f / 60.0f, 1, 1.0f / 60.0f);
    debris.update(16.0f);
    benchmark::DoNotOptimize(debris.looseBricks().data());

    size_t before = allocations.load();
    size_t frames = 0;
    for (auto _ : state) {
        debris.update(16.0f);
        auto const& loose = debris.looseBricks();
        benchmark::DoNotOptimize(loose.data());
        frames++;
    }
    state.counters["pieces"] = static_cast<double>(debris.pieces.size());
    state.counters["compound_types"] = static_cast<double>(compounds.size());
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(frames ? frames : 1);
}
BENCHMARK(BrickDebrisFrame)->Unit(benchmark::kMicrosecond);

// A rolling heightmap of 1024 x 1024 samples at the given spacing, loaded without files.
std::shared_ptr<simulation::Terrain> rollingTerrain(float spacing) {
    auto terrain = std::make_shared<simulation::Terrain>();
    int const side = 1024;
    terrain->width = side;
    terrain->depth = side;
    terrain->spacing = spacing;
    terrain->heights.resize(static_cast<size_t>(side) * side);
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++)
            terrain->heights[static_cast<size_t>(z) * side + x] =
                3.0f + 2.0f * std::sin(0.05f * static_cast<float>(x)) * std::cos(0.07f * static_cast<float>(z));
    terrain->lowest = 1.0f;
    terrain->highest = 5.0f;
    terrain->loaded = true;
    return terrain;
}

// One step of a 64 x 64 ghost over the ground, back and forth: each asks the ground under the
// whole footprint for the lowest row the brick may stand on.
void GhostStepOverTerrain(benchmark::State& state) {
    float const spacing = static_cast<float>(state.range(0)) / 100.0f;
    tools::GhostBrick ghost;
    ghost.terrain = rollingTerrain(spacing);
    ghost.select(64, 3, 64, 0);
    ghost.spawnAt(glm::vec3(40.5f, 0.0f, 40.5f), glm::vec3(0, 1, 0));
    int direction = 1;
    size_t before = allocations.load();
    size_t steps = 0;
    for (auto _ : state) {
        ghost.move(direction, 0, 0);
        direction = -direction;
        benchmark::DoNotOptimize(ghost.brick.y);
        steps++;
    }
    state.counters["spacing"] = spacing;
    state.counters["row"] = ghost.brick.y;
    state.counters["allocations_per_step"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(steps ? steps : 1);
}
BENCHMARK(GhostStepOverTerrain)->Arg(100)->Arg(25)->Unit(benchmark::kMicrosecond);

// The open selector drawn into a headless interface, on its "Basic" tab (0) or its "Special"
// tab without (1) and with (2) a search typed. Without a texture manager every cell is the "?"
// button the selector shows when not even the fallback icon exists.
void SelectorFrame(benchmark::State& state) {
    RealCatalogue catalogue;
    bench::HeadlessInterface headless;
    tools::BrickSelector selector(&catalogue.types, nullptr);
    selector.open();
    int const mode = static_cast<int>(state.range(0));
    if (mode == 2)
        std::snprintf(selector.searchText.data(), selector.searchText.size(), "%s", "GATE");
    ImGuiIO& io = ImGui::GetIO();
    auto frame = [&] {
        ImGui::NewFrame();
        selector.render();
        ImGui::Render();
    };
    // The tab is chosen by a click on it: the first frames place the window, the click lands.
    frame();
    ImGuiWindow* window = ImGui::FindWindowByName("Brick Selector");
    if (!window) {
        state.SkipWithError("the selector drew no window");
        return;
    }
    if (mode > 0) {
        // "Special" is the second tab, right of "Basic" on the tab bar under the title.
        ImVec2 at(window->Pos.x + 90.0f, window->Pos.y + window->TitleBarHeight() + 12.0f);
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    for (int warm = 0; warm < 10; warm++)
        frame();
    bool specialShown = false;
    for (ImGuiWindow* child : ImGui::GetCurrentContext()->Windows)
        specialShown |= child->Active && std::string(child->Name).rfind("Brick Selector/specialBricks", 0) == 0;
    if (specialShown != (mode > 0)) {
        state.SkipWithError("the click did not choose the tab");
        return;
    }
    size_t before = allocations.load();
    size_t frames = 0;
    for (auto _ : state) {
        frame();
        frames++;
    }
    state.counters["basic_types"] = static_cast<double>(catalogue.types.basics.size());
    state.counters["special_types"] = static_cast<double>(catalogue.types.specials.size());
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(frames ? frames : 1);
}
BENCHMARK(SelectorFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
