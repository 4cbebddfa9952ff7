#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/InterfaceDriver.h"
#include "ui/RichText.h"

namespace qvl::test {

// Clicks the middle of run `index` of a rich text the last frame drew, placed from the text's
// first run as the driver read it back (the run beginning `firstWord`, drawn one pixel below the
// text's origin). A frame runs first, since a line above the text (a status) can move it.
inline void clickRichTextRun(InterfaceDriver& driver, ui::RichText const& text, size_t index,
                             std::string const& firstWord) {
    driver.frame();
    InterfaceDriver::Text const* first = nullptr;
    for (InterfaceDriver::Text const& drawn : driver.texts)
        if (drawn.text.rfind(firstWord, 0) == 0)
            first = &drawn;
    ASSERT_NE(first, nullptr) << firstWord;
    ASSERT_LT(index, text.runs.size());
    ui::RichText::Run const& run = text.runs[index];
    driver.clickAt(ImVec2(first->position.x + run.x + run.width / 2, first->position.y - 1 + run.y + 8));
}

} // namespace qvl::test
