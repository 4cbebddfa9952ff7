// The GPU profiler through its query seam: exact timestamps, results held back, no OpenGL.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "render/GpuProfiler.h"
#include "support/LogCapture.h"

namespace qvl::render {
namespace {

// Timestamps from a GPU clock the test moves, a CPU clock likewise, and results that the test may
// hold back.
class FakeQueries : public GpuTimerQueries {
public:
    bool supported() override { return hasTimerQueries; }
    // Ids count up from 1 and are never handed out twice, so 0 is never a valid query. `generated`
    // counts the single queries, not the calls, which lets tests compare it directly with
    // `destroyed`.
    void generate(int count, uint32_t* queries) override {
        for (int i = 0; i < count; i++)
            queries[i] = nextQuery++;
        generated += count;
    }
    void destroy(int count, uint32_t const*) override { destroyed += count; }
    void timestamp(uint32_t query) override {
        // The time is stored when the stamp is issued, so moving the clock later leaves it alone.
        // Stamping a reused query overwrites its former time.
        stamps[query] = gpuNs;
        timestamps++;
    }
    // Results are ready at once unless a test holds them back, so a delay seen in the other tests
    // comes from the profiler itself.
    bool available(uint32_t query) override { return !heldBack.count(query); }
    uint64_t result(uint32_t query) override {
        // The check is non-fatal: the running test is marked failed, and the call still returns a
        // value.
        EXPECT_FALSE(heldBack.count(query)) << "a result held back must not be waited for";
        return stamps[query];
    }
    std::chrono::steady_clock::time_point now() override { return cpu; }

    void advance(uint64_t ns, double cpuMs) {
        gpuNs += ns;
        // The cast cuts the fractional milliseconds down to whole clock ticks.
        cpu += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(cpuMs));
    }

    bool hasTimerQueries = true;
    uint32_t nextQuery = 1;
    int generated = 0;
    int destroyed = 0;
    int timestamps = 0;
    // Starting above 0 keeps a real stamp distinct from the 0 that `stamps[query]` yields for a
    // query never stamped.
    uint64_t gpuNs = 1000;
    std::chrono::steady_clock::time_point cpu{};
    std::map<uint32_t, uint64_t> stamps;
    std::set<uint32_t> heldBack;
};

class GpuProfilerTest : public ::testing::Test {
protected:
    GpuProfilerTest() {
        auto owned = std::make_unique<FakeQueries>();
        // The pointer has to be taken before the move, which leaves `owned` null. It stays valid
        // only as long as `profiler` lives.
        fake = owned.get();
        profiler = std::make_unique<GpuProfiler>(std::move(owned));
    }

    // One frame of 10 ms with one zone per entry, each lasting its GPU nanoseconds and CPU ms.
    struct Timed {
        char const* name;
        uint64_t gpuNs;
        double cpuMs;
    };
    // The zones run one after another, so each opens at depth 0. The 10 ms passed to `beginFrame`
    // count towards the averaging window and are independent of the fake clocks, which move only
    // inside zones.
    void frame(std::vector<Timed> const& zones) {
        profiler->beginFrame(10);
        for (Timed const& zone : zones) {
            profiler->begin(zone.name);
            fake->advance(zone.gpuNs, zone.cpuMs);
            profiler->end();
        }
        profiler->endFrame();
    }

    // Returns null for a name that has not been opened yet. The pointer leads into the profiler's
    // own list, so look the zone up again after frames that may add one.
    GpuProfiler::Zone const* zone(std::string const& name) const {
        for (auto const& z : profiler->zones)
            if (z.name == name)
                return &z;
        return nullptr;
    }

