// What a player hears, end to end: the real dedicated server's script plays a sound to the real
// client, and a bot's voice is relayed to it; the client's output is recorded by OpenAL Soft's
// wave writer and read back (label e2e).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iostream>
#include <opus.h>

#include "Bot.h"
#include "audio/SoundFile.h"
#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"
#include "support/WaveRecording.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// Bodies 10 units apart in joining order, floating so that they stay so; the first player hears
// the tone from two seconds after joining. One-shot sounds travel unsequenced, and ENet's throttle
// drops such packets while the round trip climbs (a busy machine's slow frames, the join's data
// still going out), so the tone is played every second (it lasts 0.75 s: plays never overlap)
// until the second player joins, which the test lets happen once the first has heard it.
char const* const soundScript = R"(
newSoundType("tone", "sounds/tone.wav")
addServerFile("sounds/tone.wav")
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
joined = 0
tonesPlayed = 0
function placeAndPlay(client)
    local body = createDynamic(box, joined * 10, 5, 0)
    joined = joined + 1
    body:setGravity(0, 0, 0)
    client:setDefaultController(body)
    client:giveControl(body)
    client:bindCamera(body, true, 4)
    local name = client:getName()
    if joined == 1 then
        schedule(2000, "playTone", client)
    end
    info("Placed " .. name)
    return client
end
function playTone(client)
    if joined > 1 then
        return
    end
    client:playSound("tone")
    if tonesPlayed == 0 then
        info("Played the tone to " .. client:getName())
    end
    tonesPlayed = tonesPlayed + 1
    schedule(1000, "playTone", client)
end
registerEventListener("ClientJoin", "placeAndPlay")
)";

// The first 100 ms block from `from` on that holds clear energy at `hertz` (at least 100 times
// that at `against`); nullopt when none does.
std::optional<size_t> firstBlockWith(std::vector<int16_t> const& samples, size_t from, size_t to, double hertz,
                                     double against, int rate) {
    size_t const block = static_cast<size_t>(rate / 10);
    for (size_t at = from; at + block <= to && at + block <= samples.size(); at += block / 2) {
        double wanted = test::energyAt(samples, at, block, hertz, rate);
        if (wanted > 1e-4 && wanted >= 100 * test::energyAt(samples, at, block, against, rate))
            return at;
    }
    return std::nullopt;
}

// Opus frames of a tone at the voice chat's encoder settings: 20 ms at 48 kHz mono.
std::vector<std::string> opusTone(double hertz, int frames) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    EXPECT_EQ(error, OPUS_OK);
    if (!encoder)
        return {};
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(10));
    std::vector<std::string> out;
    std::vector<opus_int16> pcm(960);
    unsigned char bytes[400];
    for (int frame = 0; frame < frames; frame++) {
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = static_cast<opus_int16>(16000 * std::sin(2 * M_PI * hertz * double(frame * 960 + int(i)) / 48000));
        int length = opus_encode(encoder, pcm.data(), 960, bytes, sizeof bytes);
        EXPECT_GT(length, 0);
        out.emplace_back(reinterpret_cast<char*>(bytes), static_cast<size_t>(std::max(length, 0)));
    }
    opus_encoder_destroy(encoder);
    return out;
}

// Waits until the recording written so far holds `hertz` clearly (over `against`) from sample
// `from` on, servicing the bots. The wave writer writes in real time as its mixer runs, which a
// busy machine runs late.
bool recordingComesToHold(test::WaveRecording const& recording, size_t from, double hertz, double against,
                          std::chrono::milliseconds deadline) {
    auto nextLook = std::chrono::steady_clock::now();
    return bot::Bot::waitUntil(
        [&] {
            if (std::chrono::steady_clock::now() < nextLook)
                return false;
            nextLook += 100ms;
            std::vector<int16_t> soFar = recording.samplesSoFar();
            return firstBlockWith(soFar, from, soFar.size(), hertz, against, 48000).has_value();
        },
        deadline);
}

// Ann's client joining `server` with `files` in its game folder, its output in `recording`.
test::ClientOptions recordedClient(test::DedicatedServer const& server, test::WaveRecording const& recording,
                                   std::map<std::string, std::string> files) {
    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    options.files = std::move(files);
    options.environment = recording.environment();
    options.allowedErrors = {"SDL_GL_SetSwapInterval failed"};
    return options;
}

