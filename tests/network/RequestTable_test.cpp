#include <gtest/gtest.h>

#include <enet/enet.h>

#include "core/ProtocolIds.h"
#include "network/RequestTable.h"
#include "support/LogCapture.h"

namespace qvl::network {
namespace {

TEST(RequestTable, RowsAndTheHandlersStillToCome) {
    auto rows = requestTable();
    ASSERT_EQ(rows.size(), 34u);
    for (size_t index = 0; index < rows.size(); index++)
        EXPECT_EQ(rows[index].type, index + 1);
    // The table's lookup by number, as the endpoint does it with a request's first byte.
    EXPECT_STREQ(findRequest(1)->name, "applyConnectionRequest");
    EXPECT_STREQ(findRequest(9)->name, "plantBrick");
    EXPECT_STREQ(findRequest(34)->name, "keyCommand");
    EXPECT_EQ(findRequest(0), nullptr);
    EXPECT_EQ(findRequest(35), nullptr);

    qvl::test::LogCapture log;
    unsigned char request[] = {wireId(RequestId::vehicleSaveRequest), 1};
    ENetPacket* packet = enet_packet_create(request, sizeof(request), 0);
    // Every type has its server's handler now; this is what an endpoint does with a type it was
    // given none for.
    ignoreRequestForNow(nullptr, nullptr, packet);
    enet_packet_destroy(packet);
    EXPECT_TRUE(log.has("Ignoring request 22 (vehicleSaveRequest): not handled yet")) << log.dump();
}

} // namespace
} // namespace qvl::network
