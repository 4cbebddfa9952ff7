/*
 * Turns .wav, .ogg and .mp3 files into interleaved 16-bit samples. decodeSoundQuietly picks a
 * reader by the file's extension, and the reader fills the result directly, checking the sample
 * limit before it grows the buffer and polling the stop flag between blocks. The reader's outcome
 * then becomes a problem text or the noRoom flag, and partial samples are dropped. decodeSoundFile
 * wraps this for callers who want the problem logged.
 */
#include "audio/SoundFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <mpg123.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::audio {

namespace {

// ok means only that the reader found no fault: it is also returned, with no samples, for more
// than two channels and for a sound without audio. decodeSoundQuietly checks both afterwards.
enum class Decoded { ok, unreadable, tooLong, stopped };

// A null flag means the decoding can't be stopped. Relaxed order is enough because the flag
// announces no other data.
bool stopped(StopFlag stop) { return stop && stop->load(std::memory_order_relaxed); }

// Builds the value from the last byte down, so it doesn't depend on the machine's byte order: 0x44
// 0xAC gives 0xAC44, which is 44100. A count above 4 would push the high bytes out.
uint32_t readLE(unsigned char const* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = (value << 8) | bytes[i];
    return value;
}

// WAVE_FORMAT_* tags we convert; extensible files carry one of these in their sub-format.
constexpr uint16_t wavePcm = 1;
constexpr uint16_t waveFloat = 3;
constexpr uint16_t waveExtensible = 0xFFFE;

// Relies on readWav having checked the format and width: any float that isn't 32 bits is read as
// 64, and any unlisted integer width as 32.
int16_t convertWavSample(unsigned char const* bytes, uint16_t format, int bits) {
    if (format == waveFloat) {
        double value;
        if (bits == 32) {
            float single;
            uint32_t raw = readLE(bytes, 4);
            std::memcpy(&single, &raw, 4);
            value = single;
        } else {
            uint64_t raw = uint64_t(readLE(bytes, 4)) | (uint64_t(readLE(bytes + 4, 4)) << 32);
            std::memcpy(&value, &raw, 8);
        }
        // Infinities go to the ends of the range and NaN, which fails both comparisons, becomes
        // silence.
        if (!std::isfinite(value))
            return value > 0 ? 32767 : (value < 0 ? -32768 : 0);
        // Clamped before the cast, because converting an out-of-range double to an integer is
        // undefined. 0.5 becomes 16383, and 2.0 becomes 32767.
        return static_cast<int16_t>(std::clamp(value * 32767.0, -32768.0, 32767.0));
    }
    switch (bits) {
    case 8:
        // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and
        // 255 becomes 32512.
        return static_cast<int16_t>((int(bytes[0]) - 128) * 256);
    case 16:
        return static_cast<int16_t>(readLE(bytes, 2));
    case 24:
        // Little-endian data has its low byte first, so skipping it keeps the top 16 bits. The
        // rest is cut off, not rounded.
        return static_cast<int16_t>(readLE(bytes + 1, 2));
    default: // 32
        return static_cast<int16_t>(readLE(bytes + 2, 2));
    }
}

// Our own RIFF/WAVE reader: walks the chunks with seeks (never holding more than a block of the
// file), checks the announced length before allocating, converts block by block.
Decoded readWav(std::string const& path, std::vector<int16_t>& samples, int& channels, int& sampleRate, size_t limit,
                StopFlag stop) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Decoded::unreadable;
    file.seekg(0, std::ios::end);
    uint64_t fileSize = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
    unsigned char header[12];
    if (!file.read(reinterpret_cast<char*>(header), 12) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return Decoded::unreadable;
    uint64_t position = 12;
    bool haveFormat = false;
    uint16_t format = 0;
    int bits = 0;
    uint32_t blockAlign = 0;
    while (position + 8 <= fileSize) {
        unsigned char chunk[8];
        // Seeks to an absolute position for each chunk, so it doesn't matter how much of the
        // previous one was read.
        file.seekg(static_cast<std::streamoff>(position));
        if (!file.read(reinterpret_cast<char*>(chunk), 8))
            return Decoded::unreadable;
        uint64_t size = readLE(chunk + 4, 4);
        position += 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 16 bytes hold the fields read below, and 256 is the size of the buffer they are read
            // into.
            if (size < 16 || size > 256 || position + size > fileSize)
                return Decoded::unreadable;
            unsigned char fmt[256];
            if (!file.read(reinterpret_cast<char*>(fmt), static_cast<std::streamsize>(size)))
                return Decoded::unreadable;
            format = static_cast<uint16_t>(readLE(fmt, 2));
            channels = static_cast<int>(readLE(fmt + 2, 2));
            sampleRate = static_cast<int>(readLE(fmt + 4, 4));
            blockAlign = readLE(fmt + 12, 2);
            bits = static_cast<int>(readLE(fmt + 14, 2));
            if (format == waveExtensible) {
                // The sub-format lies at offset 24 and is 16 bytes long, so a whole one needs 40
                // bytes.
                if (size < 40)
                    return Decoded::unreadable;
                format = static_cast<uint16_t>(readLE(fmt + 24, 2)); // the sub-format GUID's first field
            }
            bool integer = format == wavePcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            bool floating = format == waveFloat && (bits == 32 || bits == 64);
            // The block size must equal one sample for each channel, such as 4 for 16-bit stereo.
            // This also rules out zero, by which the data chunk's size is divided, and lets the
            // conversion loop end exactly on a sample.
            if (!(integer || floating) || channels < 1 || sampleRate < 1 ||
                blockAlign != static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits / 8))
                return Decoded::unreadable;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The samples can't be interpreted without the format, so it has to come first.
            if (!haveFormat)
                return Decoded::unreadable;
            // Rounds down, dropping an incomplete last frame: 10 bytes of 4-byte frames make 2
            // frames.
            uint64_t frames = size / blockAlign;
            if (channels > 2)
                return Decoded::ok; // refused by the caller with its own message, nothing read
            if (frames * static_cast<uint64_t>(channels) > limit)
                return Decoded::tooLong;
            // Compared with the real file size before the resize, so a header that announces too
            // much can't cause a large allocation.
            if (position + frames * blockAlign > fileSize)
                return Decoded::unreadable; // cut inside its data
            samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));
            int bytesPerSample = bits / 8;
            // Holds 4096 frames, 16 KB for 16-bit stereo. The stop flag is polled once for each
            // such block.
            std::vector<unsigned char> block(size_t(blockAlign) * 4096);
            size_t written = 0;
            uint64_t left = frames;
            while (left > 0) {
                if (stopped(stop))
                    return Decoded::stopped;
                uint64_t take = std::min<uint64_t>(left, 4096);
                if (!file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(take * blockAlign)))
                    return Decoded::unreadable;
                for (size_t at = 0; at < take * blockAlign; at += static_cast<size_t>(bytesPerSample))
                    samples[written++] = convertWavSample(block.data() + at, format, bits);
                left -= take;
            }
            return Decoded::ok;
        }
        position += size + (size & 1); // chunks are padded to an even length
    }
    return Decoded::unreadable; // no data chunk
}

