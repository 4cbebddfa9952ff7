// Sound file decoding over files made by other tools, and the refusals of files that cannot or
// must not be played.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/SoundFile.h"
#include "support/HeapWatch.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::audio {
namespace {

namespace fs = std::filesystem;

// Checks decodeSoundFile against results worked out without it: the table's channel counts, rates
// and lengths, samples converted by hand from the raw bytes, and the loudness of one recording in
// three formats. The refusal tests build their odd files in a temporary folder, then look for one
// logged error and an emptied sample vector. The length limit is tried from both sides, with heap
// use measured on the refused side. Tests that read recorded files begin with
// QVL_REQUIRE_TESTDATA; the length test makes its own file and goes without.
fs::path media(char const* name) { return qvl::test::testdataDir() / "media" / name; }

// The sum is a double because two squares of -32768 already exceed an int. An empty vector gives
// 0/0, which is NaN, so callers decode successfully first.
double rms(std::vector<int16_t> const& samples) {
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(SoundFile, DecodesTheRealFiles) {
    QVL_REQUIRE_TESTDATA();
    struct Case {
        char const* file;
        int channels, rate;
        size_t frames;
    };
    // Lengths count frames, not samples: 16538 stereo frames must come out as 33076 interleaved
    // samples. The last MP3 is longer than the WAV of the same speech because 33408 is 58 whole
    // MP3 frames of 576 samples.
    Case const cases[] = {
        {"speech_mono_s16_16k.wav", 1, 16000, 32090}, {"tone_stereo_s16_22k.wav", 2, 22050, 16538},
        {"tone_mono_u8_11k.wav", 1, 11025, 8820},     {"tone_mono_s24_48k.wav", 1, 48000, 24000},
        {"tone_mono_f32_22k.wav", 1, 22050, 11025},   {"speech_mono.ogg", 1, 16000, 32090},
        {"tone_stereo.mp3", 2, 22050, 16538},         {"speech_mono_id3v2.mp3", 1, 16000, 33408},
    };
    for (Case const& c : cases) {
        qvl::test::LogCapture log;
        std::vector<int16_t> samples;
        int channels = 0, rate = 0;
        ASSERT_TRUE(decodeSoundFile(media(c.file).string(), samples, channels, rate)) << c.file << log.dump();
        EXPECT_EQ(channels, c.channels) << c.file;
        EXPECT_EQ(rate, c.rate) << c.file;
        EXPECT_EQ(samples.size(), c.frames * static_cast<size_t>(c.channels)) << c.file;
        EXPECT_TRUE(log.errors().empty()) << c.file << log.dump();
    }
}

// The conversion to 16 bits, worked from the raw bytes of each file's data chunk.
TEST(SoundFile, PcmSamplesAreTheConvertedBytes) {
    QVL_REQUIRE_TESTDATA();
    struct Case {
        char const* file;
        int bytesPerSample;
        bool floating;
    };
    Case const cases[] = {{"speech_mono_s16_16k.wav", 2, false},
                          {"tone_stereo_s16_22k.wav", 2, false},
                          {"tone_mono_u8_11k.wav", 1, false},
                          {"tone_mono_s24_48k.wav", 3, false},
                          {"tone_mono_f32_22k.wav", 4, true}};
    for (Case const& c : cases) {
        std::string bytes = qvl::test::readFile(media(c.file));
        size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        // The samples start 8 bytes after the chunk's name: 4 for "data" itself and 4 for the
        // chunk's size.
        auto const* raw = reinterpret_cast<unsigned char const*>(bytes.data() + data + 8);
        std::vector<int16_t> samples;
        int channels = 0, rate = 0;
        ASSERT_TRUE(decodeSoundFile(media(c.file).string(), samples, channels, rate));
        // These index interleaved samples, so in the stereo file the odd 101 falls in the right
        // channel. The last index catches a decoder that stops short.
        for (size_t at : {size_t(0), size_t(101), size_t(2000), samples.size() / 2, samples.size() - 1}) {
            unsigned char const* p = raw + at * static_cast<size_t>(c.bytesPerSample);
            int expected;
            if (c.floating) {
                float value;
                std::memcpy(&value, p, 4);
                // The cast cuts toward zero: 0.5 becomes 16383.5 and then 16383. The clamp comes
                // first because a value beyond full scale would not fit 16 bits.
                expected = static_cast<int>(std::clamp(value * 32767.0, -32768.0, 32767.0));
            } else if (c.bytesPerSample == 1) {
                // Unsigned 8-bit audio is silent at 128, so 0 maps to -32768 and 255 to 32512.
                expected = (p[0] - 128) * 256;
            } else {
                // The top two bytes of the little-endian sample.
                unsigned char const* top = p + c.bytesPerSample - 2;
                // For 24 bits the lowest byte is dropped without rounding: 56 34 12 in hex gives
                // 0x1234. The cast restores the sign, so FF FF becomes -1 and not 65535.
                expected = static_cast<int16_t>(top[0] | (top[1] << 8));
            }
            EXPECT_EQ(samples[at], expected) << c.file << " sample " << at;
        }
    }
}

TEST(SoundFile, CompressedSpeechSoundsLikeTheWav) {
    QVL_REQUIRE_TESTDATA();
    std::vector<int16_t> wav, other;
    int channels = 0, rate = 0;
    ASSERT_TRUE(decodeSoundFile(media("speech_mono_s16_16k.wav").string(), wav, channels, rate));
    for (char const* file : {"speech_mono.ogg", "speech_mono_id3v2.mp3"}) {
        ASSERT_TRUE(decodeSoundFile(media(file).string(), other, channels, rate));
        // Lossy formats can't match sample by sample, and the MP3 also has more samples, so only
        // the loudness is compared, within 20%.
        EXPECT_NEAR(rms(other), rms(wav), 0.2 * rms(wav)) << file;
    }
}

TEST(SoundFile, RefusalsAndTheirMessages) {
    QVL_REQUIRE_TESTDATA();
    qvl::test::TempDir folder;
    fs::path root = folder.path();
    fs::copy_file(media("tone_mono_u8_11k.wav"), root / "TONE.WAV");
    fs::create_directories(root / "my.pack");
    // The only dot is in the folder's name, so an extension search over the whole path would
    // wrongly find "pack/sound".
    qvl::test::writeFile(root / "my.pack" / "sound", "RIFF");
    // Ogg data under an .mp3 name must fail as MP3, since the name and not the content picks the
    // reader.
    fs::copy_file(media("speech_mono.ogg"), root / "speech.mp3");
    std::string speech = qvl::test::readFile(media("speech_mono_s16_16k.wav"));
    // The header still announces the full length, but half of the file's bytes are gone.
    qvl::test::writeFile(root / "cut.wav", speech.substr(0, speech.size() / 2));
    std::string script = "import wave\n"
                         "w = wave.open('" +
                         (root / "six.wav").string() +
                         "', 'wb')\n"
                         "w.setnchannels(6); w.setsampwidth(2); w.setframerate(8000)\n"
                         "w.writeframes(bytes(6 * 2 * 100)); w.close()\n"
                         "w = wave.open('" +
                         (root / "empty.wav").string() +
                         "', 'wb')\n"
                         "w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)\n"
                         "w.writeframes(b''); w.close()\n";
    qvl::test::writeFile(root / "make.py", script);
    ASSERT_EQ(std::system(("python3 " + (root / "make.py").string()).c_str()), 0);

    struct Case {
        std::string path;
        std::string message; // empty: decodes
    };
    std::string r = root.string() + "/";
    Case const cases[] = {
        {r + "TONE.WAV", ""},
        {r + "my.pack/sound", r + "my.pack/sound: unsupported audio format, use .wav, .ogg, or .mp3"},
        {r + "noextension", r + "noextension: unsupported audio format, use .wav, .ogg, or .mp3"},
        {r + "six.wav", r + "six.wav has 6 channels, only mono and stereo sounds are supported"},
        {r + "empty.wav", r + "empty.wav has no audio in it"},
        {r + "cut.wav", "Could not read wav file " + r + "cut.wav"},
        {r + "speech.mp3", "Could not read mp3 file " + r + "speech.mp3"},
        {r + "missing.ogg", "Could not read ogg file " + r + "missing.ogg"},
    };
    for (Case const& c : cases) {
        qvl::test::LogCapture log;
        // Starts out filled, so that the check for an empty vector after a refusal proves the
        // decoder cleared it.
        std::vector<int16_t> samples{1, 2, 3};
        int channels = 0, rate = 0;
        bool decoded = decodeSoundFile(c.path, samples, channels, rate);
        EXPECT_EQ(decoded, c.message.empty()) << c.path;
        if (c.message.empty())
            continue;
        EXPECT_TRUE(samples.empty()) << c.path;
        ASSERT_EQ(log.errors().size(), 1u) << c.path << log.dump();
        EXPECT_NE(log.errors()[0].find(c.message), std::string::npos) << log.errors()[0];
    }
}

// A header announcing one sample more than may be played is refused before anything is
// allocated for it: the file is sparse, so reading it would cost nothing but the samples.
TEST(SoundFile, ATooLongWavIsRefusedWithoutItsMemory) {
    qvl::test::TempDir folder;
    fs::path path = folder.path() / "long.wav";
    std::vector<int16_t> one{0};
    test::writeWav16(path, one, 1, 48000);
    std::string bytes = qvl::test::readFile(path);
    uint32_t dataBytes = static_cast<uint32_t>((maxSoundSamples + 1) * 2);
    // Offset 40 is the data chunk's size in the 44-byte header that writeWav16 makes. The RIFF
    // size at offset 4 still describes the one-sample file.
    std::memcpy(bytes.data() + 40, &dataBytes, 4);
    qvl::test::writeFile(path, bytes.substr(0, 44));
    fs::resize_file(path, 44 + uint64_t(dataBytes)); // sparse: no blocks on disk

    qvl::test::LogCapture log;
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    long long peak = 0;
    {
        // The watch covers the decoding alone, and its peak is read before the scope closes. The
        // limit below is 1 MiB.
        qvl::test::HeapWatch watch;
        EXPECT_FALSE(decodeSoundFile(path.string(), samples, channels, rate));
        peak = watch.peak();
    }
    EXPECT_TRUE(log.contains(path.string() + " is too long to play")) << log.dump();
    EXPECT_LT(peak, 1 << 20);

    // One sample fewer still decodes (the limit is not off by one).
    dataBytes = static_cast<uint32_t>(maxSoundSamples * 2);
    // Writing the 44-byte header again drops the old length before the file grows to the new one.
    // The hole reads as zeros, so this is a long silent sound.
    std::memcpy(bytes.data() + 40, &dataBytes, 4);
    qvl::test::writeFile(path, bytes.substr(0, 44));
    fs::resize_file(path, 44 + uint64_t(dataBytes));
    EXPECT_TRUE(decodeSoundFile(path.string(), samples, channels, rate));
    EXPECT_EQ(samples.size(), maxSoundSamples);
}

} // namespace
} // namespace qvl::audio
