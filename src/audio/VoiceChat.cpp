/*
 * Records the microphone while the talk key is held, encodes it with Opus and hands the packets to
 * a callback; in the other direction it buffers, decodes and plays the packets of other talkers.
 * update drives both and has to be called regularly: it records first, then feeds the open voices.
 * receive only stores packets, by widened sequence number, and play later takes them in order and
 * covers gaps. Both directions share one block of samples as scratch space, so its content doesn't
 * outlast a step.
 */
#include "audio/VoiceChat.h"

#include <algorithm>
#include <cmath>

#include <opus.h>

#include "audio/AudioSystem.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "simulation/Dynamic.h"

namespace qvl::audio {

namespace {

// 20 ms at 48 kHz, the unit in which voice is captured, encoded and decoded.
constexpr int frameSamples = 960;
// Half a second of capture, 25 frames, so a slow update loses nothing until that much is waiting.
constexpr int captureBufferSamples = 24000;
constexpr int maxEncodedBytes = 400;
// 80 ms of voice. receive lets twice as many wait before it drops the oldest; play trims to this
// number.
constexpr size_t mostBufferedFrames = 4;
// At most 160 ms of decoded frames are handed to the audio system ahead of time.
constexpr int mostQueuedBuffers = 8;

bool isSystemDefault(std::string const& name) { return name.empty() || lowercase(name) == "default"; }

std::string quotedName(std::string const& name) { return "\"" + escapeForLog(name) + "\""; }

// Owns the open capture device and closes it when destroyed.
class AlMicrophone : public Microphone {
public:
    explicit AlMicrophone(ALCdevice* device) : device(device) {}
    ~AlMicrophone() override { alcCaptureCloseDevice(device); }
    void start() override { alcCaptureStart(device); }
    void stop() override { alcCaptureStop(device); }
    int available() override {
        ALCint count = 0;
        alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &count);
        return count;
    }
    void read(int16_t* samples, int count) override { alcCaptureSamples(device, samples, count); }
    bool connected() override {
        // Without the extension a lost device can't be noticed, so it counts as connected. `on`
        // starts at 1 so that a query that writes nothing gives the same answer.
        if (!alcIsExtensionPresent(device, "ALC_EXT_disconnect"))
            return true;
        ALCint on = 1;
        alcGetIntegerv(device, ALC_CONNECTED, 1, &on);
        return on != 0;
    }
    std::string deviceName() override {
        char const* name = alcGetString(device, ALC_CAPTURE_DEVICE_SPECIFIER);
        return name ? name : "";
    }

private:
    ALCdevice* device;
};

class AlCaptureDevices : public CaptureDevices {
public:
    std::vector<std::string> list() override {
        std::vector<std::string> names;
        char const* entry = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
        // A list of NUL-terminated names ending with an empty one.
        for (int guard = 0; entry && *entry && guard < 256; guard++) {
            names.emplace_back(entry);
            // Steps over the name and its NUL: "Mic" moves the pointer 4 bytes.
            entry += names.back().size() + 1;
        }
        return names;
    }
    std::unique_ptr<Microphone> open(std::string const& name, int bufferSamples) override {
        ALCdevice* device =
            alcCaptureOpenDevice(name.empty() ? nullptr : name.c_str(), 48000, AL_FORMAT_MONO16, bufferSamples);
        if (!device)
            return nullptr;
        return std::make_unique<AlMicrophone>(device);
    }
};

// Wraps milliseconds to 32 bits. Unsigned differences stay right across the wrap: 5 - 4294967290
// gives 11.
uint32_t nowTicks() { return static_cast<uint32_t>(std::fmod(getTicksMS(), 4294967296.0)); }

} // namespace

std::shared_ptr<CaptureDevices> openAlCaptureDevices() { return std::make_shared<AlCaptureDevices>(); }

VoiceChat::VoiceChat(std::shared_ptr<AudioSystem> audio, std::shared_ptr<CaptureDevices> devices)
    : audio(std::move(audio)), devices(std::move(devices)), ticks(nowTicks) {}

VoiceChat::~VoiceChat() {
    clear();
    if (encoder)
        opus_encoder_destroy(encoder);
}

// The first entry is "Default" even with no devices, so openMicrophone takes a size of 1 to mean
// that no microphone was found.
std::vector<std::string> VoiceChat::listMicrophones() const {
    std::vector<std::string> names{"Default"};
    if (devices)
        for (std::string& name : devices->list())
            names.push_back(std::move(name));
    return names;
}

