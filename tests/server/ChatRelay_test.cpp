#include "server/ChatRelay.h"

#include <gtest/gtest.h>

namespace qvl::server {
namespace {

TEST(ChatRelay, OnlyTheCommandWordIsLowerCased) {
    struct Case {
        char const* typed;
        char const* normalised;
    } cases[] = {
        {"/Kick Bob", "/kick Bob"},
        {"/TP Ann Bob", "/tp Ann Bob"},
        {"/TP", "/tp"},
        {"x /TP", "x /TP"},
        {"/", "/"},
        {"/ Shout", "/ Shout"},
        {"/Ab\xc3\x89Z_9 X", "/ab\xc3\x89z_9 X"}, // bytes outside A to Z stay
        {"/ABC\tDEF ghi", "/abc\tdef ghi"},       // only a blank ends the word
        {"Hello", "Hello"},
        {"", ""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(normaliseChatCommand(c.typed), c.normalised) << c.typed;
}

} // namespace
} // namespace qvl::server