    FakeQueries* fake = nullptr;
    std::unique_ptr<GpuProfiler> profiler;
};

TEST_F(GpuProfilerTest, OffDoesNothing) {
    // 60 frames of 10 ms exceed a 500 ms window, so time counted by mistake would close one and
    // leave 100 ms in `windowMs`.
    for (int i = 0; i < 60; i++) {
        profiler->beginFrame(10);
        profiler->begin("Whole frame");
        profiler->end();
        profiler->end();
        profiler->endFrame();
    }
    EXPECT_TRUE(profiler->zones.empty());
    EXPECT_EQ(fake->generated, 0);
    EXPECT_EQ(fake->timestamps, 0);
    EXPECT_EQ(profiler->ring, 0);
    EXPECT_EQ(profiler->framesSinceEnable, 0);
    EXPECT_EQ(profiler->windowMs, 0);
    EXPECT_EQ(profiler->getReport().size(), 1u);
    EXPECT_TRUE(profiler->getResults().empty());
}

TEST_F(GpuProfilerTest, WindowsAverageAfterTheFourFrameDelay) {
    profiler->setEnabled(true);
    for (int i = 1; i <= 4; i++) {
        frame({{"Sun shadows", 2000000, 0.5}, {"Old", 3000000, 1}});
        EXPECT_EQ(zone("Sun shadows")->samples, 0) << "frame " << i;
    }
    for (int i = 5; i <= 49; i++)
        frame({{"Sun shadows", 2000000, 0.5}, {"Old", 3000000, 1}});
    // Each frame is read when its slot comes round four frames later, so 49 frames give 49 - 4 =
    // 45 samples.
    EXPECT_EQ(zone("Sun shadows")->samples, 45);
    EXPECT_EQ(profiler->windowCount, 0);
    profiler->beginFrame(10); // the 50th: 500 ms of frames
    EXPECT_EQ(profiler->windowCount, 1);
    EXPECT_EQ(profiler->windowMs, 0);
    profiler->endFrame();
    auto results = profiler->getResults();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].name, "Sun shadows");
    EXPECT_FLOAT_EQ(results[0].gpuAvg, 2.0f);
    EXPECT_FLOAT_EQ(results[0].cpuAvg, 0.5f);
    EXPECT_FLOAT_EQ(results[1].gpuAvg, 3.0f);
    // Closing a window resets the sample count, while the averages computed from it stay readable.
    EXPECT_EQ(zone("Old")->samples, 0);

    // The next window sees only "Sun shadows", now 4 ms with a worst of 6: "Old" keeps its figures.
    for (int i = 0; i < 49; i++)
        frame({{"Sun shadows", i == 20 ? 6000000u : 4000000u, 1}});
    // These 49 frames add only 490 ms. The empty frame that follows brings the window to 500 ms in
    // its `beginFrame`.
    EXPECT_EQ(profiler->windowCount, 1);
    frame({});
    EXPECT_EQ(profiler->windowCount, 2);
    results = profiler->getResults();
    // Three results of 2 ms were still in flight, and the 50th frame had no zones. The window
    // therefore averages 3 of 2 ms, 45 of 4 ms and one of 6 ms: 192 / 49, about 3.92. Reading the
    // slot after closing the window instead would carry a fourth 2 ms result over and give about
    // 3.88.
    EXPECT_GT(results[0].gpuAvg, 3.9f); // the slots in flight at the window's start still held 2 ms
    EXPECT_FLOAT_EQ(results[0].gpuWorst, 6.0f);
    EXPECT_FLOAT_EQ(results[1].gpuAvg, 3.0f);
    EXPECT_FLOAT_EQ(results[1].cpuAvg, 1.0f);

    // Off and on: the delay starts again, the averages stay.
    profiler->setEnabled(false);
    EXPECT_EQ(profiler->framesSinceEnable, 0);
    profiler->setEnabled(true);
    for (int i = 0; i < 4; i++) {
        frame({{"Sun shadows", 1000000, 1}});
        EXPECT_EQ(zone("Sun shadows")->samples, 0);
    }
    frame({{"Sun shadows", 1000000, 1}});
    EXPECT_EQ(zone("Sun shadows")->samples, 1);
    // Five frames make only 50 ms, so no window has closed to replace the earlier average with the
    // new 1 ms.
    EXPECT_GT(profiler->getResults()[0].gpuAvg, 3.9f);
}

TEST_F(GpuProfilerTest, DepthRepeatsAndUnmatchedEnds) {
    profiler->setEnabled(true);
    profiler->end(); // nothing open: nothing happens
    profiler->beginFrame(10);
    profiler->end();
    profiler->begin("Rendering");
    profiler->begin("Sun shadows");
    profiler->end();
    profiler->end();
    profiler->endFrame();
    ASSERT_EQ(profiler->zones.size(), 2u);
    EXPECT_EQ(zone("Sun shadows")->depth, 1);
    EXPECT_EQ(fake->timestamps, 4);
    // Each zone has a begin and an end query for each of the four ring slots: 2 zones x 2 x 4 =
    // 16.
    EXPECT_EQ(fake->generated, 16);

    // Later at depth 0 it keeps depth 1; opened twice in one frame it is measured once.
    profiler->beginFrame(10);
    profiler->begin("Sun shadows");
    profiler->end();
    profiler->begin("Sun shadows");
    // The repeated "Sun shadows" is not measured but still counts as open. That gives "Inner"
    // depth 1 and lets the two ends below pair up correctly.
    profiler->begin("Inner");
    profiler->end();
    profiler->end();
    profiler->endFrame();
    EXPECT_EQ(zone("Sun shadows")->depth, 1);
    EXPECT_EQ(zone("Inner")->depth, 1);
    // The four stamps of the first frame, two for the first "Sun shadows" here and two for
    // "Inner".
    EXPECT_EQ(fake->timestamps, 8) << "the second opening and its end issue nothing";
    EXPECT_TRUE(profiler->openZones.empty());
}

