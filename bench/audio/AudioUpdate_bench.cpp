// The sound engine's frame on OpenAL Soft's loopback device: one AudioSystem::update with 64
// one-shots, 500 loops (16 holding sources) and 8 voices, occlusion and reverb at quality 3, in a
// client physics world holding the bricks of the largest real Blockland save (shared test data),
// at 16.67 ms frames. Target: at most 2 ms a frame on average (8 cores), and no allocation per
// frame after the first (counted by the replaced operator new). Prints the probe's own
// "rays/s, ms/s" line. Also: Opus encoding and decoding of one 20 ms frame (targets 1 ms and
// 0.25 ms) and decodeSoundFile's throughput for each real sound file.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opus.h>

#include "BenchPaths.h"
#include "CountedAllocations.h"
#include "audio/AcousticProbe.h"
#include "audio/AudioSystem.h"
#include "audio/SoundFile.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "core/Logger.h"
#include "saves/BlocklandSaves.h"
#include "simulation/PhysicsWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl;

fs::path const sourceRoot = bench::findSourceRoot();
// The shared data lies beside the repository, not inside it: a repository at /work/repo looks in
// /work/shared/testdata/media.
fs::path const media = sourceRoot.parent_path() / "shared" / "testdata" / "media";

// Swaps the process-wide log handlers for empty ones and does not put them back, so benchmarks
// that run later are silent too.
void quietLog() {
    info = [](std::string const&) {};
    error = [](std::string const&) {};
    debug = [](std::string const&) {};
}

// A 16-bit mono sine sampled at a fixed 48 kHz, so callers must hand it on as 48 kHz: 960 samples
// are 20 ms. The peak of 12000 stays well inside the 16-bit limit of 32767.
std::vector<int16_t> tone(float hertz, int samples) {
    std::vector<int16_t> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++)
        out[static_cast<size_t>(i)] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hertz * i / 48000.0));
    return out;
}

// Writes a mono 16-bit 48 kHz WAV: a 44-byte header, then the samples as they lie in memory, which
// fits the format only on a little-endian machine.
void writeWav(fs::path const& path, std::vector<int16_t> const& samples) {
    std::ofstream out(path, std::ios::binary);
    // Puts the low byte first, as WAV wants: 48000 is 0xBB80, so le(48000, 4) writes 80 BB 00 00.
    auto le = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    out << "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the sample bytes.
    le(36 + data, 4);
    out << "WAVEfmt ";
    // A 16-byte format block: PCM, one channel, 48000 samples a second, 48000 * 2 = 96000 bytes a
    // second, 2 bytes a sample, 16 bits. The rate in tone() and these fields have to change
    // together.
    le(16, 4), le(1, 2), le(1, 2), le(48000, 4), le(96000, 4), le(2, 2), le(16, 2);
    out << "data";
    le(data, 4);
    out.write(reinterpret_cast<char const*>(samples.data()), data);
}

