/*
 * Draws one of four views, chosen by view, under a trail of links. showSections, showSection and
 * showThread move between the lists: each switches the view at once, queues a load and keeps its
 * number in awaitedLoad. takeRequest hands the queue out oldest first, and takeResult later fills
 * sections, threads or posts and settles the page numbers. A new thread or reply is tracked apart
 * in awaitedPost, so a load and a post can be under way together. Load messages go to statusText
 * and post failures to postError, while the scroll flags wait for the loaded rows before they act.
 */
#include "ui/ForumWindow.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>

#include <imgui.h>

#include "ui/ServerBrowser.h"
#include "ui/TextField.h"
#include "ui/UserInterface.h"

namespace qvl::ui {

namespace {

ImVec4 const problemColor(1.0f, 0.55f, 0.45f, 1.0f);
ImVec4 const adminColor(0.95f, 0.8f, 0.35f, 1.0f);
char const* const markupHint = "**bold**   `code`   [words](https://...)";

// One "%d" field: optional blanks and sign, then digits, refused when it does not fit an int.
bool readField(char const*& at, int64_t& out) {
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f' || *at == '\v')
        at++;
    bool negative = false;
    if (*at == '+' || *at == '-')
        negative = *at++ == '-';
    // The cast matters because isdigit is undefined for a negative char, which a byte above 127
    // can be.
    if (!std::isdigit(static_cast<unsigned char>(*at)))
        return false;
    int64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*at))) {
        value = value * 10 + (*at++ - '0');
        // Stopping here keeps a long run of digits from overflowing value. The limit is one above
        // INT_MAX so that -2147483648 still gets through; a positive 2147483648 passes this test
        // and is refused by the range check at the end.
        if (value > static_cast<int64_t>(INT_MAX) + 1)
            return false;
    }
    out = negative ? -value : value;
    return out >= INT_MIN && out <= INT_MAX;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar, in 64 bits.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // January and February count as months 10 and 11 of the year before, with March as month 0. A
    // leap day then falls at the very end of the year and can't shift the months after it.
    year -= month <= 2;
    // Taking 399 off a negative year makes the division round down instead of towards zero: year
    // -1 gives -400 / 400 = -1, which leaves yearOfEra at 399 rather than below zero.
    int64_t const era = (year >= 0 ? year : year - 399) / 400;
    int64_t const yearOfEra = year - era * 400;
    int64_t const dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t const dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the year becomes 1969, so era is 4, yearOfEra 369, dayOfYear 306 and dayOfEra
    // 135080; 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

std::string counted(int64_t count, char const* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s") + " ago";
}

// Sizing the Selectable to its label keeps the clickable area to the words instead of the rest of
// the row. The hover test asks about the last item, so nothing else may be drawn between the two.
bool textLink(char const* label, ImVec4 const& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    bool clicked = ImGui::Selectable(label, false, 0, ImGui::CalcTextSize(label, nullptr, true));
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return clicked;
}

// Names go through "%s" or TextUnformatted, so a percent sign in one is drawn as it stands and not
// read as a format.
void authorText(std::string const& name, bool admin) {
    if (admin)
        ImGui::TextColored(adminColor, "%s (admin)", name.c_str());
    else
        ImGui::TextUnformatted(name.c_str(), name.c_str() + name.size());
}

// Fixed columns are sized from a sample of their longest expected text, such as "59 minutes ago",
// plus the cell padding on both sides.
float fittingWidth(char const* text) { return ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().CellPadding.x; }

} // namespace

int64_t ForumWindow::now() const { return clock ? clock() : static_cast<int64_t>(std::time(nullptr)); }