void VoiceChat::setMicrophone(std::string const& name, float volume) {
    // Only a different name lifts an earlier failure here; setting the same one again, for
    // instance to change the volume, doesn't cause a new try.
    if (name != microphoneName)
        microphoneFailed = false;
    microphoneName = name;
    microphoneVolume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 4.0f) : 1.0f;
}

bool VoiceChat::takeMicrophoneProblem(std::string& out) {
    if (microphoneProblem.empty())
        return false;
    out = std::move(microphoneProblem);
    // A moved-from string has no specified content, and the next call relies on it being empty.
    microphoneProblem.clear();
    return true;
}

// Leaves the device open but not started; record starts it. A failure sets `microphoneFailed`, so
// that calls on later updates return at once instead of logging the same error again, until a new
// key press, another name or clear resets it.
bool VoiceChat::openMicrophone() {
    LogScope scope("VoiceChat::openMicrophone");
    if (captureDevice)
        return true;
    if (microphoneFailed)
        return false;
    if (!encoder) {
        int failure = 0;
        encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &failure);
        if (!encoder || failure != OPUS_OK) {
            error(std::string("Could not create an Opus encoder, voice chat can't send: ") + opus_strerror(failure));
            encoder = nullptr;
            microphoneFailed = true;
            microphoneProblem = "Voice chat can't send, see the error log";
            return false;
        }
        // 24000 bits per second is about 60 bytes for a 20 ms frame. In-band error correction adds
        // a coarse copy of the previous frame to a packet, which play uses for a lost one; Opus
        // spends bits on it only when the expected loss is above 0.
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
        opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(10));
    }
    std::vector<std::string> listed = listMicrophones();
    std::string toOpen = microphoneName;
    bool isListed = false;
    // Matches in any case but opens with the listed spelling. A name that isn't listed is still
    // tried as given.
    for (std::string const& entry : listed)
        if (lowercase(entry) == lowercase(microphoneName)) {
            toOpen = entry;
            isListed = true;
            break;
        }
    bool systemDefault = isSystemDefault(microphoneName);
    if (devices)
        captureDevice = devices->open(systemDefault ? std::string() : toOpen, captureBufferSamples);
    if (captureDevice) {
        openedMicrophoneName = microphoneName;
        std::string own = captureDevice->deviceName();
        info("Voice chat recording from " + (own.empty() ? std::string("unknown microphone") : escapeForLog(own)));
        return true;
    }
    std::string names;
    // Starts at 1 to leave out the "Default" entry.
    for (size_t i = 1; i < listed.size(); i++)
        names += (i > 1 ? ", " : "") + escapeForLog(listed[i]);
    error("Could not open microphone " + quotedName(microphoneName) +
          ", voice chat can't send. Microphones: " + (names.empty() ? "none" : names));
    microphoneFailed = true;
    if (listed.size() <= 1)
        microphoneProblem = "No microphone found, voice chat can't send";
    else if (systemDefault || isListed)
        microphoneProblem = "Couldn't open microphone " + quotedName(microphoneName);
    else
        microphoneProblem = "Microphone " + quotedName(microphoneName) + " isn't connected, pick another in Settings";
    return false;
}

// Sends no end mark: record does that where a talk ends, while clear drops the talk without one.
void VoiceChat::closeMicrophone() {
    if (captureDevice && capturing)
        captureDevice->stop();
    capturing = false;
    captureDevice.reset();
}

// Sends flag 1 with no data, at most once per talk. The mark doesn't use up a sequence number, as
// receive handles the flag before it looks at the number.
void VoiceChat::sendEndMark(Sender const& callback) {
    if (!sending)
        return;
    if (callback)
        callback(1, sequence, nullptr, 0);
    sending = false;
}

