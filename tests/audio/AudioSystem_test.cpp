// The sound engine on OpenAL Soft: its state read back from the null back end's sources, and what
// it plays rendered through the loopback device.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/ReverbPresets.h"
#include "support/HeapWatch.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::audio {
namespace {

namespace fs = std::filesystem;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The -1 stays when OpenAL refuses the query, so a bad source or name shows up as a value the
// tests don't expect.
float sourceFloat(ALuint source, ALenum what) {
    float value = -1;
    alGetSourcef(source, what, &value);
    return value;
}
int sourceInt(ALuint source, ALenum what) {
    ALint value = -1;
    alGetSourcei(source, what, &value);
    return value;
}
bool isPlaying(ALuint source) { return sourceInt(source, AL_SOURCE_STATE) == AL_PLAYING; }

// A game folder of the test's own with a few sounds, as the working directory.
class Engine : public ::testing::Test {
protected:
    Engine() : here(folder.path()) {
        // The last argument keeps a driver already chosen in the environment. This runs in the
        // base class so that it is set before a derived fixture's AudioSystem opens its device.
        setenv("ALSOFT_DRIVERS", "null", 0);
        // Two seconds at 22050 are 44100 samples, long enough to keep playing through a test;
        // short.wav has 5512.
        test::writeWav16("sounds/tone.wav", test::tone(440, 2, 22050), 1, 22050);
        test::writeWav16("sounds/other.wav", test::tone(660, 2, 22050), 1, 22050);
        test::writeWav16("sounds/short.wav", test::tone(440, 0.25f, 22050), 1, 22050);
    }
    // Declared before `here`, which is built from its path, and destroyed after it.
    qvl::test::TempDir folder;
    qvl::test::ScopedCurrentPath here;
};

class NullEngine : public Engine {
protected:
    // Declared before the engine so that it catches what the engine logs while starting.
    qvl::test::LogCapture log;
    AudioSystem audio;
    // Counts one-shots and interface sounds; loops, voices and rain have sources of their own.
    int playingGeneral() {
        int count = 0;
        for (auto const& source : audio.generalSources)
            count += isPlaying(source.get());
        return count;
    }
};

TEST_F(NullEngine, StartsOnTheNullBackEnd) {
    // A second engine beside the fixture's own: the two must be able to run at once.
    AudioSystem other;
    EXPECT_TRUE(other.ready);
    EXPECT_TRUE(log.contains("Audio started on ")) << log.dump();
    EXPECT_NE(other.reverbSlot.get(), 0u) << "EFX is there";
    EXPECT_TRUE(other.hasEaxReverb);
}

TEST_F(NullEngine, SoundTypesKeepOrChangeTheirBuffer) {
    audio.addSoundType(2, "Tone", "sounds/tone.wav", false, 5);
    // Files are decoded on another thread, so a test waits here before it looks at a buffer.
    audio.finishLoadingSounds();
    ALuint buffer = audio.soundTypes[2].buffer();
    ASSERT_NE(buffer, 0u) << log.dump();
    audio.playSound(2, SoundLocation::at({1, 0, 0}), 1, 1);
    // lastGeneralSource is the index of the source the latest one-shot took, which is how the
    // tests find it.
    ALuint source = audio.generalSources[audio.lastGeneralSource].get();
    ASSERT_TRUE(isPlaying(source));

    // The same type with another distance: the buffer stays, the sound plays on, only the
    // distance changes.
    audio.addSoundType(2, "Tone", "sounds/tone.wav", false, 12);
    audio.finishLoadingSounds();
    EXPECT_EQ(audio.soundTypes[2].buffer(), buffer);
    EXPECT_TRUE(isPlaying(source));
    EXPECT_EQ(sourceFloat(source, AL_REFERENCE_DISTANCE), 12);

    // A loop of the type, given a source by a frame and moved along.
    audio.startLoop(1, 2, SoundLocation(), 1, 1);
    // startLoop just records the loop; update is what hands it a source.
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    int slot = audio.loops.at(0).slot;
    ASSERT_GE(slot, 0);
    // Moves the playhead well ahead, so that a loop started afresh can be told from one that
    // played on.
    alSourcei(audio.loopSources[slot].get(), AL_SAMPLE_OFFSET, 5000);

    // Another path: the one-shot stops, the loop starts again from sample 0 on the new buffer.
    audio.addSoundType(2, "Tone", "sounds/other.wav", false, 12);
    audio.finishLoadingSounds();
    EXPECT_FALSE(isPlaying(source));
    // OpenAL won't delete a buffer that a source still holds, so the old one has to be detached as
    // well as stopped.
    EXPECT_EQ(sourceInt(source, AL_BUFFER), 0);
    // The loop itself is kept and merely loses its source; the next update gives it one again.
    EXPECT_EQ(audio.loops.at(0).slot, -1);
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    slot = audio.loops.at(0).slot;
    ASSERT_GE(slot, 0);
    EXPECT_EQ(static_cast<ALuint>(sourceInt(audio.loopSources[slot].get(), AL_BUFFER)), audio.soundTypes[2].buffer());
    EXPECT_LT(sourceInt(audio.loopSources[slot].get(), AL_SAMPLE_OFFSET), 5000);
}

TEST_F(NullEngine, EmptyEntriesAndRefusedPathsPlayNothing) {
    audio.addSoundType(10, "Ten", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    // Naming type 10 makes the list 11 long, with ten entries that hold no sound.
    ASSERT_EQ(audio.soundTypes.size(), 11u);
    for (int i = 0; i < 10; i++) {
        EXPECT_FALSE(audio.soundTypes[i].buffer()) << i;
        audio.playSound(i, SoundLocation(), 1, 1);
    }
    // One step outside each end of the list: -1, and 11, which equals its size.
    audio.playSound(-1, SoundLocation(), 1, 1);
    audio.playSound(11, SoundLocation(), 1, 1);
    EXPECT_EQ(playingGeneral(), 0);

    fs::copy_file("sounds/tone.wav", folder.path().parent_path() / (folder.path().filename().string() + "x.wav"));
    audio.addSoundType(3, "x", "../x.wav", false, 5);
    audio.finishLoadingSounds();
    EXPECT_TRUE(log.has("Not loading sound x, its file isn't inside the game folder: ../x.wav")) << log.dump();
    EXPECT_FALSE(audio.soundTypes[3].buffer());
    EXPECT_EQ(log.errors().size(), 1u) << "nothing was decoded: " << log.dump();
}

TEST_F(NullEngine, TheSixtyFifthOneShotTakesTheSourceAfterTheLastUsed) {
    audio.addSoundType(0, "Tone", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    // The tones last two seconds, so none of the 64 sources has come free when the next sound asks
    // for one.
    for (int i = 0; i < 64; i++)
        audio.playSound(0, SoundLocation(), 1, 1);
    EXPECT_EQ(playingGeneral(), 64);
    int last = audio.lastGeneralSource;
    audio.playSound(0, SoundLocation(), 1, 1);
    // The modulo wraps the search: after source 63 comes source 0. One sound gives way, so 64
    // still play.
    EXPECT_EQ(audio.lastGeneralSource, (last + 1) % 64);
    EXPECT_EQ(playingGeneral(), 64);
}

TEST_F(NullEngine, PitchAndVolumeAreHeldWithinRange) {
    audio.addSoundType(0, "Tone", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    struct Case {
        float pitch, volume, playedPitch, playedGain;
    };
    // Pitch is held to 0.05 to 10 and volume to at most 1. A NaN becomes 1 in either place, and
    // the last pair is in range and passes unchanged.
    Case const cases[] = {{0, 1, 0.05f, 1}, {20, 1, 10, 1}, {nan, 1, 1, 1},
                          {1, 3, 1, 1},     {1, nan, 1, 1}, {0.5f, 0.25f, 0.5f, 0.25f}};
    for (Case const& c : cases) {
        audio.playSound(0, SoundLocation(), c.pitch, c.volume);
        ALuint source = audio.generalSources[audio.lastGeneralSource].get();
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_PITCH), c.playedPitch) << c.pitch;
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_GAIN), c.playedGain) << c.volume;
        // Interface sounds come in by another path and must keep the same limits.
        audio.playGameSound("sounds/short.wav", c.pitch, c.volume);
        source = audio.generalSources[audio.lastGeneralSource].get();
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_PITCH), c.playedPitch) << c.pitch;
        EXPECT_FLOAT_EQ(sourceFloat(source, AL_GAIN), c.playedGain) << c.volume;
    }
    // A NaN that reached OpenAL would be refused there and logged (a fresh source reads back 1).
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    // Loops and voices and the volumes take no NaN either.
    audio.startLoop(4, 0, SoundLocation(), nan, nan);
    // The loop just started stands last in the list until an update sorts it.
    EXPECT_EQ(audio.loops.back().pitch, 1);
    EXPECT_EQ(audio.loops.back().volume, 1);
    audio.setLoopPitch(4, nan);
    EXPECT_EQ(audio.loops.back().pitch, 1);
    audio.setVoiceVolume(nan);
    EXPECT_EQ(audio.voiceVolume, 1);
    audio.setVolumes(nan, nan);
    EXPECT_EQ(audio.masterVolume, 0.5f);
    EXPECT_EQ(audio.musicVolume, 0.5f);
}

