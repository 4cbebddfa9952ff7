// The forum window with master-server results the test builds: numbered requests, results
// taken or dropped, pages, time stamps, the forms and links in posts, in real Dear ImGui frames.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/Json.h"
#include "support/InterfaceDriver.h"
#include "support/RichTextClicks.h"
#include "support/TestSupport.h"
#include "ui/ForumWindow.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

namespace fs = std::filesystem;
using online::MasterResult;

// 2026-01-01T00:00:00 UTC.
constexpr int64_t fixedNow = 1767225600;

// Each test plays both ends: it moves the window by calls or clicks, reads the requests the window
// queued, then hands back results built here. The clock is fixed, so texts that depend on the time
// come out the same on every run.
struct ForumWindowViews : ::testing::Test {
    ForumWindowViews() {
        forum->clock = [] { return fixedNow; };
        ui.clock = driver.clock();
        ui.addWindow(forum);
        ui.initAll();
        // The display size is read again each frame and not captured once.
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    // Empties the window's queue in order. Tests also call it only to throw requests away, so that
    // a later count covers just what the next step queued.
    std::vector<ForumRequest> taken() {
        std::vector<ForumRequest> out;
        ForumRequest request;
        while (forum->takeRequest(request))
            out.push_back(request);
        return out;
    }
    // The tag decides whether the window accepts the result, so callers pass the number in
    // awaitedLoad or awaitedPost, or a different one on purpose.
    MasterResult result(MasterResult::Kind kind, unsigned tag, bool ok = true) {
        MasterResult made;
        made.kind = kind;
        made.tag = tag;
        made.ok = ok;
        return made;
    }
    online::MasterForumThread thread(int id, int replies, int section = 3) {
        online::MasterForumThread made;
        made.id = id;
        made.sectionId = section;
        made.title = "Thread " + std::to_string(id);
        made.replyCount = replies;
        return made;
    }
    // The body doubles as one plain span with an empty link; a test that needs links replaces the
    // spans.
    online::MasterForumPost post(int id, std::string body) {
        online::MasterForumPost made;
        made.id = id;
        made.author = "Ann";
        made.body = body;
        made.spans = {{body, false, false, ""}};
        return made;
    }
    // Shows thread 7 with the posts given, as the master server would answer.
    void showPosts(std::vector<online::MasterForumPost> posts) {
        // This must come before the result is built: it sets awaitedLoad, whose value the result
        // has to carry to be taken.
        forum->showThread(7, 1, false);
        MasterResult page = result(MasterResult::FetchForumThread, forum->awaitedLoad);
        page.threads = {thread(7, 1)};
        page.posts = std::move(posts);
        page.page = page.lastPage = 1;
        forum->takeResult(page);
        // Drops the fetch that showThread queued, which has already been answered here.
        taken();
    }
    // Looks the text up among what the last frame drew, so a frame must be drawn after any change
    // and before the click. The small offset puts the pointer inside the text instead of on its
    // corner. A failed assertion leaves only this helper, and the calling test goes on.
    void clickText(std::string const& text) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + 3, found->position.y + 6));
    }

    // Declared first, so it is built before the interface and the window and destroyed after them.
    test::InterfaceDriver driver{1280, 720};
    UserInterface ui{false};
    std::shared_ptr<ForumWindow> forum = std::make_shared<ForumWindow>();
};

TEST_F(ForumWindowViews, AResultAppliesOnlyToTheRequestAwaited) {
    // Read before the call below, because that request takes this number and moves the counter on.
    unsigned const next = forum->nextNumber;
    forum->showSection(3, 2);
    std::vector<ForumRequest> requests = taken();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ((std::vector<int>{requests[0].kind, requests[0].first, requests[0].second, requests[0].third}),
              (std::vector<int>{1, 3, 2, 50}));
    EXPECT_EQ(requests[0].tag, next);
    EXPECT_EQ(forum->awaitedLoad, next);

    // A number that is not awaited: the list stays empty, and the wait goes on, so the true answer
    // can still be taken afterwards.
    MasterResult other = result(MasterResult::FetchForumThreads, next + 5);
    other.threads = {thread(1, 0)};
    forum->takeResult(other);
    EXPECT_TRUE(forum->threads.empty());
    EXPECT_EQ(forum->awaitedLoad, next);

    MasterResult page = result(MasterResult::FetchForumThreads, next);
    page.threads = {thread(1, 0), thread(2, 3)};
    page.page = 2;
    page.lastPage = 4;
    forum->takeResult(page);
    EXPECT_EQ(forum->threads.size(), 2u);
    EXPECT_EQ(forum->lastPage, 4);
    // The number was used up by the first result. Were this one applied, the list would shrink to
    // the single thread 9.
    page.threads = {thread(9, 0)};
    forum->takeResult(page);
    EXPECT_EQ(forum->threads.size(), 2u) << "a second result for the same number";

    // A refresh waits under a new number. Its failure changes the status text only; the two
    // threads and page 2 from before stay on show.
    forum->refresh();
    MasterResult failed = result(MasterResult::FetchForumThreads, forum->awaitedLoad, false);
    failed.error = "It broke.";
    forum->takeResult(failed);
    EXPECT_EQ(forum->statusText, "Couldn't get that from the master server: It broke.");
    EXPECT_EQ(forum->threads.size(), 2u);
    EXPECT_EQ(forum->page, 2);
}