void VoiceChat::update(bool talkKeyHeld, Sender const& callback, float elapsed) {
    if (!std::isfinite(elapsed) || elapsed < 0)
        elapsed = 0;
    bool talking;
    // Muting acts as a released key, without the tail. Since `talkKeyWasHeld` is cleared, unmuting
    // with the key still down counts as a new press.
    if (talkKeyHeld && muted) {
        talkKeyWasHeld = false;
        sinceReleaseMilliseconds += elapsed;
        talking = false;
    } else if (talkKeyHeld) {
        sinceReleaseMilliseconds = 0;
        if (!talkKeyWasHeld)
            microphoneFailed = false; // every new press tries the microphone again
        talkKeyWasHeld = true;
        talking = true;
    } else {
        talkKeyWasHeld = false;
        sinceReleaseMilliseconds += elapsed;
        // Recording goes on for 200 ms after the release so that the last word isn't cut off, but
        // only if this talk has sent a frame.
        talking = sending && !muted && sinceReleaseMilliseconds < 200;
    }
    record(talking, callback, elapsed);
    uint32_t now = ticks();
    if (std::string held = decodeFailureLines.takeSummary(now); !held.empty())
        error("Voice that Opus couldn't decode: " + held);
    for (auto it = talkers.begin(); it != talkers.end();) {
        Talker& talker = it->second;
        play(talker);
        // play closes a quiet voice first, after more than a second; the entry itself goes after
        // more than ten seconds without a packet. The next packet then starts with a new decoder.
        if (talker.voice < 0 && talker.frames.empty() && now - talker.lastHeardTicks > 10000) {
            forget(talker);
            it = talkers.erase(it);
        } else {
            ++it;
        }
    }
}

// Moves between three states: no device, device open but idle, and capturing. The device is
// checked first, so that a lost or changed one is closed before the steps below use it.
void VoiceChat::record(bool talking, Sender const& callback, float elapsed) {
    if (captureDevice) {
        // A changed choice waits for the end of the current talk. If a new talk begins in this
        // call, the new microphone is opened just below.
        if (!capturing && microphoneName != openedMicrophoneName) {
            closeMicrophone();
        } else if (!captureDevice->connected()) {
            error("Microphone " + quotedName(openedMicrophoneName) + " was disconnected");
            microphoneProblem =
                "Microphone " + quotedName(openedMicrophoneName) + " was disconnected, pick another in Settings";
            closeMicrophone();
            // Keeps the block below from trying to open the device again while the key stays down.
            microphoneFailed = true;
            sendEndMark(callback);
        }
    }
    if (talking && !capturing) {
        if (openMicrophone()) {
            // What waited in the buffer was recorded before the key went down.
            for (int waiting = captureDevice->available(); waiting > 0; waiting -= frameSamples) {
                int take = std::min(waiting, frameSamples);
                captureDevice->read(block.data(), take);
            }
            // A new talk must not be predicted from the previous one; receive resets the decoder
            // likewise.
            opus_encoder_ctl(encoder, OPUS_RESET_STATE);
            captureDevice->start();
            capturing = true;
        }
    }
    if (capturing) {
        idleMilliseconds = 0;
        // The level meter falls to about 37% in 150 ms, and louder frames below raise it at once.
        level *= std::exp(-elapsed / 150.0f);
        if (talking) {
            // Takes whole frames only: with 2400 samples waiting, two are sent and 480 samples
            // stay for the next update.
            while (captureDevice->available() >= frameSamples) {
                captureDevice->read(block.data(), frameSamples);
                // Done before the clipping check, so that too much gain shows there as well: 10000
                // at volume 4 is held at 32767 and counts as full.
                if (microphoneVolume != 1.0f)
                    for (int16_t& sample : block)
                        sample = static_cast<int16_t>(
                            std::clamp(std::trunc(sample * microphoneVolume), -32768.0f, 32767.0f));
                double squares = 0;
                bool full = false;
                for (int16_t sample : block) {
                    squares += double(sample) * double(sample);
                    full = full || sample == 32767 || sample == -32768;
                }
                if (full) {
                    clipped = true;
                    lastClipTicks = ticks();
                }
                double mean = squares / frameSamples;
                // The mean square over 32768 squared is turned into decibels, and -50 to 0 dB is
                // mapped to 0 to 1, so -25 dB gives 0.5. The added 1e-10 keeps the logarithm of
                // silence finite: -100 dB, clamped to 0.
                float frameLevel = std::clamp(
                    static_cast<float>(10.0 * std::log10(mean / 1073741824.0 + 1e-10) / 50.0 + 1.0), 0.0f, 1.0f);
                level = std::max(level, frameLevel);
                unsigned char encoded[maxEncodedBytes];
                int bytes = opus_encode(encoder, block.data(), frameSamples, encoded, maxEncodedBytes);
                // A frame that fails takes no sequence number, so listeners see no gap for it.
                if (bytes < 0) {
                    error(std::string("Opus couldn't encode voice: ") + opus_strerror(bytes));
                    continue;
                }
                if (callback)
                    callback(0, sequence, encoded, static_cast<uint32_t>(bytes));
                sequence++;
                sending = true;
            }
            return;
        }
        // Whole frames recorded after the tail are thrown away. A rest of under 960 samples is
        // left to the loop that empties the buffer before the next start.
        for (int waiting = captureDevice->available(); waiting >= frameSamples; waiting -= frameSamples)
            captureDevice->read(block.data(), frameSamples);
        captureDevice->stop();
        capturing = false;
        sendEndMark(callback);
        return;
    }
    if (captureDevice) {
        // The device stays open for 30 seconds of idling, so that a quick next press needn't open
        // it again.
        idleMilliseconds += elapsed;
        if (idleMilliseconds >= 30000)
            closeMicrophone();
    }
}

