#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace qvl {

// A cursor over bytes from outside that cannot read past the end. A read that does not fit
// sets a sticky failure flag, returns zero (or an empty value) and leaves the cursor where it
// was, so a reader can run its whole record and check ok() once. Numbers are little-endian.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(void const* data, size_t size) : bytes(static_cast<unsigned char const*>(data)), length(size) {}
    explicit ByteReader(std::span<unsigned char const> span) : ByteReader(span.data(), span.size()) {}
    explicit ByteReader(std::string_view text) : ByteReader(text.data(), text.size()) {}

    bool ok() const { return !failed; }
    // Marks the reading as failed (a value out of its range, say) so the caller's check sees it.
    void fail() { failed = true; }
    size_t position() const { return cursor; }
    size_t size() const { return length; }
    size_t remaining() const { return length - cursor; }
    bool atEnd() const { return cursor == length; }
    // True when `count` more bytes are there; a false answer does not mark the reading failed.
    bool has(size_t count) const { return count <= remaining(); }
    // True when `count` items of `itemSize` bytes fit in what remains (no overflow).
    bool canHold(uint64_t count, size_t itemSize) const { return itemSize == 0 || count <= remaining() / itemSize; }

    uint8_t readU8() { return readLittle<uint8_t>(); }
    int8_t readI8() { return static_cast<int8_t>(readLittle<uint8_t>()); }
    uint16_t readU16() { return readLittle<uint16_t>(); }
    int16_t readI16() { return static_cast<int16_t>(readLittle<uint16_t>()); }
    uint32_t readU32() { return readLittle<uint32_t>(); }
    int32_t readI32() { return static_cast<int32_t>(readLittle<uint32_t>()); }
    uint64_t readU64() { return readLittle<uint64_t>(); }
    float readF32() {
        uint32_t bits = readU32();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    double readF64() {
        uint64_t bits = readU64();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    bool readBool() { return readU8() != 0; }

    // Copies `count` bytes; false (and failed) when they are not there.
    bool readBytes(void* out, size_t count) {
        if (!take(count))
            return false;
        std::memcpy(out, bytes + cursor - count, count);
        return true;
    }
    // A view of the next `count` bytes, empty (and failed) when they are not there.
    std::span<unsigned char const> readSpan(size_t count) {
        if (!take(count))
            return {};
        return {bytes + cursor - count, count};
    }
    // A string of `count` bytes.
    std::string readString(size_t count) {
        auto view = readSpan(count);
        return std::string(reinterpret_cast<char const*>(view.data()), view.size());
    }
    // The wire string: a length byte, then the bytes (at most 255).
    std::string readShortString() {
        uint8_t count = readU8();
        return failed ? std::string() : readString(count);
    }
    bool skip(size_t count) { return take(count); }
    // Moves to an absolute position; failed when it lies past the end.
    bool seek(size_t target) {
        if (target > length) {
            failed = true;
            return false;
        }
        cursor = target;
        return true;
    }

private:
    bool take(size_t count) {
        if (failed || count > remaining()) {
            failed = true;
            return false;
        }
        cursor += count;
        return true;
    }

    template <typename T>
    T readLittle() {
        if (!take(sizeof(T)))
            return T{};
        T value = 0;
        for (size_t i = 0; i < sizeof(T); i++)
            value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes[cursor - sizeof(T) + i]) << (8 * i)));
        return value;
    }

    unsigned char const* bytes = nullptr;
    size_t length = 0;
    size_t cursor = 0;
    bool failed = false;
};

// The writing side: appends little-endian numbers and wire strings to a byte string.
class ByteWriter {
public:
    void writeU8(uint8_t value) { out.push_back(static_cast<char>(value)); }
    void writeI8(int8_t value) { writeU8(static_cast<uint8_t>(value)); }
    void writeU16(uint16_t value) { writeLittle(value); }
    void writeI16(int16_t value) { writeLittle(static_cast<uint16_t>(value)); }
    void writeU32(uint32_t value) { writeLittle(value); }
    void writeI32(int32_t value) { writeLittle(static_cast<uint32_t>(value)); }
    void writeU64(uint64_t value) { writeLittle(value); }
    void writeF32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        writeU32(bits);
    }
    void writeF64(double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        writeU64(bits);
    }
    void writeBool(bool value) { writeU8(value ? 1 : 0); }
    void writeBytes(void const* data, size_t count) { out.append(static_cast<char const*>(data), count); }
    // The wire string: a length byte, then at most 255 bytes (longer text is cut).
    void writeShortString(std::string_view text) {
        size_t count = text.size() > 255 ? 255 : text.size();
        writeU8(static_cast<uint8_t>(count));
        out.append(text.data(), count);
    }

    std::string const& data() const { return out; }
    std::string take() { return std::move(out); }
    size_t size() const { return out.size(); }

private:
    template <typename T>
    void writeLittle(T value) {
        for (size_t i = 0; i < sizeof(T); i++)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }

    std::string out;
};

} // namespace qvl
