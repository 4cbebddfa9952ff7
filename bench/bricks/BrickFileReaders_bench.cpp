// The brick-script datablock extractor and the ".blb" shape reader on hostile texts near the
// size caps: a script of nothing but the datablock keyword, one whose delimiters all come last
// in the wrong order, a pack of many shape files whose script names them again and again, and a
// shape file of blank lines. Each must cost about one pass over its text; the shape reader also
// reports the heap it held at its peak beside the file's size.
#include <cstddef>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bricks/BlbShape.h"
#include "bricks/BrickScriptReader.h"
#include "core/AtomicFile.h"
#include "core/Logger.h"

namespace {

using namespace qvl::bricks;

void silenceLog() {
    qvl::error = [](std::string const&) {};
    qvl::info = [](std::string const&) {};
}

void parseScript(benchmark::State& state, std::string const& text) {
    silenceLog();
    for (auto _ : state) {
        BrickTypeScan scan;
        BrickScriptReader reader(scan);
        benchmark::DoNotOptimize(reader.parseDatablocks(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Repeated "datablock " words, the range argument in bytes (2 MB and just under the 8 MiB cap).
void BM_DatablockKeywords(benchmark::State& state) {
    std::string text;
    while (text.size() + 10 <= static_cast<size_t>(state.range(0)))
        text += "datablock ";
    parseScript(state, text);
}
BENCHMARK(BM_DatablockKeywords)->Arg(2'000'000)->Arg(8'380'000)->Unit(benchmark::kMillisecond);

// Every keyword finds all four delimiters, far away and out of order.
void BM_DatablockDelimitersLast(benchmark::State& state) {
    std::string text;
    while (text.size() + 10 <= static_cast<size_t>(state.range(0)))
        text += "datablock ";
    text += "}{)(";
    parseScript(state, text);
}
BENCHMARK(BM_DatablockDelimitersLast)->Arg(2'000'000)->Arg(8'380'000)->Unit(benchmark::kMillisecond);

// One add-on of `range(0)` shape files and a script just under the 8 MiB cap: a datablock for
// each file, then datablocks naming those files again until the cap, each merged into the type
// its file already has. The scan is built in memory; only the script lies on disk.
void BM_ScriptMergesRepeatedFiles(benchmark::State& state) {
    namespace fs = std::filesystem;
    silenceLog();
    int const files = static_cast<int>(state.range(0));
    fs::path folder = fs::temp_directory_path() / ("qvl_bench_merge_" + std::to_string(getpid()));
    fs::create_directories(folder / "pack");
    fs::path scriptPath = folder / "pack/server.cs";
    std::string script;
    for (int i = 0; i < files; i++)
        script += "datablock fxDTSBrickData(B" + std::to_string(i) + ") {\n brickFile = \"./b" + std::to_string(i) +
                  ".blb\";\n uiName = \"B\";\n};\n";
    for (int i = 0; script.size() < (8u << 20) - 200; i++)
        script += "datablock fxDTSBrickData(R" + std::to_string(i) + ") {\n brickFile = \"./b" +
                  std::to_string(i % files) + ".blb\";\n uiName = \"R\";\n vehicleSpawn = \"1\";\n};\n";
    qvl::writeFileAtomic(scriptPath.string(), script);
    for (auto _ : state) {
        state.PauseTiming();
        BrickTypeScan scan;
        scan.roots = {folder / "types", folder};
        scan.isAddOnRoot = {false, true};
        scan.fileIndex.resize(2);
        for (int i = 0; i < files; i++) {
            std::string name = "b" + std::to_string(i) + ".blb";
            scan.fileIndex[1]["pack/" + name] = (folder / "pack" / name).string();
        }
        scan.scripts = {scriptPath};
        scan.scriptRoot[scriptPath.string()] = 1;
        state.ResumeTiming();
        BrickScriptReader reader(scan, false);
        reader.run();
        benchmark::DoNotOptimize(scan.namedFiles.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ScriptMergesRepeatedFiles)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A shape file of blank lines under its 32 MiB cap: time, and the process's peak resident memory
// (the text and the program included) as a multiple of the file's size. Run it on its own
// (--benchmark_filter=Blb) for a figure that no other benchmark inflates.
void BM_BlbBlankLines(benchmark::State& state) {
    silenceLog();
    std::string text = "1 1 1\nSPECIAL\n" + std::string((32u << 20) - 14, '\n');
    for (auto _ : state) {
        SpecialBrickType type;
        type.width = type.height = type.length = 1;
        benchmark::DoNotOptimize(loadSpecialBlbText(type, text, "blank.blb"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssPerFileByte"] = usage.ru_maxrss * 1024.0 / static_cast<double>(text.size());
}
BENCHMARK(BM_BlbBlankLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
