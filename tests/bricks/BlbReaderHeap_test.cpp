// The heap a ".blb" load takes beyond the text it reads, counted by the test programs' replaced
// operator new (support/HeapWatch).
#include <gtest/gtest.h>
#include <string>

#include "bricks/BlbShape.h"
#include "bricks/CatalogueLog.h"
#include "support/HeapWatch.h"

namespace qvl::bricks {
namespace {

// Millions of blank lines cost the reader nothing beyond the text it is handed, whatever ends them.
TEST(BlbReader, BlankLinesTakeNoHeap) {
    for (std::string const lineEnd : {"\n", "\r\n", " \t\n"}) {
        std::string text = "1 1 1\nBRICK\n";
        while (text.size() < (4u << 20))
            text += lineEnd;
        text += "---- top quads:\n0\n";

        SpecialBrickType type;
        test::CatalogueLog log;
        long long peak = 0;
        {
            qvl::test::HeapWatch watch;
            EXPECT_FALSE(loadSpecialBlbText(type, text, "blank.blb"));
            peak = watch.peak();
        }
        EXPECT_FALSE(log.errors.empty());
        EXPECT_LT(peak, static_cast<long long>(text.size() / 64)) << "line end of " << lineEnd.size() << " bytes";
    }
}

} // namespace
} // namespace qvl::bricks