// False means a packet that is too large or a talker too many; packets that are dropped as late,
// empty or unplayable still give true. Nothing is decoded here.
bool VoiceChat::receive(uint32_t talkerId, uint8_t flags, uint16_t number, SoundLocation const& location,
                        unsigned char const* bytes, uint32_t count) {
    LogScope scope("VoiceChat::receive");
    if (count > maxFrameBytes)
        return false;
    if (!audio || !audio->ready)
        return true; // nothing plays without sound
    auto found = talkers.find(talkerId);
    if (found == talkers.end()) {
        if (talkers.size() >= maxTalkers)
            return false;
        found = talkers.emplace(talkerId, Talker()).first;
    }
    Talker& talker = found->second;
    if (!talker.decoder) {
        int failure = 0;
        talker.decoder.reset(opus_decoder_create(48000, 1, &failure));
        if (!talker.decoder || failure != OPUS_OK) {
            error(std::string("Could not create an Opus decoder, can't play someone's voice: ") +
                  opus_strerror(failure));
            forget(talker);
            talkers.erase(found);
            return true;
        }
    }
    talker.location = location;
    talker.lastHeardTicks = ticks();
    if (flags & 1) {
        // Lets play start a short talk without waiting for more frames.
        talker.ended = true;
        return true;
    }
    if (count == 0 || !bytes)
        return true;
    // Extends the 16-bit number to 64 bits by taking the signed distance from the highest one so
    // far: after 65535, number 2 is 3 ahead and becomes 65538, while 65534 is 1 behind and stays
    // 65534.
    int64_t widened = number;
    if (talker.hasSequence)
        widened = talker.highestSequence +
                  static_cast<int16_t>(static_cast<uint16_t>(number - static_cast<uint16_t>(talker.highestSequence)));
    // The first frame of a talk is accepted whatever its number, and sets where playing begins and
    // when the buffering time starts.
    if (talker.waiting && talker.frames.empty()) {
        talker.nextSequence = widened;
        talker.bufferingStartTicks = ticks();
        opus_decoder_ctl(talker.decoder.get(), OPUS_RESET_STATE);
    } else if (widened < talker.nextSequence) {
        return true; // came too late
    }
    talker.ended = false;
    talker.hasSequence = true;
    talker.highestSequence = std::max(talker.highestSequence, widened);
    // A repeated number replaces the stored frame instead of adding a second one.
    talker.frames[widened].assign(bytes, bytes + count);
    // A talker never keeps more than a few frames waiting, whatever the numbers say.
    while (talker.frames.size() > 2 * mostBufferedFrames)
        talker.frames.erase(talker.frames.begin());
    return true;
}