void BM_AudioUpdate(benchmark::State& state) {
    quietLog();
    fs::path save =
        sourceRoot.parent_path() / "shared" / "testdata" / "bls" / "megadump" / "Gamemode_Disease" / "save.bls";
    std::ifstream in(save, std::ios::binary);
    if (!in) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    auto world = std::make_shared<simulation::PhysicsWorld>();
    bricks::BrickTypes types;
    types.load((sourceRoot / "game" / "Assets" / "brick" / "types").string(), "");
    bricks::BrickHolder holder(world, &types, nullptr);
    int loaded = saves::loadBlocklandBricks(holder, types, nullptr, in, "save.bls", {}, 0, 0, 0);
    if (loaded <= 0) {
        // Without the save's bricks the occlusion rays hit nothing and the figure means nothing.
        state.SkipWithError("the Disease save loaded no bricks");
        return;
    }
    glm::vec3 centre(0.0f), low(1e9f), high(-1e9f);
    for (auto const& brick : holder.getBricks()) {
        centre += brick->center() / static_cast<float>(holder.getBricks().size());
        low = glm::min(low, brick->center());
        high = glm::max(high, brick->center());
    }

    // Made only after both early returns, so a skipped run leaves no folder behind; the process id
    // keeps parallel runs apart.
    fs::path folder = fs::temp_directory_path() / ("qvl-bench-audio-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Thirty seconds of tone outlast the timed run: 600 frames of 16.67 ms are about 10 s.
    writeWav(folder / "tone.wav", tone(440, 48000 * 30));
    audio::AudioSystem::DeviceOpener loopback = [] {
        return audio::AudioSystem::OutputDevice{
            alcLoopbackOpenDeviceSOFT(nullptr),
            {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, 48000, 0}};
    };
    audio::AudioSystem engine(loopback);
    audio::AcousticProbe probe;
    probe.setQuality(3, 3);
    engine.setEnvironmentOptions(3, 3);
    engine.occlusionQuery = [&](glm::vec3 const& from, glm::vec3 const& to, btRigidBody const* ignore) {
        return probe.occlusion(*world, from, to, ignore, nullptr);
    };
    // The sound is registered by a relative name, so the program steps into the folder for that
    // call and back again.
    fs::path previous = fs::current_path();
    fs::current_path(folder);
    engine.addSoundType(0, "Tone", "tone.wav", false, 10);
    fs::current_path(previous);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> across(0, 1);
    auto somewhere = [&] { return low + (high - low) * glm::vec3(across(random), across(random), across(random)); };
    for (int i = 0; i < 64; i++)
        engine.playSound(0, audio::SoundLocation::at(somewhere()), 1, 1);
    for (unsigned i = 0; i < 500; i++)
        engine.startLoop(i, 0, audio::SoundLocation::at(somewhere()), 1, 1);
    std::vector<int16_t> frame = tone(300, 960);
    for (int i = 0; i < 8; i++) {
        int slot = engine.openVoice(audio::SoundLocation::at(somewhere()));
        for (int b = 0; b < 4; b++)
            engine.queueVoice(slot, frame.data(), 960, 48000);
    }
    // 800 stereo sample pairs at 48 kHz are 16.67 ms, one frame. The buffer must match the
    // channels and sample type the loopback device is opened with.
    std::vector<int16_t> mixed(800 * 2);
    glm::vec3 listener = centre;
    float step = 0;
    // The listener circles the centre at a radius of 20, moving 0.01 radian or 0.2 units a frame.
    // size and enclosure start unset, so they are read only when measure returns true.
    auto oneFrame = [&] {
        listener = centre + glm::vec3(std::sin(step) * 20, 2, std::cos(step) * 20);
        step += 0.01f;
        float size, enclosure;
        if (probe.measure(16.67f, *world, listener, nullptr, size, enclosure))
            engine.setListenerSpace(size, enclosure);
        engine.update(listener, {0, 0, -1}, std::nullopt, 16.67f);
        probe.updateStats(16.67f);
    };
    // One frame and its mixing run before the count is read, so what they allocate on first use
    // stays out of allocations/frame.
    oneFrame();
    alcRenderSamplesSOFT(engine.getDevice(), mixed.data(), 800);
    size_t before = allocations.load();
    size_t frames = 0;
    for (auto _ : state) {
        oneFrame();
        frames++;
        // Mixing moves the loopback device on by one frame but is left out of the time. The
        // allocation count does not pause: an operator new call in here is still counted.
        state.PauseTiming();
        alcRenderSamplesSOFT(engine.getDevice(), mixed.data(), 800);
        state.ResumeTiming();
    }
    // Read before the counters below are filled in: their map nodes are the benchmark's own.
    size_t allocated = allocations.load() - before;
    state.counters["bricks"] = loaded;
    state.counters["allocations/frame"] = double(allocated) / double(std::max<size_t>(frames, 1));
    std::printf("probe: %s\n", probe.getStats().c_str());
    fs::remove_all(folder);
}
BENCHMARK(BM_AudioUpdate)->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_OpusEncodeFrame(benchmark::State& state) {
    int failure = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &failure);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    // Opus adds recovery data only when it also expects loss, so this needs the 10 percent set
    // below. At 24000 bits a second a 20 ms frame averages 60 bytes, far under the 400-byte
    // buffer.
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(10));
    std::vector<int16_t> frame = tone(220, 960);
    unsigned char bytes[400];
    for (auto _ : state)
        benchmark::DoNotOptimize(opus_encode(encoder, frame.data(), 960, bytes, 400));
    opus_encoder_destroy(encoder);
}
BENCHMARK(BM_OpusEncodeFrame)->Unit(benchmark::kMicrosecond);

void BM_OpusDecodeFrame(benchmark::State& state) {
    int failure = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &failure);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    std::vector<int16_t> frame = tone(220, 960);
    unsigned char bytes[400];
    int count = opus_encode(encoder, frame.data(), 960, bytes, 400);
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &failure);
    // One packet is decoded over and over into frame, whose tone is no longer needed once the
    // packet is encoded.
    for (auto _ : state)
        benchmark::DoNotOptimize(opus_decode(decoder, bytes, count, frame.data(), 960, 0));
    opus_decoder_destroy(decoder);
    opus_encoder_destroy(encoder);
}
BENCHMARK(BM_OpusDecodeFrame)->Unit(benchmark::kMicrosecond);

void BM_DecodeSoundFile(benchmark::State& state, char const* name) {
    quietLog();
    std::string path = (media / name).string();
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    // An untimed first decode shows that the file can be read and gives samples its size; each
    // timed call starts again from the path.
    if (!audio::decodeSoundFile(path, samples, channels, rate)) {
        state.SkipWithError("shared/testdata is not beside the repository");
        return;
    }
    for (auto _ : state)
        audio::decodeSoundFile(path, samples, channels, rate);
    // kIsRate divides the total by the measured time: 100 decodes of 16000 samples in half a
    // second give 3.2 million.
    state.counters["samples/s"] =
        benchmark::Counter(double(state.iterations()) * double(samples.size()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_DecodeSoundFile, wav16, "speech_mono_s16_16k.wav")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSoundFile, wav_stereo, "tone_stereo_s16_22k.wav")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSoundFile, wav8, "tone_mono_u8_11k.wav")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSoundFile, wav24, "tone_mono_s24_48k.wav")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSoundFile, wav_float, "tone_mono_f32_22k.wav")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSoundFile, ogg, "speech_mono.ogg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSoundFile, mp3_stereo, "tone_stereo.mp3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSoundFile, mp3_id3, "speech_mono_id3v2.mp3")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
