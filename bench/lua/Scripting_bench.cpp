// The script host's hot paths, each with the time and the allocations per call (C++ operator new
// and the Lua state's allocator together):
//   - one event with 10 listeners fired with the 8 values of "ClientClick";
//   - a tick of the timed calls with 10,000 pending and 1,000 due (each due call schedules
//     itself again, so the load stays the same);
//   - pushing the cached tables of 5,000 objects.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchFixtures.h"
#include <lua.hpp>

#include "CountedAllocations.h"
#include "core/Logger.h"
#include "lua/EventManager.h"
#include "lua/ObjHolderLua.h"
#include "lua/ScriptHost.h"
#include "lua/WeakPtrLua.h"

namespace {

using qvl::lua::EventManager;
using qvl::lua::ScriptHost;

// Counts every allocation or growth the Lua state asks of its allocator.
struct CountingAllocator {
    lua_Alloc inner;
    void* innerData;
    static void* allocate(void* data, void* block, size_t oldSize, size_t newSize) {
        auto* self = static_cast<CountingAllocator*>(data);
        if (newSize > 0 && (!block || newSize > oldSize))
            allocations.fetch_add(1, std::memory_order_relaxed);
        return self->inner(self->innerData, block, oldSize, newSize);
    }
    explicit CountingAllocator(lua_State* state) {
        inner = lua_getallocf(state, &innerData);
        lua_setallocf(state, allocate, this);
    }
};

// Keeps the log quiet and the host's lines off the measurement.
struct QuietLog {
    QuietLog() : previousInfo(qvl::info), previousError(qvl::error) {
        qvl::info = [](std::string const&) {};
        qvl::error = [](std::string const&) {};
    }
    ~QuietLog() {
        qvl::info = previousInfo;
        qvl::error = previousError;
    }
    std::function<void(std::string const&)> previousInfo, previousError;
};

void reportPerCall(benchmark::State& state, size_t allocationsBefore, double callsPerIteration) {
    double calls = static_cast<double>(state.iterations()) * callsPerIteration;
    state.counters["allocations_per_call"] = static_cast<double>(allocations.load() - allocationsBefore) / calls;
    state.counters["calls"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
    state.counters["time_per_call"] =
        benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EventWithTenListeners(benchmark::State& state) {
    QuietLog quiet;
    ScriptHost host;
    lua_State* L = host.state();
    std::string code;
    for (int listener = 0; listener < 10; listener++) {
        std::string name = "onClick" + std::to_string(listener);
        code += "function " + name + "(c, x, y, z, dx, dy, dz, b) return c, x, y, z, dx, dy, dz, b end\n";
        code += "registerEventListener('ClientClick', '" + name + "')\n";
    }
    host.runString(code);
    lua_newtable(L);
    int client = luaL_ref(L, LUA_REGISTRYINDEX);
    CountingAllocator counting(L);
    size_t before = allocations.load();
    for (auto _ : state) {
        lua_settop(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, client);
        for (double value : {1.0, 2.0, 3.0, 0.0, 0.0, 1.0})
            lua_pushnumber(L, value);
        lua_pushinteger(L, 1);
        benchmark::DoNotOptimize(EventManager::callEvent(L, "ClientClick", 8));
        lua_settop(L, 0);
    }
    reportPerCall(state, before, 1.0);
}

void BM_TimedCallsTick(benchmark::State& state) {
    QuietLog quiet;
    uint64_t now = 1000;
    ScriptHost host([&now] { return now; });
    // 10,000 calls, 1,000 due in each of the next 10 ticks; each schedules itself 10 ms on.
    host.runString(R"(
        function again(n) schedule(10, "again", n) end
        for i = 0, 9999 do schedule(1 + i % 10, "again", i) end
    )");
    CountingAllocator counting(host.state());
    size_t before = allocations.load();
    for (auto _ : state) {
        now++;
        host.scheduler().run();
    }
    state.counters["pending"] = static_cast<double>(host.scheduler().pending().size());
    reportPerCall(state, before, 1000.0);
}

using Marker = qvl::bench::PlainObject;

void BM_PushCachedTables(benchmark::State& state) {
    QuietLog quiet;
    ScriptHost host;
    lua_State* L = host.state();
    qvl::simulation::ObjHolder<Marker> holder(qvl::simulation::SimObjectType::light, nullptr);
    holder.luaMetatable = "metatable_marker";
    holder.luaPtrMetatable = "metatable_marker_ptr";
    holder.luaState = L;
    qvl::lua::makeKindMetatable<Marker>(L, "metatable_marker", "metatable_marker_ptr", nullptr);
    for (int i = 0; i < 5000; i++)
        holder.create();
    for (auto const& object : holder.objects) { // the first push makes and caches each table
        qvl::lua::pushObject(L, holder, object);
        lua_settop(L, 0);
    }
    CountingAllocator counting(L);
    size_t before = allocations.load();
    for (auto _ : state) {
        for (auto const& object : holder.objects) {
            qvl::lua::pushObject(L, holder, object);
            lua_settop(L, 0);
        }
    }
    reportPerCall(state, before, 5000.0);
    holder.clear();
}

BENCHMARK(BM_EventWithTenListeners)->Iterations(10000);
BENCHMARK(BM_TimedCallsTick)->Iterations(100);
BENCHMARK(BM_PushCachedTables);

} // namespace

BENCHMARK_MAIN();
