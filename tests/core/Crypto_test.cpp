/*
 * Checks the hashing, keyed hashing, random hex and constant-time comparison functions through
 * tables of inputs and expected answers. Hashes are compared as hex text, so the expected values
 * must match digit for digit and in lower case. The comparison test looks beyond the answer: a spy
 * records each byte comparison in a list shared by the whole test, and the test reads from it how
 * many bytes were looked at and where.
 */
#include "core/Crypto.h"

#include <gtest/gtest.h>

#include "support/ByteComparisonSpy.h"

namespace qvl {
namespace {

// Each pair of digits becomes one byte, so "0b0c" gives the two bytes 0x0b and 0x0c. Testing i + 1
// < size() drops a lone last digit and lets an empty string give an empty result.
std::string fromHex(std::string const& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(Crypto, Sha256MatchesFips180Vectors) {
    // The 56-byte message needs a second 64-byte block once its padding is added (56 + 1 + 8 =
    // 65). The one with a zero byte is given its length, 3, because a plain literal would end at
    // the zero.
    struct Case {
        std::string message, digest;
    } const cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message.size();
}

// RFC 4231, test cases 1-4, 6 and 7 (case 5 checks a truncated output, which we never make).
TEST(Crypto, HmacSha256MatchesRfc4231) {
    struct Case {
        std::string key, data, mac;
    } const cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(hmacSha256Hex(c.key, c.data), c.mac) << c.data;
    // Key and data are not interchangeable, so swapping the two arguments must change the result.
    EXPECT_NE(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
              hmacSha256Hex("what do ya want for nothing?", "Jefe"));
    EXPECT_EQ(hmacSha256Hex("", "").size(), 64u);
}

TEST(Crypto, RandomHexLengthsAndLimits) {
    for (int count : {0, -1, 257, INT32_MIN})
        EXPECT_EQ(randomHex(count), "") << count;
    // 256 is the largest count accepted; each byte takes two digits, hence 512.
    EXPECT_EQ(randomHex(256).size(), 512u);
    std::string nonce = randomHex(16);
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two draws of 16 bytes agree by chance once in 2^128, so equality here means the source
    // repeats itself.
    EXPECT_NE(randomHex(16), nonce);
}

TEST(Crypto, EqualInConstantTimeAnswersLikeEqualityAfterReadingEveryByte) {
    struct Case {
        std::string given, secret;
        bool equal;
    } cases[] = {
        {"hunter2", "hunter2", true},
        {"", "", true},
        {"hunter3", "hunter2", false}, // last byte differs
        {"Hunter2", "hunter2", false}, // first byte differs
        {"hunter", "hunter2", false},  // a prefix of the secret
        {"hunter22", "hunter2", false},
        {"", "hunter2", false},
        {"x", "", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false}, // bytes after a zero count
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    // Every byte of `given` goes through the byte comparison once, wherever the first difference
    // lies and whatever the secret's length, so the answer's time tells a guesser nothing.
    test::ByteComparisonSpy spy;
    for (Case const& c : cases) {
        // The list outlives a case; without clearing it, the second case would find two calls and
        // fail the count below.
        test::ByteComparisonSpy::calls().clear();
        EXPECT_EQ(equalInConstantTime(c.given, c.secret), c.equal) << c.given.size() << " vs " << c.secret.size();
        auto const& calls = test::ByteComparisonSpy::calls();
        ASSERT_EQ(calls.size(), 1u) << c.given << " vs " << c.secret;
        // The pointer must be the caller's own buffer, and the byte count follows the given text:
        // 8 for "hunter22" against the 7-byte secret.
        EXPECT_EQ(calls[0].first, static_cast<void const*>(c.given.data())) << c.given;
        EXPECT_EQ(calls[0].bytesRead, c.given.size()) << c.given << " vs " << c.secret;
    }
}

} // namespace
} // namespace qvl