TEST_F(NullEngine, AMissingInterfaceSoundIsTriedOnce) {
    for (int i = 0; i < 3; i++)
        audio.playGameSound("sounds/none.wav", 1, 1);
    // Three requests give one message, so a sound missing from the folder doesn't fill the log.
    EXPECT_EQ(log.count("Couldn't load the sound sounds/none.wav"), 1) << log.dump();
    EXPECT_EQ(playingGeneral(), 0);
}

TEST_F(NullEngine, ClearForgetsTheServersSoundsAndKeepsTheInterfaceSounds) {
    audio.addSoundType(0, "Tone", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    audio.playGameSound("sounds/short.wav", 1, 1);
    audio.startLoop(1, 0, SoundLocation(), 1, 1);
    // No loop 99 exists, so this leaves a stop waiting for its start, which clear has to drop as
    // well.
    audio.stopLoop(99);
    audio.setReverb("cave");
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    audio.clear();
    EXPECT_TRUE(audio.soundTypes.empty());
    EXPECT_TRUE(audio.loops.empty());
    EXPECT_TRUE(audio.earlyStoppedLoops.empty());
    EXPECT_EQ(audio.reverbMode, 0);
    // The interface sound falls silent too, though its decoded samples are kept below.
    EXPECT_EQ(playingGeneral(), 0);
    ASSERT_EQ(audio.gameSounds.size(), 1u);
    EXPECT_TRUE(audio.gameSounds.begin()->second);
}

// Many types naming one file decode it once, off the caller's thread, and share one buffer that
// counts once against the total; what is asked for while it loads plays once it is ready.
TEST_F(NullEngine, TypesNamingOneFileShareOneDecodingAwayFromTheCaller) {
    constexpr int types = 24;
    long long allocated = 0;
    {
        qvl::test::HeapWatch watch; // this thread only: the decoding's samples are not counted
        for (int i = 0; i < types; i++)
            audio.addSoundType(i, "T" + std::to_string(i), "sounds/tone.wav", false, 5);
        // Asked for before anything is loaded. The request is kept and starts in a later update.
        audio.playSound(3, SoundLocation(), 1, 1);
        allocated = watch.allocated();
    }
    // The file has 44100 samples of two bytes, 88200 bytes in all, so decoding it on this thread
    // would pass the limit at once.
    EXPECT_LT(allocated, 2 * 22050) << "the caller decoded a file";
    EXPECT_EQ(playingGeneral(), 0);
    audio.finishLoadingSounds();
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_EQ(playingGeneral(), 1) << "the sound asked for while loading plays once ready";
    ALuint shared = audio.soundTypes[0].buffer();
    ASSERT_NE(shared, 0u) << log.dump();
    for (int i = 1; i < types; i++)
        EXPECT_EQ(audio.soundTypes[i].buffer(), shared) << i;
    // The samples of one file, not 24 times as many.
    EXPECT_EQ(audio.soundTypeSamples(), size_t(2 * 22050));

    // The buffer lives while one type still names it; the last one gives its samples back.
    for (int i = 0; i < types - 1; i++)
        audio.addSoundType(i, "T" + std::to_string(i), "sounds/short.wav", false, 5);
    audio.finishLoadingSounds();
    EXPECT_EQ(audio.soundTypes[types - 1].buffer(), shared);
    // The sound was played as type 3, which now names another file. It goes on because the tone's
    // buffer is still in use by type 23.
    EXPECT_TRUE(isPlaying(audio.generalSources[audio.lastGeneralSource].get()));
    audio.addSoundType(types - 1, "Last", "sounds/short.wav", false, 5);
    audio.finishLoadingSounds();
    // A quarter of a second at 22050, rounded down to 5512 samples; the tone's 44100 are no longer
    // counted.
    EXPECT_EQ(audio.soundTypeSamples(), size_t(22050 / 4));
    EXPECT_EQ(playingGeneral(), 0) << "its last user gone, nothing plays the old buffer";
}

// Distinct files share one total: past it the next is refused, until a file is let go or leaving.
TEST_F(NullEngine, TheServersSoundsShareOneMemoryLimit) {
    size_t oneFile = 2 * 22050;
    // The same samples under another name count as a file of their own, as sharing goes by path.
    fs::copy_file("sounds/tone.wav", "sounds/third.wav");
    // The limit is in samples: 88200, exactly enough for two of the files.
    audio.soundTypeSampleLimit = 2 * oneFile;
    audio.addSoundType(0, "A", "sounds/tone.wav", false, 5);
    audio.addSoundType(1, "B", "sounds/other.wav", false, 5);
    audio.addSoundType(2, "C", "sounds/third.wav", false, 5);
    audio.finishLoadingSounds();
    EXPECT_TRUE(audio.soundTypes[0].buffer());
    EXPECT_TRUE(audio.soundTypes[1].buffer());
    EXPECT_FALSE(audio.soundTypes[2].buffer());
    EXPECT_TRUE(log.has("Not loading sound C, the server's sounds already take all the memory sounds may have"))
        << log.dump();
    audio.playSound(2, SoundLocation(), 1, 1);
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_EQ(playingGeneral(), 0);
    // A type that changes gives its share back, and a refused file may be tried again.
    audio.addSoundType(1, "B", "sounds/tone.wav", false, 5);
    audio.addSoundType(3, "D", "sounds/third.wav", false, 5);
    audio.finishLoadingSounds();
    EXPECT_TRUE(audio.soundTypes[3].buffer()) << log.dump();
    // Leaving empties the total, so two full files fit again.
    audio.clear();
    audio.addSoundType(2, "C", "sounds/tone.wav", false, 5);
    audio.addSoundType(3, "D", "sounds/other.wav", false, 5);
    audio.finishLoadingSounds();
    EXPECT_TRUE(audio.soundTypes[2].buffer());
    EXPECT_TRUE(audio.soundTypes[3].buffer());
}

// Once the total cannot hold a file, the next type naming another is refused from its announced
// length, before any of it is decoded: whether nothing is left or only part of one file.
TEST_F(NullEngine, ATypeThatCannotFitIsRefusedBeforeDecoding) {
    constexpr size_t fileSamples = size_t(1) << 21; // 4 MiB of samples
    // The first 44 bytes are the WAV header, and the four at offset 40 give the length of the
    // samples. Writing a new length there and stretching the file makes a long sound without
    // writing its samples.
    std::string bytes = qvl::test::readFile("sounds/short.wav").substr(0, 44);
    uint32_t dataBytes = static_cast<uint32_t>(fileSamples * 2);
    std::memcpy(bytes.data() + 40, &dataBytes, 4);
    for (char const* name : {"sounds/long.wav", "sounds/long2.wav"}) {
        qvl::test::writeFile(name, bytes);
        fs::resize_file(name, 44 + uint64_t(dataBytes)); // silence, sparse on disk
    }

    int refusals = 0;
    // The first limit leaves nothing after one file; the second leaves half a file, which is still
    // too little.
    for (size_t limit : {fileSamples, fileSamples + fileSamples / 2}) {
        SCOPED_TRACE(limit);
        // The second round begins empty again, but the log runs on, which is why the refusals are
        // counted up across rounds.
        audio.clear();
        audio.soundTypeSampleLimit = limit;
        audio.addSoundType(0, "A", "sounds/long.wav", false, 5);
        audio.finishLoadingSounds();
        ASSERT_TRUE(audio.soundTypes[0].buffer()) << log.dump();
        long long peak = 0;
        {
            qvl::test::HeapWatch watch(true);
            audio.addSoundType(1, "B", "sounds/long2.wav", false, 5);
            audio.finishLoadingSounds();
            peak = watch.peak();
        }
        EXPECT_FALSE(audio.soundTypes[1].buffer());
        EXPECT_EQ(log.count("Not loading sound B, the server's sounds already take all the memory sounds may have"),
                  ++refusals)
            << log.dump();
        // 1 MiB is a quarter of one decoded file, so the test fails if the second file is decoded
        // before it is refused.
        EXPECT_LT(peak, 1 << 20);
    }
}

// Built on Engine and not on NullEngine, whose own AudioSystem would open a working device.
TEST_F(Engine, WithoutADeviceEveryCallReturnsAtOnce) {
    qvl::test::LogCapture log;
    // An empty OutputDevice stands for a device that could not be opened.
    AudioSystem audio([] { return AudioSystem::OutputDevice{}; });
    EXPECT_FALSE(audio.ready);
    EXPECT_TRUE(log.has("Could not open an audio device, there won't be any sound")) << log.dump();
    audio.addSoundType(0, "Tone", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    // The type still gets its entry in the list, just without a buffer.
    EXPECT_FALSE(audio.soundTypes[0].buffer());
    audio.playSound(0, SoundLocation(), 1, 1);
    audio.playGameSound("sounds/tone.wav", 1, 1);
    audio.setReverb("cave");
    audio.startLoop(1, 0, SoundLocation(), 1, 1);
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_EQ(audio.openVoice(SoundLocation()), -1);
    int16_t samples[4] = {};
    audio.queueVoice(0, samples, 4, 48000);
    EXPECT_EQ(audio.queuedVoiceBuffers(0), 0);
    audio.clear();
    // The one message from the start is all: none of the later calls may add another.
    EXPECT_EQ(log.errors().size(), 1u) << log.dump();
}

TEST(Reverb, ForSpaceWorkedByHand) {
    struct Case {
        float size, enclosure;
        float density, gain, decay, reflectionsGain, reflectionsDelay, lateGain, lateDelay;
    };
    // The reflection delays fit size / 343: 40 gives 0.11662 and 4 gives 0.011662. Size 0 gives
    // 0.2 / 343, so a room counts as at least 0.2. Density fits 0.3 + size / 30, held to 1:
    // 0.43333 for size 4, and 1 for size 40.
    Case const cases[] = {{40, 0, 1, 0.02f, 1.08f, 0.05f, 0.11662f, 0.37767f, 0.06331f},
                          {4, 1, 0.43333f, 0.32f, 0.54f, 1.25f, 0.011662f, 1.2589f, 0.010831f},
                          {0, 0.5f, 0.30667f, 0.12607f, 0.2184f, 0.65f, 0.00058309f, 0.81829f, 0.0052915f}};
    for (Case const& c : cases) {
        EFXEAXREVERBPROPERTIES r = reverbForSpace(c.size, c.enclosure);
        EXPECT_NEAR(r.flDensity, c.density, 1e-4) << c.size;
        EXPECT_NEAR(r.flGain, c.gain, 1e-4) << c.size;
        EXPECT_NEAR(r.flDecayTime, c.decay, 1e-4) << c.size;
        EXPECT_NEAR(r.flReflectionsGain, c.reflectionsGain, 1e-4) << c.size;
        // The delays are small, down to 0.0006, so they need a tighter tolerance than the gains.
        EXPECT_NEAR(r.flReflectionsDelay, c.reflectionsDelay, 1e-5) << c.size;
        EXPECT_NEAR(r.flLateReverbGain, c.lateGain, 1e-4) << c.size;
        EXPECT_NEAR(r.flLateReverbDelay, c.lateDelay, 1e-5) << c.size;
    }
}

TEST_F(NullEngine, ReverbModesAndPresets) {
    // Mode 1 is a named preset, 0 the automatic reverb and 2 none. Names match whatever their
    // case.
    audio.setReverb("Cave");
    EXPECT_EQ(audio.reverbMode, 1);
    float decay = 0;
    // Read back from the effect object, which shows that the preset reached OpenAL and not just
    // the engine's own fields.
    alGetEffectf(audio.reverbEffect.get(), AL_EAXREVERB_DECAY_TIME, &decay);
    EXPECT_FLOAT_EQ(decay, 2.91f);
    EXPECT_TRUE(audio.reverbConnected);

    audio.setReverb("Cavern");
    EXPECT_TRUE(log.has("Unknown reverb preset Cavern")) << log.dump();
    // An unknown name leaves the earlier preset in force.
    EXPECT_EQ(audio.reverbMode, 1);

    audio.setReverb("AUTO");
    EXPECT_EQ(audio.reverbMode, 0);
    EXPECT_TRUE(audio.reverbConnected);

    audio.setReverb("none");
    EXPECT_EQ(audio.reverbMode, 2);
    EXPECT_FALSE(audio.reverbConnected);
    int applied = audio.reverbApplications;
    EFXEAXREVERBPROPERTIES before = audio.currentReverb;
    // A new space would normally pull the reverb toward it; with reverb off, neither the values
    // nor the effect may change.
    audio.setListenerSpace(4, 1);
    for (int i = 0; i < 10; i++)
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_EQ(audio.reverbApplications, applied);
    EXPECT_EQ(audio.currentReverb.flDecayTime, before.flDecayTime);

    // Reverb quality 0: the automatic reverb stays off, a server's preset still connects.
    audio.setEnvironmentOptions(0, 2);
    audio.setReverb("auto");
    EXPECT_FALSE(audio.reverbConnected);
    audio.setReverb("cave");
    EXPECT_TRUE(audio.reverbConnected);
}

TEST_F(NullEngine, AutomaticReverbEasesTowardTheSpaceAndUnderwater) {
    int applied = audio.reverbApplications;
    for (int i = 0; i < 62; i++) // one second of 16 ms frames
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    // 62 frames bring 15 to 20 changes, roughly one every 50 to 64 ms, so the effect is not set
    // again on each frame.
    EXPECT_LE(audio.reverbApplications - applied, 20);
    EXPECT_GE(audio.reverbApplications - applied, 15);

    audio.underwater = true;
    // Sixteen seconds, enough for the easing to come within the tolerances below.
    for (int i = 0; i < 1000; i++)
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    // The blend ends at exactly 1, while the reverb values approach the preset and are compared
    // with a tolerance.
    EXPECT_EQ(audio.underwaterBlend, 1);
    EFXEAXREVERBPROPERTIES water;
    ASSERT_TRUE(getReverbPreset("underwater", water));
    EXPECT_NEAR(audio.currentReverb.flLateReverbGain, water.flLateReverbGain, 1e-3);
    EXPECT_NEAR(audio.currentReverb.flDensity, water.flDensity, 1e-4);
    EXPECT_NEAR(audio.currentReverb.flModulationTime, water.flModulationTime, 1e-4);
}

TEST_F(NullEngine, DopplerActsOnlyOnFastRadialSpeeds) {
    struct Case {
        float speed, doppler;
    };
    // A speed of 10 has no effect, 21 counts for half, which is 10.5, and 30 counts in full.
    // Negative speeds, moving away, act the same with the sign turned.
    Case const cases[] = {{10, 0}, {21, 10.5f}, {30, 30}, {-30, -30}};
    SoundLocation ahead = SoundLocation::at({0, 0, -10});
    for (Case const& c : cases) {
        // The source lies toward -z, so a positive speed takes the listener to it. The source is
        // then given that closing speed, pointing back at the listener.
        audio.update({0, 0, 0}, {0, 0, -1}, glm::vec3(0, 0, -c.speed), 16);
        glm::vec3 v = audio.dopplerVelocity(ahead);
        EXPECT_NEAR(v.z, c.doppler, 1e-4) << c.speed;
        EXPECT_EQ(v.x, 0);
    }
    audio.update({0, 0, -10}, {0, 0, -1}, glm::vec3(0, 0, -30), 16);
    // With no distance there is no direction to measure the speed along, so the answer has to be
    // zero and not NaN.
    EXPECT_EQ(audio.dopplerVelocity(ahead), glm::vec3(0.0f)) << "a source at the listener";
}

TEST_F(NullEngine, ListenerVelocityOrientationAndWater) {
    AudioSystem::Motion motion;
    // The first call, with no time passed, just sets the starting position.
    audio.trackVelocity(motion, {0, 0, 0}, 0);
    for (int i = 1; i <= 20; i++)
        audio.trackVelocity(motion, {0.25f * static_cast<float>(i), 0, 0}, 50); // 5 units a second
    // The velocity is smoothed, so after a second it has come close to 5 without having to reach
    // it.
    EXPECT_GT(motion.velocity.x, 4);
    // From 5 to 25 in 50 ms would be 400 units a second. That is a jump, not a movement, and must
    // not bend the pitch.
    glm::vec3 jumped = audio.trackVelocity(motion, {25, 0, 0}, 50); // 20 units in one sample
    EXPECT_EQ(jumped, glm::vec3(0.0f));

    // Looking straight down, the forward direction lies along the usual up axis, so another up has
    // to be chosen. OpenAL returns three numbers for forward and then three for up.
    audio.update({0, 0, 0}, {0, -1, 0}, {}, 16);
    float orientation[6] = {};
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_FLOAT_EQ(orientation[1], -1);
    EXPECT_FLOAT_EQ(orientation[3], 0);
    EXPECT_FLOAT_EQ(orientation[4], 0);
    EXPECT_FLOAT_EQ(orientation[5], -1);

    audio.underwater = true;
    // Five frames of 25 ms bring the blend to a half, 0.1 a frame. Three frames back take off 0.3,
    // leaving 0.2.
    for (int i = 0; i < 5; i++)
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 25);
    EXPECT_FLOAT_EQ(audio.underwaterBlend, 0.5f);
    audio.underwater = false;
    for (int i = 0; i < 3; i++)
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 25);
    EXPECT_FLOAT_EQ(audio.underwaterBlend, 0.2f);
}

