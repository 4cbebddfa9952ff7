// The main() of a fuzz target built without libFuzzer (g++ has none): every file named on the
// command line, and every regular file of every folder named there (in name order), is fed once
// to the target's LLVMFuzzerTestOneInput, after LLVMFuzzerInitialize when the target has one. The
// normal build compiles each harness this way and runs it over its seed corpus as a test, so a
// harness that no longer builds, or a seed that now crashes or trips an abort, fails the suite.
//   fuzz_json fuzz/corpus/json             replays the corpus; 1 when a path cannot be read
//   fuzz_dts --skip-absent DIR             exits 77 (a skipped test) when DIR is not there
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

constexpr int skipped = 77;

// The files a path stands for, or false with the reason when it stands for none.
bool collect(fs::path const& path, std::vector<fs::path>& files, std::string& problem) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        files.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, ec)) {
        problem = "no such file or folder";
        return false;
    }
    std::vector<fs::path> inside;
    for (fs::directory_iterator entry(path, ec), end; !ec && entry != end; entry.increment(ec))
        if (entry->is_regular_file(ec))
            inside.push_back(entry->path());
    if (ec) {
        problem = ec.message();
        return false;
    }
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool skipAbsent = false;
    std::vector<fs::path> files;
    for (int index = 1; index < argc; index++) {
        std::string argument = argv[index];
        if (argument == "--skip-absent") {
            skipAbsent = true;
            continue;
        }
        std::error_code ec;
        // Absolute before the harness starts: some move to a working folder of their own.
        fs::path path = fs::absolute(argument, ec);
        std::string problem;
        if (ec || !collect(path, files, problem)) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], argument.c_str(),
                         ec ? ec.message().c_str() : problem.c_str());
            return skipAbsent ? skipped : 1;
        }
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (fs::path const& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            std::fprintf(stderr, "%s: %s: could not be read\n", argv[0], file.c_str());
            return 1;
        }
        // A buffer of exactly the input's size, as libFuzzer hands it over, so that a sanitizer
        // build catches a read past its end.
        std::unique_ptr<uint8_t[]> input(new uint8_t[read.size()]);
        std::copy(read.begin(), read.end(), input.get());
        std::printf("%s\n", file.filename().c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(input.get(), read.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