// Reads six numbers with the separators between them and takes them as UTC. Text after the
// seconds, such as a zone or a fraction, isn't looked at. When a field or separator doesn't match,
// the first ten characters come back unchanged, so an empty time gives an empty string.
std::string ForumWindow::whenText(std::string const& time) const {
    std::string const date = time.substr(0, 10);
    int64_t fields[6];
    char const separators[] = {'-', '-', 'T', ':', ':', 0};
    char const* at = time.c_str();
    for (int index = 0; index < 6; index++) {
        if (!readField(at, fields[index]))
            return date;
        if (index < 5 && *at++ != separators[index])
            return date;
    }
    int64_t const stamp =
        daysFromCivil(fields[0], fields[1], fields[2]) * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5];
    int64_t const age = now() - stamp;
    // A stamp slightly ahead of the local clock gives a negative age and lands here too. The
    // limits below are the last second of each unit, so the divisions never give 0: 3599 is "59
    // minutes ago", 3600 is "1 hour ago", and from 604800, seven full days, the date is shown.
    if (age <= 59)
        return "just now";
    if (age <= 3599)
        return counted(age / 60, "minute");
    if (age <= 86399)
        return counted(age / 3600, "hour");
    if (age <= 604799)
        return counted(age / 86400, "day");
    return date;
}

// The opening post takes a place on page 1, so this is replies + 1 divided by 25 and rounded up.
// 24 replies fill page 1 exactly; 25 give 50 / 25 = 2. The result is capped to fit an int.
int ForumWindow::lastPageFor(int64_t replies) {
    if (replies < 25)
        return 1;
    return static_cast<int>(std::min<int64_t>((replies + 25) / 25, INT_MAX));
}

