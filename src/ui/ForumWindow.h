#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "online/MasterServer.h"
#include "ui/RichText.h"
#include "ui/Window.h"

namespace qvl::ui {

// What the forum asks of the master server.
struct ForumRequest {
    int kind = 0;   // 0 sections, 1 a page of threads, 2 a page of posts, 3 a new thread, 4 a reply
    int first = 0;  // the section (kinds 1, 3) or the thread (kinds 2, 4)
    int second = 1; // the page
    int third = 0;  // per page: 50 threads, 25 posts
    std::string title;
    std::string body;
    unsigned tag = 0; // the window's own request number, copied into the result
};

// "Forum": the master server's forum: its sections, a page of a section's threads, a page of a
// thread's posts drawn as rich text, a form to start a thread and a box to reply. It only queues
// requests and takes the results the client hands back; a result applies only when it carries
// the number of the request the window waits for, so a late answer to a view left behind is
// dropped.
class ForumWindow : public Window {
public:
    struct Post {
        online::MasterForumPost record;
        RichText text;
    };

    ForumWindow() : Window("Forum") {}

    void render() override;

    void openForum();
    void refresh();
    unsigned queue(ForumRequest request);
    bool takeRequest(ForumRequest& out);
    // A forum answer of the master server (kinds 16 to 19).
    void takeResult(online::MasterResult const& result);
    void setUnavailable(std::string const& reason);
    bool takeLogInRequest() { return take(logInRequested); }
    // A server link in a post was clicked (once).
    bool takeJoinRequest(std::string& host, int& port);

    void showSections();
    void showSection(int section, int page);
    void showThread(int thread, int page, bool scrollToBottom);

    // How long ago a master-server time stamp was: "just now", "5 minutes ago"..., or its date.
    std::string whenText(std::string const& time) const;
    // The page a thread ends on after a post, with its opening post and `replies` replies.
    static int lastPageFor(int64_t replies);
    // UTF-8 characters: the bytes that don't continue one.
    static size_t characterCount(std::string const& text);
    static bool isBlank(std::string const& text);

    // Seconds since 1970 in UTC; a test sets its own.
    std::function<int64_t()> clock;

    int view = 0; // 0 sections, 1 threads, 2 posts, 3 new thread
    std::vector<online::MasterForumSection> sections;
    online::MasterForumSection currentSection;
    std::vector<online::MasterForumThread> threads;
    online::MasterForumThread currentThread;
    std::vector<Post> posts;
    int page = 1, lastPage = 1;
    std::string statusText;
    std::vector<ForumRequest> requests;
    unsigned nextNumber = 1;
    unsigned awaitedLoad = 0;
    unsigned awaitedPost = 0;
    bool scrollToBottom = false;
    bool scrollToTop = false;
    float replyBoxHeight = 0;
    std::string replyText;
    std::string newTitle, newBody;
    std::string postError;
    std::string accountName;
    bool logInRequested = false;
    bool joinRequested = false;
    std::string joinHost;
    int joinPort = 8765;

    static constexpr size_t maxTitleCharacters = 100;
    static constexpr size_t maxBodyCharacters = 5000;
    static constexpr size_t maxTypedBytes = 65536;

private:
    void renderTrail();
    void renderTopRow();
    void renderSections();
    void renderThreads();
    void renderPosts();
    void renderReplyBox();
    void renderNewThread();
    void renderLogInPrompt(char const* action);
    bool beginList(char const* id, bool empty);
    bool postButton(char const* label, bool disabled);
    void renderHintAndError();
    void linkClicked(std::string const& link);
    int64_t now() const;
};

} // namespace qvl::ui