TEST_F(ForumWindowViews, APagePastTheEndFetchesTheLastPage) {
    forum->showSection(3, 5);
    taken();
    MasterResult empty = result(MasterResult::FetchForumThreads, forum->awaitedLoad);
    empty.page = 5;
    empty.lastPage = 2;
    forum->takeResult(empty);
    // The window queues this second request by itself: page 5 was asked for, the answer was empty
    // with a last page of 2, so it asks for page 2.
    std::vector<ForumRequest> requests = taken();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, 1);
    EXPECT_EQ(requests[0].second, 2);
}

TEST_F(ForumWindowViews, AReplyShowsTheThreadsLastPage) {
    struct Case {
        int replies;
        int page;
    };
    // A page holds 25 posts and the opening post counts too, so the page is replies / 25 + 1: 24
    // replies make 25 posts on page 1, 25 replies spill to page 2. The largest int gives 85899345
    // + 1; adding the opening post before dividing would overflow.
    for (Case const& c : {Case{24, 1}, Case{25, 2}, Case{49, 2}, Case{50, 3}, Case{2147483647, 85899346}}) {
        showPosts({post(1, "first")});
        forum->replyText = "me too";
        // Stands in for pressing the reply button: the request is queued and its number stored as
        // the awaited post.
        forum->awaitedPost = forum->queue({4, 7, 1, 0, "", "me too", 0});
        taken();
        MasterResult posted = result(MasterResult::PostForum, forum->awaitedPost);
        posted.threads = {thread(7, c.replies)};
        // Taking the result empties the reply box, asks to scroll down and queues the fetch of the
        // last page.
        forum->takeResult(posted);
        std::vector<ForumRequest> requests = taken();
        ASSERT_EQ(requests.size(), 1u) << c.replies;
        EXPECT_EQ(requests[0].kind, 2);
        EXPECT_EQ(requests[0].second, c.page) << c.replies;
        EXPECT_TRUE(forum->scrollToBottom);
        EXPECT_EQ(forum->replyText, "");
    }
}

TEST_F(ForumWindowViews, WhenText) {
    struct Case {
        int64_t ago;
        char const* text;
    };
    // Builds a UTC stamp without a zone suffix, so 3600 seconds ago becomes 2025-12-31T23:00:00. A
    // negative value lies in the future.
    auto stamp = [](int64_t ago) {
        time_t at = static_cast<time_t>(fixedNow - ago);
        std::tm parts{};
        gmtime_r(&at, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
        return std::string(text);
    };
    // The cases sit on both sides of the limits, and units are rounded down: 3599 seconds are 59
    // minutes, 604799 are 6 days. From 7 days on the date is shown, and a stamp an hour ahead
    // counts as just now.
    for (Case const& c :
         {Case{59, "just now"}, Case{-3600, "just now"}, Case{60, "1 minute ago"}, Case{3599, "59 minutes ago"},
          Case{3600, "1 hour ago"}, Case{86400, "1 day ago"}, Case{604799, "6 days ago"}, Case{604800, "2025-12-25"}})
        EXPECT_EQ(forum->whenText(stamp(c.ago)), c.text) << c.ago;
    // Stamps that can't be read come back as their first ten characters, or whole when shorter.
    // The long digit runs below don't fit an int, so they must be refused and not wrapped into
    // some date.
    EXPECT_EQ(forum->whenText("yesterday"), "yesterday");
    EXPECT_EQ(forum->whenText("99999999999-01-01T00:00:00"), "9999999999");
    EXPECT_EQ(forum->whenText("2025-12-31T23:59:99999999999"), "2025-12-31");
}

TEST_F(ForumWindowViews, TheNewThreadForm) {
    forum->accountName = "Ann";
    forum->currentSection.id = 3;
    forum->currentSection.name = "General";
    forum->view = 3;
    forum->open();
    // 101 letters, one of them two bytes: counted once.
    forum->newTitle = std::string(100, 'a') + "\xc3\xa9";
    forum->newBody = "words";
    driver.frames(2);
    ImU32 const problem = ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.55f, 0.45f, 1.0f));
    test::InterfaceDriver::Text const* counter = driver.findText("Title 101 / 100, post 5 / 5000");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->colour, problem);
    // A title over the limit colours the counter but doesn't block the button, and the title is
    // sent uncut.
    clickText("Post Thread");
    std::vector<ForumRequest> requests = taken();
    ASSERT_EQ(requests.size(), 1u) << "still enabled";
    EXPECT_EQ(requests[0].kind, 3);
    EXPECT_EQ(requests[0].title, forum->newTitle);

    // With no post awaited, the blank title is the only thing left that can hold the request back.
    forum->awaitedPost = 0;
    forum->newTitle = " \t ";
    driver.frame();
    clickText("Post Thread");
    EXPECT_TRUE(taken().empty()) << "a blank title";

    forum->accountName.clear();
    driver.frame();
    EXPECT_TRUE(driver.drawnText("You need an account to start a thread."));
}