TEST(HeardSounds, AScriptsToneAndARelayedVoiceReachTheClientsOutput) {
    auto media = test::testdataDir() / "media";
    if (test::testdataDir().empty())
        GTEST_SKIP() << "the shared test data is not beside the repository";
    // 440 Hz on the left and 660 Hz on the right, made by another tool.
    std::string const tone = test::readFile(media / "tone_stereo_s16_22k.wav");
    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = soundScript;
    serverOptions.files["sounds/tone.wav"] = tone;
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::WaveRecording recording;
    test::ClientProcess client(recordedClient(server, recording, {{"sounds/tone.wav", tone}}));
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("Placed Ann")) << client.stop().dump();
    size_t const joinedAt = recording.writtenSamples();
    ASSERT_TRUE(server.waitForLog("Played the tone to Ann")) << client.stop().dump();
    bool toneSoFar = recordingComesToHold(recording, joinedAt, 440, 300, 60s);
    EXPECT_TRUE(toneSoFar) << "no tone in the recording yet";

    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    ASSERT_TRUE(server.waitForLog("Placed Bob"));
    bot::Bot::pumpFor(500ms); // Bob's body reaches Ann's client
    size_t const spokeAt = recording.writtenSamples();
    // Voice frames travel unreliably (ENet's throttle drops some on a busy machine, and a frame
    // from a talker the client does not know yet is dropped), so Bob says the tone again, up to
    // five times, until Ann's output holds it.
    std::vector<std::string> frames = opusTone(880, 50);
    uint16_t sequence = 0;
    bool heardSoFar = false;
    for (int saying = 0; saying < 5 && !heardSoFar; saying++) {
        for (std::string const& frame : frames) {
            bob->voice(0, sequence++, frame);
            bot::Bot::pumpFor(20ms);
        }
        bob->voice(1, sequence++, "");
        heardSoFar = recordingComesToHold(recording, spokeAt, 880, 600, 10s);
    }

    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Audio started on ")) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();

    std::vector<int16_t> heard;
    int channels = 0, rate = 0;
    ASSERT_TRUE(audio::decodeSoundFile(recording.file().string(), heard, channels, rate)) << end.dump();
    ASSERT_EQ(channels, 1);
    ASSERT_EQ(rate, 48000);
    ASSERT_GT(joinedAt, 0u);
    ASSERT_GT(spokeAt, joinedAt);
    EXPECT_EQ(firstBlockWith(heard, 0, joinedAt, 440, 300, rate), std::nullopt) << "a tone before the join";
    auto toneAt = firstBlockWith(heard, joinedAt, heard.size(), 440, 300, rate);
    ASSERT_TRUE(toneAt) << "no tone after the join, " << heard.size() << " samples";
    EXPECT_EQ(firstBlockWith(heard, 0, spokeAt, 880, 600, rate), std::nullopt) << "a voice before Bob spoke";
    EXPECT_TRUE(firstBlockWith(heard, spokeAt, heard.size(), 880, 600, rate)) << "Bob's voice was not heard";
}

// The largest resident size the process had so far (VmHWM), in bytes; 0 when it cannot be read.
long long peakResidentBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long long kilobytes = 0;
    while (status >> key) {
        if (key == "VmHWM:" && status >> kilobytes)
            return kilobytes * 1024;
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// 24 sound types naming one 5.3 MB MP3 (eleven minutes of stereo): the client decodes the file
// once, away from its frames, so it stays in the game, its memory holds one copy, and the
// server's sound is heard once the file is ready.
char const* const longFileScript = R"(
for i = 1, 24 do
    newSoundType("Song" .. i, "sounds/long.mp3", true)
end
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
function place(client)
    local body = createDynamic(box, 0, 5, 0)
    body:setGravity(0, 0, 0)
    client:setDefaultController(body)
    client:giveControl(body)
    client:bindCamera(body, true, 4)
    schedule(500, "playSong", client)
    info("Placed " .. client:getName())
end
function playSong(client)
    if not gone then
        client:playSound("Song7")
        schedule(1000, "playSong", client)
    end
end
function leave(client)
    gone = true
    info("The player is gone")
end
registerEventListener("ClientJoin", "place")
registerEventListener("ClientLeave", "leave")
)";

TEST(HeardSounds, ManyTypesOfOneLongFileAreDecodedOnceWhileTheGameGoesOn) {
    if (test::testdataDir().empty())
        GTEST_SKIP() << "the shared test data is not beside the repository";
    // MP3 frames follow one another: 800 copies of another tool's 0.8 s tone make one long file.
    std::string const piece = test::readFile(test::testdataDir() / "media" / "tone_stereo.mp3");
    std::string song;
    for (int i = 0; i < 800; i++)
        song += piece;
    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = longFileScript;
    serverOptions.files["sounds/long.mp3"] = song;
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::WaveRecording recording;
    test::ClientProcess client(recordedClient(server, recording, {{"sounds/long.mp3", song}}));
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("Placed Ann")) << client.stop().dump();
    size_t const joinedAt = recording.writtenSamples();
    EXPECT_TRUE(recordingComesToHold(recording, joinedAt, 440, 300, 60s)) << "the song was never heard";
    long long const peak = peakResidentBytes(client.processId());
    std::cout << "client peak resident size " << peak / (1 << 20) << " MiB\n";
    EXPECT_FALSE(server.waitForLog("The player is gone", 0ms)) << "the server dropped the player";

    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
    // One decoded copy is 58 MiB, held once by the decoder and once by OpenAL; 24 would be 2.7 GiB.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 700ll << 20) << "the client's peak resident size";
}

} // namespace
} // namespace qvl