TEST_F(GpuProfilerTest, ResultHeldBackIsDroppedWithoutWaiting) {
    profiler->setEnabled(true);
    frame({{"Zone", 2000000, 1}}); // ring slot 0
    // Only the end query is held back, which must be enough to make the whole measurement
    // unreadable.
    uint32_t held = zone("Zone")->endQueries[0];
    fake->heldBack.insert(held);
    for (int i = 0; i < 3; i++)
        frame({{"Zone", 2000000, 1}});
    frame({{"Zone", 2000000, 1}}); // slot 0 again: its result is dropped, and the slot is reused
    EXPECT_EQ(zone("Zone")->samples, 0);
    // The flag now stands for the fifth frame's measurement, issued into the same slot after the
    // first was dropped.
    EXPECT_TRUE(zone("Zone")->waiting[0]);
    fake->heldBack.clear();
    frame({{"Zone", 2000000, 1}});
    // This sample comes from slot 1, filled by the second frame: a dropped result costs one sample
    // and does not stall the later slots.
    EXPECT_EQ(zone("Zone")->samples, 1);
}

TEST_F(GpuProfilerTest, ZoneLeftOpenIsNotRead) {
    profiler->setEnabled(true);
    profiler->beginFrame(10);
    profiler->begin("Open");
    profiler->endFrame();
    EXPECT_FALSE(zone("Open")->waiting[0]);
    // Four empty frames bring the ring back to slot 0, where the unfinished measurement would be
    // read if it were marked as waiting.
    for (int i = 0; i < 4; i++)
        frame({});
    EXPECT_EQ(zone("Open")->samples, 0);
}

TEST_F(GpuProfilerTest, ReportLines) {
    GpuProfiler::Zone sun;
    sun.name = "Sun shadows";
    sun.depth = 1;
    sun.gpuAvg = 2;
    sun.gpuWorst = 3;
    sun.cpuAvg = 0.5f;
    sun.cpuWorst = 0.75f;
    // The zone is put in by hand with fixed figures, so the layout is tested without running
    // frames or closing a window.
    profiler->zones.push_back(sun);
    std::vector<std::string> report = profiler->getReport();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0], "pass | GPU avg | GPU worst | CPU avg | CPU worst (ms)");
    EXPECT_EQ(report[1], "  Sun shadows                     2.00      3.00    0.50      0.75");

    profiler->setEnabled(true);
    std::string longName(300, 'z');
    profiler->beginFrame(10);
    profiler->begin(longName.c_str());
    profiler->end();
    profiler->endFrame();
    report = profiler->getReport();
    ASSERT_EQ(report.size(), 3u);
    // The line is cut at 255 characters, so with a name of 300 the figures drop off the end.
    EXPECT_EQ(report[2], longName.substr(0, 255));
}

TEST_F(GpuProfilerTest, DriverWithoutTimerQueriesIsReportedOnce) {
    fake->hasTimerQueries = false;
    qvl::test::LogCapture log;
    // Switching on and off repeatedly shows that the missing support is remembered and not logged
    // again on each enabling.
    for (int i = 0; i < 3; i++) {
        profiler->setEnabled(true);
        frame({{"Zone", 1000, 1}});
        profiler->setEnabled(false);
    }
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"This driver has no timer queries, the GPU profiler won't show anything"});
    EXPECT_FALSE(profiler->supported);
    EXPECT_TRUE(profiler->zones.empty());
    EXPECT_EQ(fake->generated, 0);
}

TEST_F(GpuProfilerTest, DestructorDeletesEveryQuery) {
    profiler->setEnabled(true);
    frame({{"A", 1, 1}, {"B", 1, 1}});
    int generated = fake->generated;
    // The seam dies with the profiler: count through a copy of the numbers before it goes.
    struct Counter : FakeQueries {
        int* destroyedOut = nullptr;
        // Runs when the profiler lets go of its queries, after its destructor has issued the
        // deletions. `destroyedOut` must be set by then.
        ~Counter() override { *destroyedOut = destroyed; }
    };
    int destroyed = 0;
    auto counting = std::make_unique<Counter>();
    counting->destroyedOut = &destroyed;
    Counter* raw = counting.get();
    {
        GpuProfiler other(std::move(counting));
        other.setEnabled(true);
        other.beginFrame(10);
        other.begin("A");
        other.end();
        other.begin("B");
        other.end();
        other.endFrame();
        // Has to be checked inside the block, since `raw` dangles once `other` is gone.
        // `destroyed` is declared outside so that it survives.
        EXPECT_EQ(raw->generated, generated);
    }
    EXPECT_EQ(destroyed, generated);
}

} // namespace
} // namespace qvl::render