TEST_F(ForumWindowViews, LinksInPosts) {
    std::vector<std::string> opened;
    auto kept = RichText::opener;
    // The opener is shared by all rich text and this one refers to a local vector, so the earlier
    // one is put back at the end of the test.
    RichText::opener = [&opened](std::string const& link) { opened.push_back(link); };
    online::MasterForumPost linked = post(1, "");
    // Five spans become five runs in the same order, so the links are runs 0, 2 and 4 and the
    // spaces 1 and 3.
    linked.spans = {{"join", false, false, "qvl://h:1234"},
                    {" ", false, false, ""},
                    {"web", false, false, "https://example.org"},
                    {" ", false, false, ""},
                    {"ftp", false, false, "ftp://x"}};
    showPosts({linked});
    forum->open();
    driver.frames(2);
    // Each link clicked in its middle.
    RichText const& rich = forum->posts.at(0).text;
    auto clickRun = [&](size_t index) { test::clickRichTextRun(driver, rich, index, "join"); };
    ASSERT_EQ(rich.runs.size(), 5u);
    std::string host;
    int port = 0;
    // A web link goes to the opener and leaves no join request behind.
    clickRun(2);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org"}));
    EXPECT_FALSE(forum->takeJoinRequest(host, port));
    // A link of another scheme yields only a status message.
    clickRun(4);
    EXPECT_EQ(forum->statusText, "ftp://x isn't a server the game can join.");
    clickRun(0);
    ASSERT_TRUE(forum->takeJoinRequest(host, port));
    EXPECT_EQ(host, "h");
    EXPECT_EQ(port, 1234);
    RichText::opener = kept;
}

TEST_F(ForumWindowViews, OpeningAThreadAgainFetchesItAgain) {
    forum->showSection(3, 1);
    MasterResult page = result(MasterResult::FetchForumThreads, forum->awaitedLoad);
    page.threads = {thread(7, 0)};
    page.page = page.lastPage = 1;
    forum->takeResult(page);
    taken();
    forum->open();
    driver.frames(2);
    clickText("Thread 7");
    // This fetch is never answered, so the thread is opened a second time with its first load
    // still outstanding.
    EXPECT_EQ(taken().size(), 1u);
    driver.frames(2);
    // Back by the trail's section link, then the same thread again.
    forum->currentSection.name = "General";
    driver.frame();
    clickText("General");
    EXPECT_EQ(forum->view, 1);
    taken();
    forum->takeResult(page); // a stale number: dropped
    // The same list under the current number, which brings back the row to click.
    MasterResult again = page;
    again.tag = forum->awaitedLoad;
    forum->takeResult(again);
    driver.frames(2);
    clickText("Thread 7");
    std::vector<ForumRequest> requests = taken();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, 2);
    EXPECT_EQ(requests[0].first, 7);
}

TEST_F(ForumWindowViews, UnavailableEndsAnAwaitedPost) {
    // No answer will come for this post, so the window itself must end the wait; 0 means none is
    // awaited.
    forum->awaitedPost = forum->queue({4, 7, 1, 0, "", "hi", 0});
    forum->setUnavailable("No master server is set, see the Networking settings.");
    EXPECT_EQ(forum->awaitedPost, 0u);
    EXPECT_EQ(forum->postError, "No master server is set, see the Networking settings.");
    EXPECT_EQ(forum->statusText, forum->postError);
}

TEST_F(ForumWindowViews, RealTextCountsItsCharacters) {
    fs::path const folder = fs::path(QVL_TESTDATA_DIR) / "json" / "test_parsing";
    if (!fs::exists(folder))
        GTEST_SKIP() << "no test data at " << folder;
    std::string joined;
    for (char const* name : {"y_string_1_2_3_bytes_UTF-8_sequences.json", "y_string_utf8.json",
                             "y_string_accepted_surrogate_pairs.json"}) {
        JsonValue value;
        std::string error;
        ASSERT_TRUE(parseJson(test::readFile(folder / name), value, error)) << name << ": " << error;
        // Each file holds an array whose first element is the string wanted.
        joined += value.at(0).asString();
    }
    // The 21 bytes make 7 characters, some of them up to four bytes long. Checking the size first
    // shows that the counter's 7 below can't be a byte count.
    ASSERT_EQ(joined.size(), 21u);
    forum->accountName = "Ann";
    showPosts({post(1, joined)});
    forum->replyText = joined;
    forum->open();
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("7 / 5000"));
}

} // namespace
} // namespace qvl::ui
