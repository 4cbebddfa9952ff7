#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/SoundLocation.h"
#include "core/LogLineLimiter.h"

struct OpusEncoder;
struct OpusDecoder;

namespace qvl::audio {

class AudioSystem;

// One open microphone (48000 Hz, mono, 16-bit).
class Microphone {
public:
    virtual ~Microphone() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual int available() = 0;
    virtual void read(int16_t* samples, int count) = 0;
    // False once the device reports itself gone.
    virtual bool connected() = 0;
    // The device's own name; empty when it gives none.
    virtual std::string deviceName() = 0;
};

// Where microphones come from: OpenAL's capture devices in the game, a fake one in tests.
class CaptureDevices {
public:
    virtual ~CaptureDevices() = default;
    virtual std::vector<std::string> list() = 0;
    // An empty name opens the system's default; null when it cannot be opened.
    virtual std::unique_ptr<Microphone> open(std::string const& name, int bufferSamples) = 0;
};
std::shared_ptr<CaptureDevices> openAlCaptureDevices();

// The client's half of voice chat: records the chosen microphone while the talk key is held,
// encodes 20 ms Opus frames for the client loop to send, and plays other players' voices
// through a small jitter buffer on the sound engine's voice sources. Main thread only.
class VoiceChat {
public:
    // flags (0 a frame, 1 the end mark), sequence number, bytes, byte count.
    using Sender = std::function<void(uint8_t flags, uint16_t sequence, unsigned char const* bytes, uint32_t count)>;

    // The longest frame Opus can make: a frame longer than that is no voice.
    static constexpr uint32_t maxFrameBytes = 1275;
    // Talkers are players of one server; a server may not make the client remember more.
    static constexpr size_t maxTalkers = 256;

    struct DecoderDeleter {
        void operator()(OpusDecoder* decoder) const;
    };
    // One per talker, as Opus decoders keep the stream's
    // state: a talker owns it and moves, never copies.
    struct Talker {
        std::unique_ptr<OpusDecoder, DecoderDeleter> decoder;
        int voice = -1;
        SoundLocation location;
        std::map<int64_t, std::vector<unsigned char>> frames;
        int64_t highestSequence = 0;
        int64_t nextSequence = 0;
        bool hasSequence = false;
        bool waiting = true;
        uint32_t bufferingStartTicks = 0;
        bool ended = false;
        uint32_t lastHeardTicks = 0;
    };

    explicit VoiceChat(std::shared_ptr<AudioSystem> audio,
                       std::shared_ptr<CaptureDevices> devices = openAlCaptureDevices());
    ~VoiceChat();
    VoiceChat(VoiceChat const&) = delete;
    VoiceChat& operator=(VoiceChat const&) = delete;

    // "Default" first, then the capture devices in their own order.
    std::vector<std::string> listMicrophones() const;
    void setMicrophone(std::string const& name, float volume);
    bool openMicrophone();
    void closeMicrophone();
    // A message for the player, handed out once.
    bool takeMicrophoneProblem(std::string& out);
    void update(bool talkKeyHeld, Sender const& callback, float elapsedMilliseconds);
    void record(bool talking, Sender const& callback, float elapsedMilliseconds);
    // One relayed frame or end mark. False, keeping nothing, for a frame longer than
    // maxFrameBytes or a new talker once maxTalkers are heard.
    bool receive(uint32_t talkerId, uint8_t flags, uint16_t sequence, SoundLocation const& location,
                 unsigned char const* bytes, uint32_t count);
    void play(Talker& talker);
    bool isAudible(Talker const& talker) const;
    void forget(Talker& talker);
    std::vector<std::string> getSpeaking() const;
    std::set<uint32_t> getSpeakingDynamics() const;
    // False, keeping nothing, for a new name once maxTalkers are named.
    bool setTalkerName(uint32_t talkerId, std::string const& name);
    void clear();

    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<CaptureDevices> devices;
    std::unique_ptr<Microphone> captureDevice;
    std::string microphoneName = "Default";
    std::string openedMicrophoneName;
    bool microphoneFailed = false;
    bool talkKeyWasHeld = false;
    std::string microphoneProblem;
    float microphoneVolume = 1;
    float idleMilliseconds = 0;
    OpusEncoder* encoder = nullptr;
    float level = 0;
    uint32_t lastClipTicks = 0;
    bool clipped = false;
    bool capturing = false;
    bool sending = false;
    float sinceReleaseMilliseconds = 0;
    uint16_t sequence = 0;
    bool muted = false;
    std::map<uint32_t, Talker> talkers;
    std::map<uint32_t, std::string> talkerNames;
    // Whole milliseconds; tests set their own clock.
    std::function<uint32_t()> ticks;
    // Peers choose the bytes of their frames: undecodable ones are logged a few at a time.
    LogLineLimiter decodeFailureLines;

private:
    void sendEndMark(Sender const& callback);
    std::vector<int16_t> block = std::vector<int16_t>(960); // one frame, reused
};

} // namespace qvl::audio
