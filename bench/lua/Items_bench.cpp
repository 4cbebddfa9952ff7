// Items on a real server loop: the item globals that walk the dynamics' registry (10,000
// dynamics of which 1,000 are items) and the tick's item step with 31 players carrying five
// items each, once with nothing to send and once with every carried item queued.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "BenchServer.h"
#include "lua/ObjHolderLua.h"
#include "lua/ScriptHost.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "simulation/Item.h"

namespace {

using namespace qvl;

constexpr int players = 31;
constexpr int carried = 5;

// Every tenth dynamic is an item (1,000 of 10,000); 31 of the others are the players' bodies.
char const* const itemScript = R"(
cube = newDynamicType('cube', 'Assets/cube/cube.txt', 1, 1, 1)
box = newItemType('box', 'Assets/cube/cube.txt', 1, 1, 1)
bodies = {}
for i = 0, 9999 do
  local x, z = (i % 100) * 3, (i // 100) * 3
  if i % 10 == 0 then createItem(box, x, 2, z)
  elseif i >= 9690 and i % 10 == 1 then bodies[#bodies + 1] = createDynamic(cube, x, 2, z)
  else createDynamic(cube, x, 2, z) end
end
)";

struct Scene {
    Scene() {
        // 31 players (records without a connection), each walking a body and carrying five of
        // the items from the start of the registry.
        auto& data = loop->data();
        auto& dynamics = data.dynamics->objects;
        lua_State* L = loop->scripts()->state();
        size_t next = 0;
        for (int p = 0; p < players; p++) {
            auto player = data.makeClient(nullptr);
            lua_getglobal(L, "bodies");
            lua_rawgeti(L, -1, p + 1);
            player->controllers.emplace_back().target = lua::popObject(L, *data.dynamics);
            lua_settop(L, 0);
            for (int slot = 0; slot < carried; slot++) {
                while (dynamics[next]->getKind() != 1)
                    next++;
                player->addItem(&data, std::static_pointer_cast<simulation::Item>(dynamics[next++]), slot);
            }
        }
        loop->updateItems();
    }

    bench::BenchServer host{"items", itemScript};
    std::unique_ptr<server::LoopServer>& loop = host.loop;
};

Scene& scene() {
    static Scene made;
    return made;
}

void counts(benchmark::State& state) {
    auto& data = scene().loop->data();
    size_t items = 0;
    for (auto const& dynamic : data.dynamics->objects)
        items += dynamic->getKind() == 1;
    state.counters["dynamics"] = static_cast<double>(data.dynamics->objects.size());
    state.counters["items"] = static_cast<double>(items);
    state.counters["players"] = static_cast<double>(data.clients.size());
}

// Calls a global with one optional integer argument and drops its result.
void callGlobal(lua_State* L, char const* name, lua_Integer argument, bool withArgument) {
    lua_getglobal(L, name);
    if (withArgument)
        lua_pushinteger(L, argument);
    lua_call(L, withArgument ? 1 : 0, 1);
    lua_settop(L, 0);
}

void BM_GetNumItems(benchmark::State& state) {
    lua_State* L = scene().loop->scripts()->state();
    for (auto _ : state)
        callGlobal(L, "getNumItems", 0, false);
    counts(state);
}
BENCHMARK(BM_GetNumItems)->Unit(benchmark::kMicrosecond);

// The first and the last item: the walk stops at the one it looks for.
void BM_GetItemIdx(benchmark::State& state) {
    lua_State* L = scene().loop->scripts()->state();
    for (auto _ : state)
        callGlobal(L, "getItemIdx", state.range(0), true);
    counts(state);
}
BENCHMARK(BM_GetItemIdx)->Arg(0)->Arg(999)->Unit(benchmark::kMicrosecond);

void BM_UpdateItems(benchmark::State& state) {
    auto& loop = *scene().loop;
    for (auto _ : state)
        loop.updateItems();
    counts(state);
}
BENCHMARK(BM_UpdateItems)->Unit(benchmark::kMicrosecond);

// Every carried item changed since the last tick: 155 states built and broadcast.
void BM_UpdateItemsAllCarriedQueued(benchmark::State& state) {
    auto& loop = *scene().loop;
    auto& data = loop.data();
    for (auto _ : state) {
        for (auto const& player : data.clients)
            for (auto const& slot : player->inventory)
                data.markItemChanged(slot.lock());
        loop.updateItems();
    }
    counts(state);
}
BENCHMARK(BM_UpdateItemsAllCarriedQueued)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
