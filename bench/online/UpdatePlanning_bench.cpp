// Planning an update compares every file of the manifest with the game folder by SHA-256, so its
// cost is the hashing of the folder: 5,000 files holding 200 MiB, each differing from the
// manifest's hash so that all of them are planned. Reported as bytes hashed a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/Logger.h"
#include "online/Updater.h"

namespace {

namespace fs = std::filesystem;

constexpr int fileCount = 5000;
constexpr size_t totalBytes = size_t(200) << 20;
constexpr size_t fileBytes = totalBytes / fileCount;

struct GameFolder {
    fs::path root;
    std::string manifest;
    GameFolder() {
        std::string pattern = (fs::temp_directory_path() / "qvl-update-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        std::string bytes(fileBytes, '\0');
        manifest = "{\"game_version\":67,\"name\":\"67\",\"files\":[";
        for (int index = 0; index < fileCount; index++) {
            for (size_t at = 0; at < bytes.size(); at += 64)
                bytes[at] = static_cast<char>(index + at);
            std::string path = "Assets/" + std::to_string(index % 50) + "/file" + std::to_string(index) + ".bin";
            fs::create_directories((root / path).parent_path());
            std::ofstream(root / path, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            manifest += std::string(index ? "," : "") + "{\"path\":\"" + path + "\",\"sha256\":\"" +
                        std::string(64, 'a') + "\",\"size\":" + std::to_string(fileBytes) + "}";
        }
        manifest += "]}";
    }
    ~GameFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void PlanUpdateOverAFolder(benchmark::State& state) {
    static GameFolder folder;
    fs::path previous = fs::current_path();
    fs::current_path(folder.root);
    for (auto _ : state) {
        qvl::online::UpdatePlan plan;
        std::string reason;
        if (!qvl::online::planUpdate(folder.manifest, "https://u/", plan, reason) ||
            plan.files.size() != static_cast<size_t>(fileCount))
            state.SkipWithError("the plan didn't list every file");
        benchmark::DoNotOptimize(plan.totalBytes);
    }
    fs::current_path(previous);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fileBytes * fileCount));
}
// Reading the files is part of the work, so the rate is by the wall clock.
BENCHMARK(PlanUpdateOverAFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