// Decodes through stb_vorbis in small blocks. The length is tested twice, once as announced and
// again as the samples arrive.
Decoded readOgg(std::string const& path, std::vector<int16_t>& samples, int& channels, int& sampleRate, size_t limit,
                StopFlag stop) {
    int failure = 0;
    std::unique_ptr<stb_vorbis, void (*)(stb_vorbis*)> vorbis(stb_vorbis_open_filename(path.c_str(), &failure, nullptr),
                                                              stb_vorbis_close);
    if (!vorbis)
        return Decoded::unreadable;
    stb_vorbis_info info = stb_vorbis_get_info(vorbis.get());
    channels = info.channels;
    sampleRate = static_cast<int>(info.sample_rate);
    if (channels < 1 || sampleRate < 1)
        return Decoded::unreadable;
    if (channels > 2)
        return Decoded::ok;
    uint64_t frames = stb_vorbis_stream_length_in_samples(vorbis.get());
    if (frames * static_cast<uint64_t>(channels) > limit)
        return Decoded::tooLong;
    // The announced length only sizes the first allocation: the decoder's own count decides, and
    // the limit holds however much more the stream turns out to hold.
    samples.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    // The size counts single samples over all channels, but the decoder returns a count per
    // channel. A stereo call thus yields at most 2048, which is multiplied by the channels again
    // below.
    short block[4096];
    while (true) {
        if (stopped(stop))
            return Decoded::stopped;
        int got = stb_vorbis_get_samples_short_interleaved(vorbis.get(), channels, block, 4096);
        if (got <= 0)
            break;
        size_t count = static_cast<size_t>(got) * static_cast<size_t>(channels);
        if (samples.size() + count > limit)
            return Decoded::tooLong;
        samples.insert(samples.end(), block, block + count);
    }
    return Decoded::ok;
}

