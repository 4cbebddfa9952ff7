// The client's master-server requests that this build cannot make yet: each is answered at its
// turn, in order with the others, by a failed result that names it.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "online/MasterServer.h"

namespace qvl::online {
namespace {

// Nine calls give ten results, because logOut with a key id (5 here) queues two requests while
// logOut with 0 queues one. The expected table below therefore holds three LogOut rows in a row.
TEST(MasterServerRequests, UnbuiltRequestsFailNamingThemselvesInOrder) {
    MasterServer master;
    master.checkToken("t");
    master.requestPlayingKey("t");
    master.logOut("t", 5); // the key's revocation, then the login's
    master.logOut("t", 0);
    master.fetchServers(66);
    master.fetchServerDetail(3);
    master.fetchThumbnail("http://127.0.0.1/x.jpg", 42);
    master.fetchAddOns(2);
    master.downloadAddOn("http://127.0.0.1/a.zip", "Add-ons/a.zip.download", 9);
    // A tag comes back from just two of these requests, the thumbnail's 42 and the add-on
    // download's 9; the detail request for server 3 is expected with tag 0.
    struct Expected {
        MasterResult::Kind kind;
        char const* error;
        uint32_t tag;
    } const expected[] = {
        {MasterResult::CheckToken, "checkToken isn't available in this version", 0},
        {MasterResult::RequestPlayingKey, "requestPlayingKey isn't available in this version", 0},
        {MasterResult::LogOut, "logOut isn't available in this version", 0},
        {MasterResult::LogOut, "logOut isn't available in this version", 0},
        {MasterResult::LogOut, "logOut isn't available in this version", 0},
        {MasterResult::FetchServers, "fetchServers isn't available in this version", 0},
        {MasterResult::FetchServerDetail, "fetchServerDetail isn't available in this version", 0},
        {MasterResult::FetchThumbnail, "fetchThumbnail isn't available in this version", 42},
        {MasterResult::FetchAddOns, "fetchAddOns isn't available in this version", 0},
        {MasterResult::DownloadAddOn, "downloadAddOn isn't available in this version", 9},
    };
    std::vector<MasterResult> results;
    // Results turn up in their own time, so this polls and a round may well bring none. After 500
    // rounds of 10 ms, about five seconds, it gives up instead of hanging.
    for (int round = 0; round < 500 && results.size() < std::size(expected); round++) {
        for (MasterResult& result : master.takeResults())
            results.push_back(std::move(result));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Has to stop the test on a mismatch: the loop uses the index into results for the expected
    // table too, and a surplus result would read past its end.
    ASSERT_EQ(results.size(), std::size(expected));
    for (size_t index = 0; index < results.size(); index++) {
        EXPECT_EQ(results[index].kind, expected[index].kind) << index;
        EXPECT_FALSE(results[index].ok) << index;
        EXPECT_EQ(results[index].error, expected[index].error) << index;
        EXPECT_EQ(results[index].tag, expected[index].tag) << index;
    }
}

} // namespace
} // namespace qvl::online
