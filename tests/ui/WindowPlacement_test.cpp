// Where a window goes as it comes into view: at its wanted place when that covers nothing it
// keeps clear of, else at the nearest place on the screen that does not.
#include <gtest/gtest.h>

#include "ui/WindowPlacement.h"

namespace qvl::ui {
namespace {

struct PlaceCase {
    char const* what;
    ImVec2 wanted, size;
    std::vector<ScreenRect> keepClear;
    ImVec2 expected;
};

// A 1024 x 720 screen with the chat window's 420 x 260 in its top right corner.
ScreenRect const screen{ImVec2(0, 0), ImVec2(1024, 720)};
ScreenRect const chat{ImVec2(604, 0), ImVec2(1024, 260)};

TEST(WindowPlacement, ClearPlaces) {
    std::vector<PlaceCase> const cases = {
        {"clear where it is wanted", ImVec2(100, 300), ImVec2(400, 300), {chat}, ImVec2(100, 300)},
        {"kept on the screen", ImVec2(900, 600), ImVec2(200, 200), {}, ImVec2(824, 520)},
        {"too wide for the left: under the chat", ImVec2(172, 170), ImVec2(680, 380), {chat}, ImVec2(172, 268)},
        {"too tall for under it: left of the chat", ImVec2(266, 125), ImVec2(492, 470), {chat}, ImVec2(104, 125)},
        {"clear of the chat and of the lines at the top left",
         ImVec2(232, 80),
         ImVec2(560, 560),
         {chat, ScreenRect{ImVec2(5, 8), ImVec2(600, 90)}},
         ImVec2(36, 98)},
        {"no clear place: where it is wanted", ImVec2(100, 100), ImVec2(900, 600), {chat}, ImVec2(100, 100)},
        {"larger than the screen: at its top left", ImVec2(50, 50), ImVec2(1100, 800), {}, ImVec2(0, 0)},
    };
    for (PlaceCase const& place : cases) {
        ImVec2 const at = clearPlace(place.wanted, place.size, place.keepClear, screen, 8);
        EXPECT_FLOAT_EQ(at.x, place.expected.x) << place.what;
        EXPECT_FLOAT_EQ(at.y, place.expected.y) << place.what;
    }
}

} // namespace
} // namespace qvl::ui