// Runs once per update for a talker: gets a voice if there is something to play, waits until
// enough is buffered, then tops up the queue of the voice.
void VoiceChat::play(Talker& talker) {
    if (!audio || !audio->ready || !talker.decoder)
        return;
    // Drops the oldest frames, which limits the delay after a stall; the loop below conceals or
    // skips the numbers lost this way.
    auto trim = [&talker] {
        while (talker.frames.size() > mostBufferedFrames)
            talker.frames.erase(talker.frames.begin());
    };
    if (talker.voice < 0) {
        if (talker.frames.empty())
            return;
        talker.voice = audio->openVoice(talker.location);
        if (talker.voice < 0) {
            trim();
            return;
        }
    }
    audio->moveVoice(talker.voice, talker.location);
    int queued = audio->queuedVoiceBuffers(talker.voice);
    uint32_t now = ticks();
    if (talker.waiting) {
        if (talker.frames.empty()) {
            // A voice is given back once it has played out and nothing came for a second, so short
            // pauses keep it.
            if (queued == 0 && now - talker.lastHeardTicks > 1000) {
                audio->closeVoice(talker.voice);
                talker.voice = -1;
            }
            return;
        }
        // Collects four frames, or 80 ms since the first one, to even out uneven arrival. A talk
        // that has already ended has nothing more to wait for.
        if (talker.frames.size() <= 3 && !talker.ended && now - talker.bufferingStartTicks < 80)
            return;
        talker.waiting = false;
        // Dropped frames may have moved the lowest number past the first one received.
        talker.nextSequence = talker.frames.begin()->first;
    }
    trim();
    while (queued < mostQueuedBuffers) {
        if (talker.frames.empty())
            break;
        int64_t lowest = talker.frames.begin()->first;
        // Up to five missing frames are filled in; a longer gap is skipped. With 10 next, a lowest
        // of 15 fills 10 to 14, but 16 jumps straight to 16.
        if (lowest > talker.nextSequence + 5)
            talker.nextSequence = lowest;
        int decoded;
        auto frame = talker.frames.find(talker.nextSequence);
        if (frame != talker.frames.end()) {
            decoded = opus_decode(talker.decoder.get(), frame->second.data(),
                                  static_cast<opus_int32>(frame->second.size()), block.data(), frameSamples, 0);
            talker.frames.erase(frame);
        } else if (queued >= 2) {
            // At least two buffers are still queued, so the missing frame may yet arrive by a
            // later update.
            break; // wait for it
        } else if (auto following = talker.frames.find(talker.nextSequence + 1); following != talker.frames.end()) {
            // The last argument 1 asks for the copy of the lost frame inside the following packet.
            // That packet stays in the map, to be decoded normally on its own turn.
            decoded = opus_decode(talker.decoder.get(), following->second.data(),
                                  static_cast<opus_int32>(following->second.size()), block.data(), frameSamples, 1);
        } else {
            // Null data makes Opus invent a continuation of the sound for the lost frame.
            decoded = opus_decode(talker.decoder.get(), nullptr, 0, block.data(), frameSamples, 0);
        }
        // Advances before the failure check, so a frame that can't be decoded is passed over and
        // not tried forever.
        talker.nextSequence++;
        if (decoded < 0) {
            if (decodeFailureLines.allow(now))
                error(std::string("Opus couldn't decode voice: ") + opus_strerror(decoded));
            continue;
        }
        audio->queueVoice(talker.voice, block.data(), decoded, 48000);
        queued++;
    }
    // Everything has been played, so the next frame starts buffering again with a reset decoder.
    if (talker.frames.empty() && audio->queuedVoiceBuffers(talker.voice) == 0)
        talker.waiting = true;
}

// An open voice alone isn't enough: it stays open for a while after the last sound.
bool VoiceChat::isAudible(Talker const& talker) const {
    return talker.voice >= 0 && (!talker.frames.empty() || (audio && audio->queuedVoiceBuffers(talker.voice) > 0));
}

void VoiceChat::DecoderDeleter::operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }

// Frees the voice and decoder but leaves the map entry to the caller, which may be iterating over
// the map.
void VoiceChat::forget(Talker& talker) {
    if (talker.voice >= 0 && audio)
        audio->closeVoice(talker.voice);
    talker.voice = -1;
    talker.decoder.reset();
}

std::vector<std::string> VoiceChat::getSpeaking() const {
    std::vector<std::string> names;
    for (auto const& [id, talker] : talkers) {
        if (!isAudible(talker))
            continue;
        // Names are kept apart from talkers, so one may be set before the first packet and
        // outlasts a talker removed for silence.
        auto name = talkerNames.find(id);
        names.push_back(name != talkerNames.end() ? name->second : "Someone");
    }
    return names;
}

std::set<uint32_t> VoiceChat::getSpeakingDynamics() const {
    std::set<uint32_t> ids;
    for (auto const& [id, talker] : talkers)
        if (isAudible(talker))
            if (auto dynamic = talker.location.dynamic.lock())
                ids.insert(dynamic->getID());
    return ids;
}

// Renaming a known talker works even when the table is full; only a new one can be refused.
bool VoiceChat::setTalkerName(uint32_t talkerId, std::string const& name) {
    auto known = talkerNames.find(talkerId);
    if (known != talkerNames.end()) {
        known->second = name;
        return true;
    }
    if (talkerNames.size() >= maxTalkers)
        return false;
    talkerNames.emplace(talkerId, name);
    return true;
}

// Also ends muting, but keeps the chosen microphone, its volume and the encoder for later use.
void VoiceChat::clear() {
    closeMicrophone();
    microphoneFailed = false;
    sending = false;
    muted = false;
    sinceReleaseMilliseconds = 0;
    for (auto& [id, talker] : talkers)
        forget(talker);
    talkers.clear();
    talkerNames.clear();
}

} // namespace qvl::audio