// Threads arriving together wait until one of them has finished the initialisation, and later
// calls do nothing.
void startMpg123() {
    static std::once_flag started;
    std::call_once(started, [] { mpg123_init(); });
}

Decoded readMp3(std::string const& path, std::vector<int16_t>& samples, int& channels, int& sampleRate, size_t limit,
                StopFlag stop) {
    startMpg123();
    int failure = 0;
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> handle(mpg123_new(nullptr, &failure), mpg123_delete);
    if (!handle)
        return Decoded::unreadable;
    // Gapless decoding trims the padding an encoder adds at both ends, which would be heard as a
    // gap in a loop. Quiet keeps the library from printing its own messages.
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    // Not an MP3 at all (an Ogg renamed) must fail rather than yield noise found by resyncing.
    mpg123_param(handle.get(), MPG123_RESYNC_LIMIT, 2048, 0);
    // Clears the accepted formats, then allows only 16-bit mono and stereo at the listed rates.
    // The bytes read below can therefore be copied straight into samples.
    mpg123_format_none(handle.get());
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(handle.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(handle.get(), path.c_str()) != MPG123_OK)
        return Decoded::unreadable;
    // Declared after handle and so destroyed before it: whichever return is taken, the file is
    // closed first and the handle deleted next.
    struct Closer {
        mpg123_handle* handle;
        ~Closer() { mpg123_close(handle); }
    } closer{handle.get()};
    long rate = 0;
    int count = 0, encoding = 0;
    if (mpg123_getformat(handle.get(), &rate, &count, &encoding) != MPG123_OK || encoding != MPG123_ENC_SIGNED_16)
        return Decoded::unreadable;
    channels = count;
    sampleRate = static_cast<int>(rate);
    // Walks the whole file, so the length below is counted rather than estimated from the bit
    // rate.
    if (mpg123_scan(handle.get()) != MPG123_OK)
        return Decoded::unreadable;
    off_t frames = mpg123_length(handle.get());
    // An unknown length isn't positive and skips this test; the check inside the loop still
    // enforces the limit.
    if (frames > 0 && static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) > limit)
        return Decoded::tooLong;
    if (frames > 0)
        samples.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    unsigned char block[16384];
    while (true) {
        if (stopped(stop))
            return Decoded::stopped;
        size_t done = 0;
        // The data is stored before the result is examined, because a call that reports the end or
        // an error may still have delivered samples.
        int result = mpg123_read(handle.get(), block, sizeof block, &done);
        size_t got = done / sizeof(int16_t);
        if (samples.size() + got > limit)
            return Decoded::tooLong;
        size_t start = samples.size();
        samples.resize(start + got);
        std::memcpy(samples.data() + start, block, got * sizeof(int16_t));
        if (result == MPG123_DONE)
            break;
        // A notice that the output format was set or changed, not a failure, so reading goes on.
        if (result == MPG123_NEW_FORMAT)
            continue;
        // A file damaged partway keeps what was decoded up to there; it counts as unreadable only
        // when nothing came out.
        if (result != MPG123_OK)
            return samples.empty() ? Decoded::unreadable : Decoded::ok;
    }
    return Decoded::ok;
}

} // namespace

