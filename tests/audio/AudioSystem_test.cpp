// The sound engine's least form: it opens OpenAL Soft's null output and keeps what the server and
// the frame give it until leaving clears the server's part.
#include <cstdlib>

#include <gtest/gtest.h>

#include "audio/AudioSystem.h"

namespace qvl::audio {
namespace {

TEST(AudioSystem, KeepsTheServersSoundsUntilCleared) {
    setenv("ALSOFT_DRIVERS", "null", 0);
    AudioSystem audio;
    EXPECT_TRUE(audio.isOpen());
    audio.addSoundType(2, "Jump", "Assets/sound/jump.wav", false, 10);
    audio.addSoundType(2, "BrickBreak", "Assets/sound/break.wav", false, 20); // replaces
    audio.startLoop(7, 2, SoundLocation::at({1, 2, 3}), 1, 1);
    audio.setLoopPitch(7, 1.5f);
    audio.setLoopPitch(8, 2.0f); // no such loop: nothing
    audio.playSound("NoSuchType", SoundLocation(), 1, 1);
    audio.setReverb("cave");
    audio.rainVolume = 0.5f;
    audio.underwater = true;
    ASSERT_EQ(audio.soundTypes.size(), 1u);
    EXPECT_EQ(audio.soundTypes[2].name, "BrickBreak");
    ASSERT_EQ(audio.loops.count(8), 0u);
    EXPECT_EQ(audio.loops[7].pitch, 1.5f);
    EXPECT_FALSE(audio.automaticReverb());

    audio.setVolumes(0.3f, 0.2f);
    audio.clear();
    EXPECT_TRUE(audio.soundTypes.empty());
    EXPECT_TRUE(audio.loops.empty());
    EXPECT_TRUE(audio.automaticReverb());
    EXPECT_FALSE(audio.underwater);
    EXPECT_EQ(audio.rainVolume, 0.0f);
    // The player's own choices stay.
    EXPECT_EQ(audio.masterVolume, 0.3f);
    EXPECT_EQ(audio.musicVolume, 0.2f);
}

} // namespace
} // namespace qvl::audio