TEST_F(NullEngine, RainFollowsItsLevelAndTheSky) {
    test::writeWav16("sounds/rain.wav", test::whiteNoise(1, 22050), 1, 22050);
    audio.rain.path = "sounds/rain.wav";
    audio.setVolumes(1, 0.5f);
    audio.rain.level = 1;
    struct Case {
        float exposure, gain;
    };
    // With the second volume at 0.5, the gains fit 0.5 * (0.12 + 0.88 * sqrt(exposure)): 0.06
    // under a roof, 0.28 at a quarter, 0.5 under open sky.
    for (Case c : {Case{0, 0.06f}, Case{0.25f, 0.28f}, Case{1, 0.5f}}) {
        // A frame without rain pauses the source first. Otherwise the exposure would ease from the
        // last case's value and the gain would lie in between.
        audio.rain.level = 0;
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
        audio.rainExposureTarget = c.exposure;
        audio.rain.level = 1;
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16); // not playing before: the exposure jumps
        EXPECT_NEAR(sourceFloat(audio.rain.source.get(), AL_GAIN), c.gain, 1e-5) << c.exposure;
        EXPECT_TRUE(isPlaying(audio.rain.source.get()));
    }
    audio.rain.level = 0;
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    // Paused, not stopped, since a stopped source would start again from its beginning.
    EXPECT_EQ(sourceInt(audio.rain.source.get(), AL_SOURCE_STATE), AL_PAUSED);

    audio.thunder.path = "sounds/none.mp3";
    audio.thunder.level = 1;
    // The missing file is asked for on three frames and reported on one.
    for (int i = 0; i < 3; i++)
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_EQ(log.count("Couldn't load the sound sounds/none.mp3"), 1) << log.dump();
}

