#pragma once

#include <cstddef>
#include <vector>

#include "core/Crypto.h"

namespace qvl::test {

// While it lives, equalInConstantTime's byte comparison is one that reads every byte it is given
// and records each call, so a test sees whether a secret was compared there and over how many
// bytes. One at a time.
class ByteComparisonSpy {
public:
    struct Call {
        void const* first;
        size_t count;
        size_t bytesRead;
    };

    ByteComparisonSpy() {
        calls().clear();
        setByteComparisonForTests(compare);
    }
    ~ByteComparisonSpy() { setByteComparisonForTests(nullptr); }
    ByteComparisonSpy(ByteComparisonSpy const&) = delete;
    ByteComparisonSpy& operator=(ByteComparisonSpy const&) = delete;

    static std::vector<Call>& calls() {
        static std::vector<Call> recorded;
        return recorded;
    }

private:
    static int compare(void const* first, void const* second, size_t count) {
        auto const* a = static_cast<unsigned char const*>(first);
        auto const* b = static_cast<unsigned char const*>(second);
        unsigned char difference = 0;
        size_t read = 0;
        for (; read < count; read++)
            difference |= a[read] ^ b[read];
        calls().push_back({first, count, read});
        return difference;
    }
};

} // namespace qvl::test
