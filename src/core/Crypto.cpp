/*
 * Computes SHA-256 digests, HMACs and random bytes through OpenSSL and compares byte strings for
 * equal length and content. The digest and random functions fill a stack buffer and pass it to
 * toHex, and give up with an empty string as soon as a library call fails. The one piece of shared
 * state is the replaceable comparison function, atomic so that it can be swapped while other
 * threads compare.
 */
#include "core/Crypto.h"

#include <atomic>
#include <climits>
#include <fstream>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace qvl {

namespace {

std::string toHex(unsigned char const* bytes, uint32_t count) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size_t(count) * 2);
    for (uint32_t i = 0; i < count; i++) {
        // High half first: the byte 0xa7 becomes "a7".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

} // namespace

std::string sha256Hex(std::string const& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return toHex(digest, length);
}

std::string hashFile(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::string buffer(65536, '\0');
    // The last read usually comes up short and ends the loop, but gcount still counts its bytes,
    // so they're hashed before the stream is tested again.
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize got = file.gcount();
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1)
            return {};
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error throws the digest
    // away.
    if (file.bad())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return toHex(digest, length);
}

std::string hmacSha256Hex(std::string const& key, std::string const& message) {
    if (key.size() > size_t(INT_MAX))
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<unsigned char const*>(message.data()), message.size(), digest, &length))
        return {};
    return toHex(digest, length);
}

std::string randomHex(int32_t count) {
    // 256 is the size of the buffer below.
    if (count <= 0 || count > 256)
        return {};
    unsigned char bytes[256];
    if (RAND_bytes(bytes, count) != 1)
        return {};
    return toHex(bytes, static_cast<uint32_t>(count));
}

namespace {

std::atomic<ByteComparison> byteComparison{CRYPTO_memcmp};

} // namespace

void setByteComparisonForTests(ByteComparison comparison) { byteComparison = comparison ? comparison : CRYPTO_memcmp; }

bool equalInConstantTime(std::string_view given, std::string_view secret) {
    // With the lengths apart, compare `given` with itself: the same work, and the answer is no.
    bool sameLength = given.size() == secret.size();
    std::string_view against = sameLength ? secret : given;
    bool sameBytes = byteComparison.load()(given.data(), against.data(), given.size()) == 0;
    // & instead of && evaluates both sides without a short-circuit branch on the lengths.
    return sameLength & sameBytes;
}

} // namespace qvl