// Reports failure in the returned object and logs nothing itself. `room` is the number of samples
// the caller can still take, counted over all channels, and can lower the usual maximum but not
// raise it.
DecodedSound decodeSoundQuietly(std::string const& path, size_t room, StopFlag stop) {
    DecodedSound out;
    size_t limit = std::min(room, maxSoundSamples);
    std::string shown = escapeForLog(path);
    size_t dot = path.rfind('.');
    // Only the text after the last dot counts, in any case: "Rain.OGG" is read as ogg. A name
    // without a dot gets an empty extension and is refused as unsupported.
    std::string extension = dot == std::string::npos ? std::string() : lowercase(path.substr(dot + 1));
    Decoded result;
    char const* kind;
    if (extension == "wav") {
        kind = "wav";
        result = readWav(path, out.samples, out.channels, out.sampleRate, limit, stop);
    } else if (extension == "ogg") {
        kind = "ogg";
        result = readOgg(path, out.samples, out.channels, out.sampleRate, limit, stop);
    } else if (extension == "mp3") {
        kind = "mp3";
        result = readMp3(path, out.samples, out.channels, out.sampleRate, limit, stop);
    } else {
        out.problem = shown + ": unsupported audio format, use .wav, .ogg, or .mp3";
        return out;
    }
    if (result != Decoded::ok) {
        // clear alone would keep the capacity, so a failed long sound would go on holding its
        // memory.
        out.samples.clear();
        out.samples.shrink_to_fit();
        if (result == Decoded::stopped)
            out.problem = "Stopped decoding " + shown;
        else if (result == Decoded::tooLong && limit < maxSoundSamples)
            out.noRoom = true; // the caller says why there was no room
        else if (result == Decoded::tooLong)
            out.problem = shown + " is too long to play";
        else
            out.problem = std::string("Could not read ") + kind + " file " + shown;
        return out;
    }
    // Catches the files whose readers returned ok early because of their channel count.
    if (out.channels != 1 && out.channels != 2) {
        out.samples.clear();
        out.samples.shrink_to_fit();
        out.problem =
            shown + " has " + std::to_string(out.channels) + " channels, only mono and stereo sounds are supported";
        return out;
    }
    if (out.samples.empty())
        out.problem = shown + " has no audio in it";
    // A decoder's reserve may have overshot what the file held; the buffer keeps what it needs.
    out.samples.shrink_to_fit();
    return out;
}

// Can drop noRoom because it passes the full maximum, and the flag is set only under a smaller
// limit.
bool decodeSoundFile(std::string const& path, std::vector<int16_t>& samples, int& channels, int& sampleRate) {
    bool noRoom = false;
    return decodeSoundFile(path, samples, channels, sampleRate, maxSoundSamples, noRoom);
}

// Replaces whatever `samples` held: on failure it comes back empty, though channels and sampleRate
// are still written. A sound that found no room has no problem text, so nothing is logged and the
// caller has to look at noRoom.
bool decodeSoundFile(std::string const& path, std::vector<int16_t>& samples, int& channels, int& sampleRate,
                     size_t room, bool& noRoom) {
    LogScope scope("decodeSoundFile");
    DecodedSound decoded = decodeSoundQuietly(path, room);
    noRoom = decoded.noRoom;
    // Asked before the samples are moved out of `decoded` below.
    bool ok = decoded.ok();
    if (!decoded.problem.empty())
        error(decoded.problem);
    samples = ok ? std::move(decoded.samples) : std::vector<int16_t>();
    channels = decoded.channels;
    sampleRate = decoded.sampleRate;
    return ok;
}

} // namespace qvl::audio
