// Voice chat with a fake microphone, the loopback device and a clock the test sets.
#include <cmath>
#include <deque>
#include <fstream>
#include <type_traits>

#include <gtest/gtest.h>
#include <opus.h>

#include "AudioTestSupport.h"
#include "audio/VoiceChat.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::audio {
namespace {

// A microphone that records what the test gives it, at 48 samples a millisecond while started.
struct FakeMicrophone : Microphone {
    // Gets the index of the sample since the microphone was made, so a waveform runs on without a
    // jump from one advance() to the next.
    std::function<int16_t(size_t)> signal = [](size_t) { return int16_t(1000); };
    size_t produced = 0;
    std::deque<int16_t> waiting;
    bool started = false;
    bool present = true;
    // Points at FakeDevices::microphone. The destructor clears that pointer, or else
    // Voice::frame() would advance a deleted microphone; the comparison leaves it alone when a
    // newer microphone has already taken the place.
    FakeMicrophone** owner = nullptr;
    ~FakeMicrophone() override {
        if (owner && *owner == this)
            *owner = nullptr;
    }
    void start() override { started = true; }
    void stop() override { started = false; }
    int available() override { return static_cast<int>(waiting.size()); }
    // Takes the oldest samples first. Asking for more than available() reports is not allowed,
    // since front() of an empty deque is undefined.
    void read(int16_t* samples, int count) override {
        for (int i = 0; i < count; i++) {
            samples[i] = waiting.front();
            waiting.pop_front();
        }
    }
    bool connected() override { return present; }
    std::string deviceName() override { return "Fake"; }
    // Adds 960 samples for a 20 ms frame. While stopped, the time passes without a sample and
    // `produced` stands still.
    void advance(float milliseconds) {
        if (!started)
            return;
        for (int i = 0; i < static_cast<int>(milliseconds * 48); i++)
            waiting.push_back(signal(produced++));
    }
};

// Hands each microphone to its caller and keeps a plain pointer to the newest, through which a
// test changes the signal or unplugs it. The pointer is null before the first open and once that
// microphone is destroyed.
struct FakeDevices : CaptureDevices {
    std::vector<std::string> names{"Fake", "USB Headset"};
    std::vector<std::string> opened; // the names asked for, "" for the system's default
    FakeMicrophone* microphone = nullptr;
    std::vector<std::string> list() override { return names; }
    std::unique_ptr<Microphone> open(std::string const& name, int) override {
        opened.push_back(name);
        // Names must match exactly here, so any leniency about upper and lower case has to come
        // from VoiceChat. The empty name opens although the list doesn't hold it.
        bool known = name.empty() || std::find(names.begin(), names.end(), name) != names.end();
        if (!known)
            return nullptr;
        auto made = std::make_unique<FakeMicrophone>();
        microphone = made.get();
        made->owner = &microphone;
        return made;
    }
};

// What one call of the sender was given, without the encoded bytes. Flags 1 with a count of 0 is
// the end mark of a burst.
struct Sent {
    uint8_t flags;
    uint16_t sequence;
    uint32_t count;
};

// Joins the chat to the fakes and records what it sends. The clock stands still unless a test
// moves it, through frame() or by adding to `now`, so timeouts can be checked to the millisecond.
class Voice : public ::testing::Test {
protected:
    Voice() {
        setenv("ALSOFT_DRIVERS", "null", 0);
        chat.ticks = [this] { return now; };
    }
    // One frame of `ms` milliseconds: the microphone records, then the frame runs.
    void frame(bool held, float ms = 20) {
        // The microphone records before update() runs, so the chat finds this frame's samples
        // waiting. There is none to advance until the chat has opened one.
        if (devices->microphone)
            devices->microphone->advance(ms);
        now += static_cast<uint32_t>(ms);
        chat.update(held, send, ms);
    }
    std::shared_ptr<AudioSystem> audio = std::make_shared<AudioSystem>(test::openLoopback);
    std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
    // Declared after the devices and so destroyed before them, while the pointer that a dying
    // FakeMicrophone clears still exists.
    VoiceChat chat{audio, devices};
    uint32_t now = 1000;
    std::vector<Sent> sent;
    VoiceChat::Sender send = [this](uint8_t flags, uint16_t sequence, unsigned char const*, uint32_t count) {
        sent.push_back({flags, sequence, count});
    };
};

TEST_F(Voice, HoldingTheKeySendsFramesAndOneEndMark) {
    chat.sequence = 65530;       // and the numbers wrap
    for (int i = 0; i < 50; i++) // one second
        frame(true);
    for (int i = 0; i < 15; i++)
        frame(false);
    // More calls than the 50 held frames: sending must go on for a while after the release, yet
    // finish before the 15 released frames are over.
    ASSERT_GE(sent.size(), 59u);
    EXPECT_LE(sent.size(), 61u);
    for (size_t i = 0; i + 1 < sent.size(); i++) {
        EXPECT_EQ(sent[i].flags, 0);
        // With the start at 65530, the packet at index 6 has number 0.
        EXPECT_EQ(sent[i].sequence, uint16_t(65530 + i));
        EXPECT_GT(sent[i].count, 0u);
        EXPECT_LE(sent[i].count, 400u);
    }
    EXPECT_EQ(sent.back().flags, 1);
    EXPECT_EQ(sent.back().count, 0u);
    // The end mark uses up a number of its own: as the last of 60 calls it has 65589 - 65536 = 53.
    EXPECT_EQ(sent.back().sequence, uint16_t(65530 + sent.size() - 1));
    EXPECT_FALSE(chat.sending);
    EXPECT_EQ(devices->opened, std::vector<std::string>{""});
}

TEST_F(Voice, ABriefPressOrAMuteSendsNothingMore) {
    frame(true, 10); // released before a whole frame was recorded
    for (int i = 0; i < 20; i++)
        frame(false);
    EXPECT_TRUE(sent.empty());

    chat.muted = true;
    for (int i = 0; i < 20; i++)
        frame(true);
    EXPECT_TRUE(sent.empty());

    chat.muted = false;
    for (int i = 0; i < 10; i++)
        frame(true);
    ASSERT_FALSE(sent.empty());
    chat.muted = true; // the server mutes in mid-burst
    // The key stays down, so it is the mute alone that must end the burst and send the mark.
    frame(true);
    frame(true);
    EXPECT_EQ(sent.back().flags, 1);
    EXPECT_FALSE(chat.sending);
}

TEST_F(Voice, MicrophoneChoice) {
    struct Case {
        char const* setting;
        char const* opened;
    };
    for (Case c : {Case{"DEFAULT", ""}, Case{"", ""}, Case{"usb headset", "USB Headset"}}) {
        // Clearing the chat first makes each setting open its microphone anew; the list of opened
        // names is emptied so that it holds just this case's request.
        chat.clear();
        devices->opened.clear();
        chat.setMicrophone(c.setting, 1);
        frame(true);
        frame(false);
        ASSERT_EQ(devices->opened.size(), 1u) << c.setting;
        EXPECT_EQ(devices->opened[0], c.opened) << c.setting;
    }
    std::string problem;
    chat.clear();
    chat.setMicrophone("Gone", 1);
    frame(true);
    ASSERT_TRUE(chat.takeMicrophoneProblem(problem));
    EXPECT_EQ(problem, "Microphone \"Gone\" isn't connected, pick another in Settings");
    // The "Default" entry is the chat's own addition, ahead of the names the devices report.
    EXPECT_EQ(chat.listMicrophones(), (std::vector<std::string>{"Default", "Fake", "USB Headset"}));
}

TEST_F(Voice, WithoutAnyCaptureDeviceEveryPressSaysSo) {
    qvl::test::LogCapture log;
    VoiceChat real(audio); // OpenAL Soft's null back end has no capture device
    std::string problem;
    for (int press = 0; press < 2; press++) {
        real.update(true, send, 20);
        // The second update of the same press must not raise the problem again: it is taken once
        // below, and the next take finds nothing. The release at the end of the loop makes the
        // next round a new press.
        real.update(true, send, 20);
        ASSERT_TRUE(real.takeMicrophoneProblem(problem)) << press;
        EXPECT_EQ(problem, "No microphone found, voice chat can't send");
        EXPECT_FALSE(real.takeMicrophoneProblem(problem));
        real.update(false, send, 20);
    }
    EXPECT_TRUE(log.contains("Could not open microphone \"Default\", voice chat can't send. Microphones: none"))
        << log.dump();
    EXPECT_TRUE(sent.empty());
}

TEST_F(Voice, ADisconnectedMicrophoneEndsTheBurst) {
    qvl::test::LogCapture log;
    chat.setMicrophone("Fake", 1);
    for (int i = 0; i < 5; i++)
        frame(true);
    ASSERT_TRUE(chat.sending);
    // The fake goes on recording after this, so the chat can notice the loss only by asking
    // connected(), not by running out of samples.
    devices->microphone->present = false;
    frame(true);
    EXPECT_TRUE(log.has("Microphone \"Fake\" was disconnected")) << log.dump();
    std::string problem;
    ASSERT_TRUE(chat.takeMicrophoneProblem(problem));
    EXPECT_EQ(problem, "Microphone \"Fake\" was disconnected, pick another in Settings");
    EXPECT_EQ(sent.back().flags, 1);
    EXPECT_FALSE(chat.captureDevice);
}

TEST_F(Voice, TheLevelMeter) {
    struct Case {
        char const* name;
        std::function<int16_t(size_t)> signal;
        float level;
    };
    // The square wave flips every 50 samples between the extremes and must read 1. The full-scale
    // sine has an RMS of 0.707, about 3 dB lower, and must read 0.94, so the meter is not linear
    // in RMS.
    Case const cases[] = {
        {"square", [](size_t i) { return int16_t((i / 50) % 2 ? 32767 : -32768); }, 1},
        {"sine", [](size_t i) { return int16_t(32767 * std::sin(2 * M_PI * 1000 * double(i) / 48000)); }, 0.94f},
        {"silence", [](size_t) { return int16_t(0); }, 0},
    };
    for (Case const& c : cases) {
        chat.clear();
        // This frame gets a microphone opened, because the signal can be set only on one that
        // exists. The level is then zeroed so that the second frame alone decides the reading.
        frame(true);
        devices->microphone->signal = c.signal;
        chat.level = 0;
        frame(true);
        EXPECT_NEAR(chat.level, c.level, 0.005f) << c.name;
    }
    // Silence was the last case, with a chat.clear() before it, so the clipping mark must outlast
    // both.
    EXPECT_TRUE(chat.clipped);
}

// Encodes 20 ms frames of tones with the voice settings.
class Talkers : public Voice {
protected:
    Talkers() {
        int failure = 0;
        encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &failure);
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
        opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        // Makes each packet able to carry a coarse copy of the one before it. Opus adds that copy
        // only when it is also told to expect loss, hence the 10 percent below.
        opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(10));
    }
    ~Talkers() override { opus_encoder_destroy(encoder); }
    // Each call moves the encoder and `phase` on by 960 samples, or 20 ms, so even a packet that
    // is thrown away shapes the next one. Tones of 300, 600 and 1200 Hz fit 6, 12 and 24 whole
    // cycles into a frame and can follow each other without a jump. An encoding error gives an
    // empty vector.
    std::vector<unsigned char> encode(float hertz) {
        std::vector<int16_t> samples(960);
        for (size_t i = 0; i < 960; i++, phase++)
            samples[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hertz * double(phase) / 48000));
        std::vector<unsigned char> bytes(400);
        int count = opus_encode(encoder, samples.data(), 960, bytes.data(), 400);
        bytes.resize(static_cast<size_t>(std::max(count, 0)));
        return bytes;
    }
    // Expects receive() to accept the packet, which here includes late and undecodable ones: those
    // are dropped later or silently, not refused. An end mark is an empty packet with flags 1.
    void give(uint32_t talker, uint16_t number, std::vector<unsigned char> const& bytes, uint8_t flags = 0) {
        EXPECT_TRUE(
            chat.receive(talker, flags, number, SoundLocation(), bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    // Throws for a talker the chat has forgotten, so tests of forgetting ask `contains` instead.
    VoiceChat::Talker& talker(uint32_t id) { return chat.talkers.at(id); }
    OpusEncoder* encoder = nullptr;
    size_t phase = 0;
};

// A copied talker would destroy its decoder twice: the talker owns it and can only move.
static_assert(!std::is_copy_constructible_v<VoiceChat::Talker> && !std::is_copy_assignable_v<VoiceChat::Talker>);
static_assert(std::is_nothrow_move_constructible_v<VoiceChat::Talker>);

TEST_F(Talkers, FramesPlayInTheirOrder) {
    audio->setVolumes(1, 1);
    auto low = encode(300), middle = encode(600), high = encode(1200);
    for (int i = 0; i < 10; i++) // settle the encoder so that each frame holds its own tone
        encode(300);
    low = encode(300), middle = encode(600), high = encode(1200);
    give(1, 10, low);
    // 12 arrives before 11, and must still play after it.
    give(1, 12, high);
    give(1, 11, middle);
    give(1, 0, {}, 1); // the end mark: play at once
    chat.update(false, send, 20);
    std::vector<float> out = test::render(*audio, 3 * 960);
    // Takes the second half of each 20 ms frame, past the change from the previous tone. Its 480
    // samples hold 3, 6 or 12 whole cycles of the three tones, which keeps one tone's energy out
    // of another's measurement.
    auto window = [&](int i) { return std::vector<float>(out.begin() + i * 960 + 480, out.begin() + i * 960 + 960); };
    double const tones[] = {300, 600, 1200};
    for (int i = 0; i < 3; i++)
        for (int other = 0; other < 3; other++)
            if (other != i) {
                EXPECT_GT(test::energyAt(window(i), tones[i]), test::energyAt(window(i), tones[other])) << i;
            }
}

TEST_F(Talkers, PlaybackStartsAfterBufferingOrAtTheEndMark) {
    give(1, 0, encode(440));
    give(1, 1, encode(440));
    // Two frames wait at 50 ms and are queued at 80 ms, so the buffering time must end between the
    // two.
    now += 50;
    chat.update(false, send, 50);
    EXPECT_TRUE(talker(1).waiting);
    EXPECT_EQ(audio->queuedVoiceBuffers(talker(1).voice), 0);
    now += 30;
    chat.update(false, send, 30);
    EXPECT_FALSE(talker(1).waiting);
    EXPECT_EQ(audio->queuedVoiceBuffers(talker(1).voice), 2);

    give(2, 0, encode(440));
    give(2, 1, encode(440));
    give(2, 2, {}, 1);
    // No time has passed for talker 2, so the end mark alone starts playback. It adds no buffer:
    // two frames, two buffers.
    chat.update(false, send, 0);
    EXPECT_EQ(audio->queuedVoiceBuffers(talker(2).voice), 2);
    EXPECT_EQ(chat.getSpeaking(), (std::vector<std::string>{"Someone", "Someone"}));
    chat.setTalkerName(2, "Bob");
    EXPECT_EQ(chat.getSpeaking(), (std::vector<std::string>{"Someone", "Bob"}));
}

TEST_F(Talkers, LossGapsLateFramesAndWrapping) {
    // 11 lost: rebuilt from 12's error-correction data, then 12 plays.
    for (int i = 0; i < 10; i++)
        encode(440);
    give(1, 10, encode(440));
    // Encoded but never given. The encoder has to see this frame, or packet 12 would hold no
    // recovery data for it.
    encode(440);
    give(1, 12, encode(440));
    give(1, 0, {}, 1);
    chat.update(false, send, 0);
    EXPECT_TRUE(talker(1).frames.empty());
    EXPECT_EQ(talker(1).nextSequence, 13);
    // Three buffers from two packets: 10, the rebuilt 11, and 12.
    EXPECT_EQ(audio->queuedVoiceBuffers(talker(1).voice), 3);

    // From 20 to 40: no concealment of the 19 between.
    give(2, 20, encode(440));
    give(2, 0, {}, 1);
    chat.update(false, send, 0);
    give(2, 40, encode(440));
    chat.update(false, send, 0);
    EXPECT_EQ(talker(2).nextSequence, 41);
    // One buffer for 20 and one for 40; filling the gap would have queued 19 more.
    EXPECT_EQ(audio->queuedVoiceBuffers(talker(2).voice), 2);
    give(2, 30, encode(440)); // late
    EXPECT_TRUE(talker(2).frames.empty());

    give(3, 65535, encode(440));
    // The 16-bit number 0 after 65535 is stored as 65536. Under the key 0 it would sort first and
    // play before its predecessor.
    give(3, 0, encode(440));
    EXPECT_EQ(talker(3).frames.begin()->first, 65535);
    EXPECT_EQ(talker(3).frames.rbegin()->first, 65536);
}

// Peers choose their frames' bytes: a stream of undecodable ones logs a few lines, then a count.
TEST_F(Talkers, UndecodableFramesLogAFewLinesThenACount) {
    qvl::test::LogCapture log;
    std::vector<unsigned char> const broken = {0x03}; // a code 3 packet without its frame count
    for (uint16_t number = 0; number < 40; number++) {
        give(1, number, broken);
        // The end mark makes every update try its packet at once. The clock stands still through
        // the loop, so all 40 failures fall within one logging period: 5 are written and 35
        // counted.
        give(1, 0, {}, 1);
        chat.update(false, send, 0);
    }
    now += 11000;
    chat.update(false, send, 0);
    EXPECT_EQ(log.count("Opus couldn't decode voice: corrupted stream"), 5) << log.dump();
    EXPECT_TRUE(log.has("Voice that Opus couldn't decode: 35 more lines like these were not logged")) << log.dump();
}

TEST_F(Talkers, ASilentTalkerIsForgottenAndItsNameStays) {
    chat.setTalkerName(1, "Ann");
    give(1, 5, encode(440));
    give(1, 0, {}, 1);
    chat.update(false, send, 0);
    // 4800 samples are 100 ms, well beyond the single 20 ms frame queued.
    test::render(*audio, 4800); // everything plays
    now += 1;
    chat.update(false, send, 1);
    EXPECT_TRUE(talker(1).waiting);
    EXPECT_GE(talker(1).voice, 0);
    // Now 1001 ms after the last frame: the voice goes back, but the talker stays. It is still
    // known at 10000 ms and gone at 10100 ms.
    now += 1000;
    chat.update(false, send, 1000);
    EXPECT_EQ(talker(1).voice, -1) << "released 1000 ms after the last frame once all played";
    now += 8999;
    chat.update(false, send, 8999);
    EXPECT_TRUE(chat.talkers.contains(1));
    now += 100;
    chat.update(false, send, 100);
    EXPECT_FALSE(chat.talkers.contains(1));
    EXPECT_EQ(chat.talkerNames.at(1), "Ann");
}

// The Opus track of a WebM made by another encoder: the voice path decodes what it did not
// encode. A small walk over the EBML blocks finds the track's frames.
std::vector<std::vector<unsigned char>> opusFrames(std::string const& file) {
    std::vector<std::vector<unsigned char>> frames;
    auto const* data = reinterpret_cast<unsigned char const*>(file.data());
    size_t end = file.size();
    // Reads an EBML number, whose first byte tells its length by the position of its highest set
    // bit. The bytes 40 02 in hex are two long and give 2 once the marker bit is masked off; IDs
    // keep the marker, as the constants below do. A number that is malformed or runs past the end
    // moves `at` to the end, which stops the walk.
    auto vint = [&](size_t& at, bool keepMarker) -> uint64_t {
        if (at >= end)
            return 0;
        int length = 1;
        while (length <= 8 && !(data[at] & (0x80 >> (length - 1))))
            length++;
        if (length > 8 || at + static_cast<size_t>(length) > end)
            return at = end, 0;
        uint64_t value = keepMarker ? data[at] : (data[at] & (0xFF >> length));
        for (int i = 1; i < length; i++)
            value = (value << 8) | data[at + static_cast<size_t>(i)];
        at += static_cast<size_t>(length);
        return value;
    };
    uint64_t opusTrack = 0, trackNumber = 0;
    std::function<void(size_t, size_t)> walk = [&](size_t at, size_t stop) {
        while (at < stop) {
            uint64_t id = vint(at, true);
            uint64_t size = vint(at, false);
            // A size beyond the parent is cut to the parent's end. This also handles elements of
            // unknown length, whose size has all its bits set.
            size_t next = size > stop - at ? stop : at + static_cast<size_t>(size);
            switch (id) {
            case 0x18538067:
            case 0x1F43B675:
            case 0x1654AE6B:
            case 0xAE:
            case 0xA0:
                walk(at, next); // Segment, Cluster, Tracks, TrackEntry, BlockGroup
                break;
            case 0xD7: // TrackNumber
                trackNumber = data[at];
                break;
            case 0x86: // CodecID
                // Uses the last track number read, so TrackNumber has to stand before CodecID in
                // its entry, and the tracks before the blocks.
                if (std::string(file, at, next - at) == "A_OPUS")
                    opusTrack = trackNumber;
                break;
            case 0xA3:
            case 0xA1: { // SimpleBlock, Block: track, 16-bit time, flags, frame
                size_t p = at;
                uint64_t track = vint(p, false);
                if (track == opusTrack && p + 3 <= next)
                    frames.emplace_back(data + p + 3, data + next);
                break;
            }
            default:
                break;
            }
            at = next;
        }
    };
    walk(0, end);
    return frames;
}

TEST_F(Talkers, TheOpusTrackOfARealWebmPlaysItsTone) {
    QVL_REQUIRE_TESTDATA();
    auto frames = opusFrames(qvl::test::readFile(qvl::test::testdataDir() / "media" / "vp9_opus_64x64.webm"));
    ASSERT_GE(frames.size(), 40u);
    audio->setVolumes(1, 1);
    std::vector<float> out;
    for (size_t i = 0; i < frames.size(); i++) {
        give(1, static_cast<uint16_t>(i), frames[i]);
        chat.update(false, send, 20);
        now += 20;
        // Renders 20 ms for each 20 ms the clock moves, so playback keeps pace with the arriving
        // packets.
        auto part = test::render(*audio, 960);
        out.insert(out.end(), part.begin(), part.end());
    }
    // From 0.2 s to 0.8 s, leaving out the start where the chat still buffers. The 40 frames
    // required above guarantee 38400 samples.
    std::vector<float> middle(out.begin() + 9600, out.begin() + 38400);
    EXPECT_GE(test::energyAt(middle, 440), 100 * test::energyAt(middle, 300));
    // Silence would pass the comparison above, as 0 is not less than 100 times 0, so the tone also
    // needs a minimum energy.
    EXPECT_GT(test::energyAt(middle, 440), 1e-4);
}

} // namespace
} // namespace qvl::audio