// A continuing byte has the top bits 10, which the mask turns into 0x80. An e with an acute accent
// is the bytes C3 A9: C3 is counted, A9 isn't, so it is one character.
size_t ForumWindow::characterCount(std::string const& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool ForumWindow::isBlank(std::string const& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The returned number is what the caller stores in awaitedLoad or awaitedPost. Storing a newer one
// makes the answer to the older request go unused, though that request stays in the queue.
unsigned ForumWindow::queue(ForumRequest request) {
    request.tag = nextNumber++;
    if (nextNumber == 0) // 0 stands for nothing awaited
        nextNumber = 1;
    requests.push_back(request);
    return request.tag;
}

// Gives out the oldest request and removes it; out is left alone when the queue is empty.
bool ForumWindow::takeRequest(ForumRequest& out) {
    if (requests.empty())
        return false;
    out = std::move(requests.front());
    requests.erase(requests.begin());
    return true;
}

bool ForumWindow::takeJoinRequest(std::string& host, int& port) {
    if (!take(joinRequested))
        return false;
    host = joinHost;
    port = joinPort;
    return true;
}

// Gives up on whatever was awaited, which also takes "Loading..." and "Posting..." off the screen.
// The reason is shown as a post error just when a post was pending, and the typed text stays for
// another try.
void ForumWindow::setUnavailable(std::string const& reason) {
    if (awaitedPost != 0)
        postError = reason;
    awaitedLoad = awaitedPost = 0;
    statusText = reason;
}

// Asks again for the view the window was left on. With the new thread form up, refresh does
// nothing, so a half-written thread survives closing and opening.
void ForumWindow::openForum() {
    open();
    refresh();
}

void ForumWindow::refresh() {
    switch (view) {
    case 0:
        showSections();
        break;
    case 1:
        showSection(currentSection.id, page);
        break;
    case 2:
        showThread(currentThread.id, page, false);
        break;
    default:
        break;
    }
}

void ForumWindow::showSections() {
    view = 0;
    statusText.clear();
    awaitedLoad = queue({0, 0, 1, 0, "", "", 0});
}

void ForumWindow::showSection(int section, int newPage) {
    // Asking again for the page already shown keeps its rows on screen while the new ones load,
    // and keeps the scroll position. A move to another page, section or view clears them, so old
    // rows are never shown under the new place.
    if (view != 1 || section != currentSection.id || newPage != page) {
        threads.clear();
        scrollToTop = true;
        if (section != currentSection.id) {
            currentSection = {};
            currentSection.id = section;
            // The entry from the section list gives the trail a name before the answer arrives. If
            // the section isn't in the list, only its id is set and the trail shows "...".
            for (online::MasterForumSection const& known : sections)
                if (known.id == section)
                    currentSection = known;
        }
    }
    view = 1;
    statusText.clear();
    page = newPage;
    // Raised but not lowered here, so page never stands above lastPage while loading; takeResult
    // sets the real value.
    lastPage = std::max(newPage, lastPage);
    awaitedLoad = queue({1, section, newPage, 50, "", "", 0});
}

void ForumWindow::showThread(int thread, int newPage, bool toBottom) {
    if (view != 2 || thread != currentThread.id || newPage != page) {
        posts.clear();
        // Set only when the page changes, so a refresh leaves the reader's place. A move to the
        // bottom, as after a reply, turns it off so that the two scrolls don't compete.
        scrollToTop = !toBottom;
        if (thread != currentThread.id) {
            currentThread = {};
            currentThread.id = thread;
            for (online::MasterForumThread const& known : threads)
                if (known.id == thread)
                    currentThread = known;
            // An error from a post belongs to the thread it was made in, so it goes when another
            // thread is opened but stays across pages of the same one.
            postError.clear();
        }
    }
    view = 2;
    statusText.clear();
    scrollToBottom = toBottom;
    page = newPage;
    lastPage = std::max(newPage, lastPage);
    awaitedLoad = queue({2, thread, newPage, 25, "", "", 0});
}

void ForumWindow::takeResult(online::MasterResult const& result) {
    using online::MasterResult;
    if (result.kind == MasterResult::PostForum) {
        // The test for 0 comes first so that a result with tag 0 can't match when nothing is
        // awaited.
        if (awaitedPost == 0 || result.tag != awaitedPost)
            return;
        awaitedPost = 0;
        // On failure the title, body and reply are left as typed, so the user can send them again.
        if (!result.ok) {
            postError = result.error;
            return;
        }
        postError.clear();
        if (view == 3) {
            newTitle.clear();
            newBody.clear();
        } else {
            replyText.clear();
        }
        // The answer names the thread, new or replied to. Its reply count gives the page the post
        // landed on: 25 replies open page 2, scrolled to the bottom.
        if (!result.threads.empty())
            showThread(result.threads.front().id, lastPageFor(result.threads.front().replyCount), true);
        return;
    }
    if (awaitedLoad == 0 || result.tag != awaitedLoad)
        return;
    // Has to come before the retries below: they store a new number in awaitedLoad, and clearing
    // it afterwards would drop their answer.
    awaitedLoad = 0;
    if (!result.ok) {
        statusText = "Couldn't get that from the master server: " + result.error;
        return;
    }
    statusText.clear();
    switch (result.kind) {
    case MasterResult::FetchForumSections:
        sections = result.sections;
        if (sections.empty())
            statusText = "The forum doesn't have any sections yet.";
        break;
    case MasterResult::FetchForumThreads:
        // The page asked for no longer exists, for instance because threads went away meanwhile.
        // The last page is loaded instead; as it is lower than the one just tried, repeated
        // retries move down and end.
        if (result.threads.empty() && result.lastPage > 0 && result.lastPage < result.page) {
            showSection(currentSection.id, result.lastPage);
            return;
        }
        if (!result.sections.empty() && result.sections.front().id != 0)
            currentSection = result.sections.front();
        threads = result.threads;
        // A page of 0 becomes 1, and lastPage is kept no lower than page, which the page buttons
        // rely on.
        page = std::max(result.page, 1);
        lastPage = std::max(result.lastPage, page);
        if (threads.empty())
            statusText = "Nobody has started a thread here yet.";
        break;
    case MasterResult::FetchForumThread:
        if (result.posts.empty() && result.lastPage > 0 && result.lastPage < result.page) {
            // Passing scrollToBottom on keeps a jump to the newest post alive through the retry.
            showThread(currentThread.id, result.lastPage, scrollToBottom);
            return;
        }
        if (!result.threads.empty() && result.threads.front().id != 0)
            currentThread = result.threads.front();
        // Keeps the trail's section link in step with the thread, which may belong to a section
        // other than the one last listed.
        if (currentThread.sectionId != currentSection.id) {
            currentSection = {};
            currentSection.id = currentThread.sectionId;
            for (online::MasterForumSection const& known : sections)
                if (known.id == currentSection.id)
                    currentSection = known;
        }
        posts.clear();
        posts.reserve(result.posts.size());
        for (online::MasterForumPost const& record : result.posts) {
            // The reference stays good for the rest of this pass, as nothing else is added to
            // posts until the next one.
            Post& post = posts.emplace_back();
            post.record = record;
            std::vector<RichTextSpan> spans;
            spans.reserve(record.spans.size());
            for (online::MasterForumSpan const& span : record.spans)
                spans.push_back({span.text, span.bold, span.code, span.url});
            post.text.setSpans(spans, true);
        }
        page = std::max(result.page, 1);
        lastPage = std::max(result.lastPage, page);
        if (posts.empty())
            statusText = "There's nothing in this thread.";
        break;
    default:
        break;
    }
}

// Web links are tried first, then server links. A server link only raises a flag here; the join
// happens when the client polls takeJoinRequest. Anything else leaves a message for the top row.
void ForumWindow::linkClicked(std::string const& link) {
    if (RichText::openWebLink(link))
        return;
    if (ServerBrowser::parseServerLink(link, joinHost, joinPort)) {
        joinRequested = true;
        return;
    }
    statusText = link + " isn't a server the game can join.";
}

void ForumWindow::render() {
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    float const font = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    // The width is 55% of the screen, at least 46 font heights and at most 96% of the screen. With
    // a 16 pixel font, a 1920 wide screen gives 1056, a 1000 wide one 736 and a 700 wide one 672.
    ImGui::SetNextWindowSize(ImVec2(std::min(viewport->Size.x * 0.96f, std::max(46 * font, viewport->Size.x * 0.55f)),
                                    viewport->Size.y * 0.75f),
                             ImGuiCond_FirstUseEver);
    if (!ImGui::Begin(name.c_str(), &isOpen)) {
        // ImGui wants End after Begin even when Begin returns false for a collapsed window.
        ImGui::End();
        return;
    }
    // Drawn before view is read below, so a click in the trail already shows the new view's body
    // in this frame.
    renderTrail();
    switch (view) {
    case 0:
        renderSections();
        break;
    case 1:
        renderThreads();
        break;
    case 2:
        renderPosts();
        break;
    default:
        renderNewThread();
        break;
    }
    ImGui::End();
}

void ForumWindow::renderTrail() {
    ImVec4 const link =
        owner ? ImVec4(owner->linkColour[0], owner->linkColour[1], owner->linkColour[2], owner->linkColour[3])
              : ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    if (view == 0) {
        ImGui::TextUnformatted("Forum");
    } else {
        if (textLink("Forum", link))
            showSections();
        ImGui::SameLine();
        ImGui::TextDisabled(">");
        ImGui::SameLine();
        char const* sectionName = currentSection.name.empty() ? "..." : currentSection.name.c_str();
        if (view == 1) {
            ImGui::TextUnformatted(sectionName);
        } else {
            // Its own identifier, apart from any other control with the section's name.
            ImGui::PushID("trailSection");
            bool back = textLink(sectionName, link);
            ImGui::PopID();
            if (back)
                showSection(currentSection.id, 1);
        }
        if (view == 2) {
            ImGui::SameLine();
            ImGui::TextDisabled(">");
            ImGui::SameLine();
            ImGui::TextWrapped("%s", currentThread.title.empty() ? "..." : currentThread.title.c_str());
        } else if (view == 3) {
            ImGui::SameLine();
            ImGui::TextDisabled(">");
            ImGui::SameLine();
            ImGui::TextUnformatted("New thread");
        }
    }
    ImGui::Separator();
}

void ForumWindow::renderTopRow() {
    if (ImGui::Button("Refresh"))
        refresh();
    if (view == 1) {
        ImGui::SameLine();
        ImGui::BeginDisabled(accountName.empty());
        if (ImGui::Button("New Thread")) {
            view = 3;
            postError.clear();
        }
        ImGui::EndDisabled();
        // A disabled button doesn't count as hovered unless the flag asks for it, and the tooltip
        // is needed exactly then.
        if (accountName.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Log in to start a thread");
    }
    if (awaitedLoad != 0) {
        ImGui::SameLine();
        ImGui::TextDisabled("Loading...");
    }
    if ((view == 1 || view == 2) && lastPage > 1) {
        ImGui::SameLine();
        ImGui::BeginDisabled(page <= 1);
        bool back = ImGui::Button("<");
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::Text("Page %d of %d", page, lastPage);
        ImGui::SameLine();
        ImGui::BeginDisabled(page >= lastPage);
        bool on = ImGui::Button(">");
        ImGui::EndDisabled();
        // The move waits until both buttons are drawn, since showSection and showThread change
        // page, which the label and the second button still read. The disabled states keep the
        // target between 1 and lastPage.
        if (back || on) {
            int const to = page + (on ? 1 : -1);
            if (view == 1)
                showSection(currentSection.id, to);
            else
                showThread(currentThread.id, to, false);
        }
    }
    if (!statusText.empty())
        ImGui::TextWrapped("%s", statusText.c_str());
}

// The top row, then a list's table with its header row frozen; false when there is no table.
bool ForumWindow::beginList(char const* id, bool empty) {
    // Drawn even for an empty list, so that Refresh and the status text stay within reach. After a
    // false return the caller must not call EndTable; after true it sets up four columns and ends
    // the table itself.
    renderTopRow();
    if (empty)
        return false;
    ImGuiTableFlags const flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable(id, 4, flags))
        return false;
    ImGui::TableSetupScrollFreeze(0, 1);
    return true;
}

void ForumWindow::renderSections() {
    if (!beginList("ForumSections", sections.empty()))
        return;
    ImGui::TableSetupColumn("Section", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Threads", ImGuiTableColumnFlags_WidthFixed, fittingWidth("Threads"));
    ImGui::TableSetupColumn("Posts", ImGuiTableColumnFlags_WidthFixed, fittingWidth("99999"));
    ImGui::TableSetupColumn("Last post", ImGuiTableColumnFlags_WidthFixed, fittingWidth("59 minutes ago"));
    ImGui::TableHeadersRow();
    float const rowHeight = 2 * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    for (size_t index = 0; index < sections.size(); index++) {
        online::MasterForumSection const& section = sections[index];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::PushID(static_cast<int>(index));
        // An unlabelled Selectable two text lines high makes the whole row clickable; the SameLine
        // after it puts the name and description on top. PushID tells the rows apart, as they
        // share one label.
        bool const picked =
            ImGui::Selectable("##section", false, ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, rowHeight));
        ImGui::SameLine(0, 0);
        ImGui::BeginGroup();
        ImGui::TextUnformatted(section.name.c_str(), section.name.c_str() + section.name.size());
        ImGui::TextDisabled("%s", section.description.c_str());
        ImGui::EndGroup();
        ImGui::PopID();
        ImGui::TableNextColumn();
        ImGui::Text("%d", section.threadCount);
        ImGui::TableNextColumn();
        ImGui::Text("%d", section.postCount);
        ImGui::TableNextColumn();
        std::string const when = section.lastPostAt.empty() ? "Never" : whenText(section.lastPostAt);
        ImGui::TextUnformatted(when.c_str());
        if (picked) {
            int const id = section.id;
            // The table must be closed before leaving. The rows below the picked one are skipped
            // for this frame, and the thread view takes over in the next.
            ImGui::EndTable();
            showSection(id, 1);
            return;
        }
    }
    ImGui::EndTable();
}

void ForumWindow::renderThreads() {
    if (!beginList("ForumThreads", threads.empty()))
        return;
    // The table scrolls in a child window of its own, so this acts on the rows and not on the
    // forum window. Waiting for the load keeps the flag from being spent before the new rows are
    // there.
    if (scrollToTop && awaitedLoad == 0) {
        ImGui::SetScrollY(0);
        scrollToTop = false;
    }
    ImGui::TableSetupColumn("Thread", ImGuiTableColumnFlags_WidthStretch, 4);
    ImGui::TableSetupColumn("Started by", ImGuiTableColumnFlags_WidthStretch, 1.5f);
    ImGui::TableSetupColumn("Replies", ImGuiTableColumnFlags_WidthFixed, fittingWidth("Replies"));
    ImGui::TableSetupColumn("Last post", ImGuiTableColumnFlags_WidthFixed, fittingWidth("59 minutes ago"));
    ImGui::TableHeadersRow();
    bool chosen = false;
    int picked = 0;
    for (size_t index = 0; index < threads.size(); index++) {
        online::MasterForumThread const& thread = threads[index];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::PushID(static_cast<int>(index));
        if (ImGui::Selectable("##thread", false, ImGuiSelectableFlags_SpanAllColumns)) {
            chosen = true;
            picked = thread.id;
        }
        ImGui::SameLine(0, 0);
        if (thread.pinned || thread.locked) {
            ImGui::TextDisabled("%s", thread.pinned && thread.locked ? "[Pinned, locked]"
                                      : thread.pinned                ? "[Pinned]"
                                                                     : "[Locked]");
            ImGui::SameLine();
        }
        ImGui::TextUnformatted(thread.title.c_str(), thread.title.c_str() + thread.title.size());
        ImGui::PopID();
        ImGui::TableNextColumn();
        authorText(thread.author, thread.authorIsAdmin);
        ImGui::TableNextColumn();
        ImGui::Text("%d", thread.replyCount);
        ImGui::TableNextColumn();
        // A thread without a last post time shows when it was started.
        std::string const when = whenText(thread.lastPostAt.empty() ? thread.createdAt : thread.lastPostAt);
        ImGui::TextUnformatted(when.c_str());
    }
    ImGui::EndTable();
    if (chosen)
        showThread(picked, 1, false);
}

void ForumWindow::renderPosts() {
    renderTopRow();
    // The reply box's height is known only once it is drawn, so the posts leave room for the
    // height measured last frame. It starts at 0, so the first frame gives them all the space and
    // the next one corrects it.
    float const height = std::max(ImGui::GetContentRegionAvail().y - replyBoxHeight, ImGui::GetFontSize());
    ImGui::BeginChild("Posts", ImVec2(0, height), true);
    if (scrollToTop && awaitedLoad == 0 && !posts.empty()) {
        ImGui::SetScrollY(0);
        scrollToTop = false;
    }
    ImVec4 const link =
        owner ? ImVec4(owner->linkColour[0], owner->linkColour[1], owner->linkColour[2], owner->linkColour[3])
              : ImVec4(0.26f, 0.59f, 0.98f, 1.0f);
    std::string clicked;
    bool anyClicked = false;
    for (size_t index = 0; index < posts.size(); index++) {
        Post& post = posts[index];
        if (index > 0) {
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
        }
        ImGui::PushID(post.record.id);
        authorText(post.record.author, post.record.authorIsAdmin);
        ImGui::SameLine();
        std::string const when = whenText(post.record.createdAt);
        ImGui::TextDisabled("%s", when.c_str());
        // Set in each frame, so a change of the interface's link colour reaches posts that are
        // already loaded.
        post.text.linkColour = link;
        if (post.text.render(clicked))
            anyClicked = true;
        ImGui::PopID();
    }
    // Has to follow the loop: SetScrollHereY scrolls to the current position, which is now just
    // below the last post. It waits for the load, or it would stop at the end of the old posts.
    if (scrollToBottom && awaitedLoad == 0 && !posts.empty()) {
        ImGui::SetScrollHereY(1.0f);
        scrollToBottom = false;
    }
    ImGui::EndChild();
    // Acted on after the child window is closed. The top row is already drawn, so a message from
    // linkClicked appears in the next frame.
    if (anyClicked)
        linkClicked(clicked);
    float const top = ImGui::GetCursorPosY();
    renderReplyBox();
    replyBoxHeight = ImGui::GetCursorPosY() - top;
}

void ForumWindow::renderLogInPrompt(char const* action) {
    ImGui::TextDisabled("You need an account to %s.", action);
    ImGui::SameLine();
    if (ImGui::Button("Log In"))
        logInRequested = true;
}

void ForumWindow::renderReplyBox() {
    if (accountName.empty()) {
        renderLogInPrompt("reply");
        return;
    }
    if (currentThread.locked) {
        ImGui::TextDisabled("This thread is locked, so it can't be replied to.");
        return;
    }
    ImGuiStyle const& style = ImGui::GetStyle();
    inputStringMultiline("##reply", replyText, maxTypedBytes,
                         ImVec2(-FLT_MIN, 5 * ImGui::GetTextLineHeight() + 2 * style.FramePadding.y));
    // An id of 0 means no thread is known yet, so there is nothing to reply to.
    if (postButton("Post Reply", isBlank(replyText) || currentThread.id == 0))
        awaitedPost = queue({4, currentThread.id, 1, 0, "", replyText, 0});
    ImGui::SameLine();
    size_t const characters = characterCount(replyText);
    // The count warns by colour alone and doesn't disable the button. Typing is capped in bytes,
    // at 65536, well above 5000 characters of up to four bytes, so the text can run past the limit
    // and show by how much.
    if (characters > maxBodyCharacters)
        ImGui::TextColored(problemColor, "%d / %d", static_cast<int>(characters), static_cast<int>(maxBodyCharacters));
    else
        ImGui::TextDisabled("%d / %d", static_cast<int>(characters), static_cast<int>(maxBodyCharacters));
    renderHintAndError();
}

// "Posting..." while a post is awaited, else the button; true when it was pressed.
bool ForumWindow::postButton(char const* label, bool disabled) {
    // There is a single awaitedPost number, so a second post has to wait until the first is
    // answered or given up. This holds for replies and new threads alike.
    if (awaitedPost != 0) {
        ImGui::BeginDisabled();
        ImGui::Button("Posting...");
        ImGui::EndDisabled();
        return false;
    }
    ImGui::BeginDisabled(disabled);
    bool const pressed = ImGui::Button(label);
    ImGui::EndDisabled();
    if (pressed)
        postError.clear();
    return pressed;
}

// The markup hint on the same line when it fits, then the post's error.
void ForumWindow::renderHintAndError() {
    ImGui::SameLine();
    // The cursor is already beside the previous item; when the rest of the row is too narrow,
    // NewLine moves the hint below instead of letting it be cut off.
    if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(markupHint).x)
        ImGui::NewLine();
    ImGui::TextDisabled("%s", markupHint);
    if (!postError.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, problemColor);
        ImGui::TextWrapped("%s", postError.c_str());
        ImGui::PopStyleColor();
    }
}