TEST_F(NullEngine, OcclusionMufflesFromTheFirstFrameAndFadesWhenSwitchedOff) {
    int queries = 0;
    audio.occlusionQuery = [&](glm::vec3 const&, glm::vec3 const&, btRigidBody const*) {
        queries++;
        return 1.0f;
    };
    audio.addSoundType(0, "Tone", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    audio.playSound(0, SoundLocation::at({0, 0, -10}), 1, 1);
    // A reference, so the checks after the updates below read the current values of the same
    // source.
    AudioSystem::Occlusion const& occlusion = audio.generalOcclusion[audio.lastGeneralSource];
    // The query runs as the sound starts, so not even its first moment is heard unmuffled.
    EXPECT_EQ(queries, 1);
    EXPECT_FLOAT_EQ(occlusion.lastGain, 0.25f);
    EXPECT_FLOAT_EQ(occlusion.lastGainHF, 0.05f);

    // Occlusion is switched off while the sound plays. Over 40 frames, 640 ms, the muffling fades
    // out instead of jumping, and no further query is made.
    audio.setEnvironmentOptions(2, 0);
    for (int i = 0; i < 40; i++)
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_EQ(queries, 1);
    EXPECT_LT(occlusion.smoothed, 0.01f);
    EXPECT_GT(occlusion.lastGain, 0.99f);

    // Sounds at the listener never ask.
    audio.setEnvironmentOptions(2, 3);
    audio.playSound(0, SoundLocation(), 1, 1);
    EXPECT_EQ(queries, 1);
}

TEST_F(NullEngine, LoopsStartStopAndReplace) {
    audio.addSoundType(0, "Tone", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    // A stop can come before the start it belongs to. It is remembered, cancels that one start and
    // is then used up, so the second start of loop 7 holds.
    audio.stopLoop(7);
    audio.startLoop(7, 0, SoundLocation(), 1, 1);
    EXPECT_TRUE(audio.loops.empty());
    EXPECT_TRUE(audio.earlyStoppedLoops.empty());
    audio.startLoop(7, 0, SoundLocation(), 1, 1);
    ASSERT_EQ(audio.loops.size(), 1u);

    audio.startLoop(3, 0, SoundLocation(), 1, 1.5f);
    audio.setVolumes(1, 0.5f);
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    // Looked up by id, because update puts the list in order of distance.
    auto loop3 = std::find_if(audio.loops.begin(), audio.loops.end(), [](auto const& l) { return l.id == 3; });
    ASSERT_GE(loop3->slot, 0);
    ALuint source = audio.loopSources[loop3->slot].get();
    // The loop's volume 1.5 times the second volume 0.5. A loop's own volume may be above 1,
    // unlike a one-shot's.
    EXPECT_FLOAT_EQ(sourceFloat(source, AL_GAIN), 0.75f);
    alSourcei(source, AL_SAMPLE_OFFSET, 8000);
    // Starting an id that is already playing replaces that loop: there are still two, and this one
    // begins again from the start of the sound.
    audio.startLoop(3, 0, SoundLocation(), 1, 1);
    EXPECT_EQ(audio.loops.size(), 2u);
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    loop3 = std::find_if(audio.loops.begin(), audio.loops.end(), [](auto const& l) { return l.id == 3; });
    ASSERT_GE(loop3->slot, 0);
    EXPECT_LT(sourceInt(audio.loopSources[loop3->slot].get(), AL_SAMPLE_OFFSET), 8000);
}

TEST_F(NullEngine, ALoopOnAnObjectThatGoesEndsWithIt) {
    audio.addSoundType(0, "Tone", "sounds/tone.wav", false, 5);
    audio.finishLoadingSounds();
    auto vehicle = std::make_shared<vehicles::Vehicle>();
    vehicle->drawnPosition = {3, 0, 0};
    audio.startLoop(1, 0, SoundLocation::onVehicle(vehicle), 1, 1);
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    ASSERT_EQ(audio.loops.size(), 1u);
    int slot = audio.loops[0].slot;
    ASSERT_GE(slot, 0);
    // This was the last owner: the loop must not keep the vehicle alive, and ends when it finds it
    // gone.
    vehicle.reset();
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_TRUE(audio.loops.empty());
    // The source is handed back for another loop to use.
    EXPECT_FALSE(audio.loopSourceUsed[slot]);
}

TEST_F(NullEngine, VoiceSources) {
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(audio.openVoice(SoundLocation()), i);
    // All eight are taken; a ninth speaker gets no source.
    EXPECT_EQ(audio.openVoice(SoundLocation()), -1);
    audio.closeVoice(3);
    EXPECT_EQ(audio.queuedVoiceBuffers(3), 0);
    EXPECT_EQ(audio.openVoice(SoundLocation()), 3);

    std::vector<int16_t> frame = test::tone(440, 0.02f, 48000);
    // An empty frame takes no buffer from the pool.
    audio.queueVoice(3, frame.data(), 0, 48000);
    EXPECT_EQ(audio.queuedVoiceBuffers(3), 0);
    audio.queueVoice(3, frame.data(), static_cast<int>(frame.size()), 48000);
    EXPECT_EQ(audio.queuedVoiceBuffers(3), 1);
    ALuint source = audio.voiceSources[3].get();
    // Stands in for a speaker whose next frame comes late. OpenAL doesn't restart a stopped source
    // by itself when a buffer is queued, so queueVoice has to.
    alSourceStop(source); // ran dry
    EXPECT_FALSE(isPlaying(source));
    audio.queueVoice(3, frame.data(), static_cast<int>(frame.size()), 48000);
    EXPECT_TRUE(isPlaying(source));
    audio.closeVoice(3);
    EXPECT_EQ(audio.queuedVoiceBuffers(3), 0);
    // Closing hands each buffer back; one left behind would be lost to later speakers.
    EXPECT_EQ(audio.freeVoiceBuffers.size(), audio.voiceBuffers.size());
}

// What the loopback device renders.
class Loopback : public Engine {
protected:
    // A loopback device mixes only when asked, so sound time moves on with frames() and not with
    // the clock, and the results repeat.
    AudioSystem audio{test::openLoopback};
    std::vector<float> frames(int count) { return test::render(audio, count); }
};

TEST_F(Loopback, AOneShotRendersItsTone) {
    ASSERT_TRUE(audio.ready);
    test::writeWav16("sounds/tone48.wav", test::tone(440, 1, 48000), 1, 48000);
    audio.addSoundType(0, "Tone", "sounds/tone48.wav", false, 5);
    audio.finishLoadingSounds();
    audio.setVolumes(1, 1);
    audio.playSound(0, SoundLocation(), 1, 1);
    std::vector<float> out = frames(9600);
    // 300 Hz is not in the tone, so it measures what else was rendered. The second check is needed
    // because two silent values would pass the first.
    EXPECT_GE(test::energyAt(out, 440), 100 * test::energyAt(out, 300));
    EXPECT_GT(test::energyAt(out, 440), 1e-3);
}

// A sound beside the listener is louder in the ear on its side, and turning round swaps the ears.
TEST_F(Loopback, APlacedSoundIsHeardOnItsSideAsTheListenerTurns) {
    test::writeWav16("sounds/tone48.wav", test::tone(440, 2, 48000), 1, 48000);
    audio.addSoundType(0, "Tone", "sounds/tone48.wav", false, 20);
    audio.finishLoadingSounds();
    audio.setVolumes(1, 1);
    // Reverb would reach both ears and blur the difference between them.
    audio.setReverb("none");
    struct Case {
        // Facing -z the tone is on the right, facing +z on the left, and along x it lies straight
        // ahead or behind, where both ears hear the same.
        glm::vec3 forward;
        int side; // +1 right ear louder, -1 left, 0 even
    };
    // The tone stands at +x, two units from the listener.
    for (auto [forward, side] : {Case{{0, 0, -1}, +1}, Case{{0, 0, 1}, -1}, Case{{1, 0, 0}, 0}, Case{{-1, 0, 0}, 0},
                                 Case{{0.6f, 0, -0.8f}, +1}}) {
        audio.playSound(0, SoundLocation::at({2, 0, 0}), 1, 1);
        audio.update({0, 0, 0}, forward, glm::vec3(0.0f), 16);
        test::renderStereo(audio, 2400); // past the start of the mix
        test::Stereo out = test::renderStereo(audio, 9600);
        double left = test::energyAt(out.left, 440), right = test::energyAt(out.right, 440);
        std::string where = "facing " + std::to_string(forward.x) + " " + std::to_string(forward.z);
        ASSERT_GT(left + right, 1e-4) << where;
        if (side > 0)
            EXPECT_GT(right, 2 * left) << where << ": " << left << " " << right;
        else if (side < 0)
            EXPECT_GT(left, 2 * right) << where << ": " << left << " " << right;
        else
            EXPECT_NEAR(left / right, 1.0, 0.25) << where << ": " << left << " " << right;
        // Otherwise this tone would still sound in the next case.
        alSourceStop(audio.generalSources[audio.lastGeneralSource].get());
    }
}

TEST_F(Loopback, NoiseBehindAWallLosesItsHighs) {
    test::writeWav16("sounds/noise.wav", test::whiteNoise(2, 48000), 1, 48000);
    audio.addSoundType(0, "Noise", "sounds/noise.wav", false, 20);
    audio.finishLoadingSounds();
    audio.setVolumes(1, 1);
    audio.setReverb("none");
    auto highs = [&](float wall) {
        // Set before the sound is played, because the first query is made when it starts.
        audio.occlusionQuery = [wall](glm::vec3 const&, glm::vec3 const&, btRigidBody const*) { return wall; };
        audio.playSound(0, SoundLocation::at({0, 0, -2}), 1, 1);
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
        std::vector<float> out = frames(4800);
        double sum = 0;
        // Thirteen steps across the high band, summed because the energy of noise at a single
        // frequency varies a lot.
        for (double f = 6000; f <= 12000; f += 500)
            sum += test::energyAt(out, f);
        alSourceStop(audio.generalSources[audio.lastGeneralSource].get());
        return sum;
    };
    double open = highs(0), walled = highs(1);
    EXPECT_GT(open, 0);
    EXPECT_LE(walled, open / 5) << open << " " << walled;
}

TEST_F(Loopback, DopplerFromAMovingBody) {
    test::writeWav16("sounds/tone48.wav", test::tone(440, 2, 48000), 1, 48000);
    audio.addSoundType(0, "Tone", "sounds/tone48.wav", false, 20);
    audio.finishLoadingSounds();
    audio.setVolumes(1, 1);
    btDefaultMotionState motion;
    btBoxShape shape(btVector3(0.5f, 0.5f, 0.5f));
    btRigidBody body(1, &motion, &shape);
    auto vehicle = std::make_shared<vehicles::Vehicle>();
    vehicle->body = &body;
    vehicle->hasDrawnTransform = true;
    vehicle->drawnPosition = {0, 0, -10};
    // At 30 units a second the pitch is about 440 * 343.3 / (343.3 - 30) = 482. At 10 it would be
    // 453, but so slow a movement is left out and the tone stays at 440.
    for (auto [speed, low, high] : {std::tuple{30.0f, 470.0, 495.0}, std::tuple{10.0f, 437.0, 443.0}}) {
        body.setLinearVelocity(btVector3(0, 0, speed)); // straight at the listener
        audio.playSound(0, SoundLocation::onVehicle(vehicle), 1, 1);
        audio.update({0, 0, 0}, {0, 0, -1}, glm::vec3(0.0f), 16);
        frames(2400);
        // Half a second of sound, long enough to tell frequencies a few hertz apart.
        double peak = test::peakFrequency(frames(24000), 400, 520);
        EXPECT_GE(peak, low) << speed;
        EXPECT_LE(peak, high) << speed;
        alSourceStop(audio.generalSources[audio.lastGeneralSource].get());
    }
    // The body lives on this function's stack and the vehicle just borrows it, so the pointer is
    // cleared before either goes.
    vehicle->body = nullptr;
}

// Only the 16 nearest loops hold sources; one that drops out resumes where it stopped.
TEST_F(Loopback, TheNearestLoopsPlayAndTheOthersWaitWhereTheyStopped) {
    test::writeWav16("sounds/tone48.wav", test::tone(440, 2, 48000), 1, 48000);
    audio.addSoundType(0, "Tone", "sounds/tone48.wav", false, 5);
    audio.finishLoadingSounds();
    // Loops 0 to 19 stand at x 10 to 200. Together with the one without a place, 21 loops compete
    // for 16 sources.
    for (unsigned i = 0; i < 20; i++)
        audio.startLoop(i, 0, SoundLocation::at({static_cast<float>(i + 1) * 10, 0, 0}), 1, 1);
    audio.startLoop(100, 0, SoundLocation(), 1, 1); // no place: always first
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    EXPECT_EQ(audio.loops[0].id, 100u);
    auto slotOf = [&](unsigned id) {
        return std::find_if(audio.loops.begin(), audio.loops.end(), [id](auto const& l) { return l.id == id; })->slot;
    };
    EXPECT_GE(slotOf(100), 0);
    // Loop 100 and loops 0 to 14 fill the 16 sources, so loop 15 is the first to wait.
    EXPECT_GE(slotOf(14), 0);
    EXPECT_EQ(slotOf(15), -1);
    frames(4800);
    int held = slotOf(4);
    int offset = sourceInt(audio.loopSources[held].get(), AL_SAMPLE_OFFSET);
    EXPECT_GT(offset, 0);

    // From x 300 loop 19 is 100 away and loop 0 is 290 away, so the order is reversed and loops 5
    // to 19 play beside loop 100.
    audio.update({300, 0, 0}, {0, 0, -1}, {}, 16); // now loops 0 to 4 are the farthest
    EXPECT_EQ(slotOf(4), -1);
    EXPECT_GE(slotOf(19), 0);
    // Another 4800 frames pass while loop 4 waits; had it kept running, its offset would be far
    // beyond the limit below.
    frames(4800);
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16); // 4 is near again: back where it stopped
    held = slotOf(4);
    ASSERT_GE(held, 0);
    int resumed = sourceInt(audio.loopSources[held].get(), AL_SAMPLE_OFFSET);
    EXPECT_GE(resumed, offset);
    EXPECT_LT(resumed, offset + 100) << "it does not run on while waiting";
    int used = 0;
    for (bool flag : audio.loopSourceUsed)
        used += flag;
    EXPECT_EQ(used, 16);
}

TEST_F(Loopback, RainPausesAndResumesWhereItPaused) {
    test::writeWav16("sounds/rain.wav", test::whiteNoise(2, 48000), 1, 48000);
    audio.rain.path = "sounds/rain.wav";
    audio.rain.level = 1;
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    frames(4800);
    audio.rain.level = 0;
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    int paused = sourceInt(audio.rain.source.get(), AL_SAMPLE_OFFSET);
    // About 4800 samples were played, less a margin for what the mixer holds back.
    EXPECT_GT(paused, 4000);
    frames(4800);
    EXPECT_EQ(sourceInt(audio.rain.source.get(), AL_SAMPLE_OFFSET), paused);
    audio.rain.level = 1;
    audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
    // Nothing has been rendered since the rain came back, so the offset must be exactly the one it
    // was paused at.
    EXPECT_EQ(sourceInt(audio.rain.source.get(), AL_SAMPLE_OFFSET), paused);
    EXPECT_TRUE(isPlaying(audio.rain.source.get()));
}

} // namespace
} // namespace qvl::audio