void ForumWindow::renderNewThread() {
    std::string const sectionName = currentSection.name;
    ImGui::Text("Starting a thread in %s", sectionName.c_str());
    if (accountName.empty()) {
        renderLogInPrompt("start a thread");
        if (ImGui::Button("Back"))
            showSection(currentSection.id, 1);
        return;
    }
    ImGuiStyle const& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(-FLT_MIN);
    inputStringField("##title", newTitle, maxTypedBytes);
    // Painted over the empty field through the draw list, which leaves the layout untouched. The
    // position comes from the last item, so this must directly follow the title field.
    if (newTitle.empty()) { // the field's hint
        ImVec2 const min = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddText(ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y),
                                            ImGui::GetColorU32(ImGuiCol_TextDisabled), "Title");
    }
    float const line = ImGui::GetTextLineHeightWithSpacing();
    // The body takes the height left after the button row, a line for the hint, two lines for an
    // error if there is one, and the spacing. In a low window it keeps at least five lines.
    float body = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - line -
                 (postError.empty() ? 0 : 2 * line) - style.ItemSpacing.y;
    body = std::max(body, 5 * ImGui::GetTextLineHeight());
    inputStringMultiline("##body", newBody, maxTypedBytes, ImVec2(-FLT_MIN, body));
    if (postButton("Post Thread", isBlank(newTitle) || isBlank(newBody) || currentSection.id == 0))
        awaitedPost = queue({3, currentSection.id, 1, 0, newTitle, newBody, 0});
    ImGui::SameLine();
    // Leaves the form without clearing it, so the typed title and body are there again when New
    // Thread is pressed.
    if (ImGui::Button("Cancel"))
        showSection(currentSection.id, 1);
    ImGui::SameLine();
    size_t const titleCharacters = characterCount(newTitle), bodyCharacters = characterCount(newBody);
    // One colour serves both counts, so going over either limit marks the whole line.
    ImVec4 const colour = titleCharacters > maxTitleCharacters || bodyCharacters > maxBodyCharacters
                              ? problemColor
                              : style.Colors[ImGuiCol_TextDisabled];
    ImGui::TextColored(colour, "Title %d / %d, post %d / %d", static_cast<int>(titleCharacters),
                       static_cast<int>(maxTitleCharacters), static_cast<int>(bodyCharacters),
                       static_cast<int>(maxBodyCharacters));
    renderHintAndError();
}

} // namespace qvl::ui
