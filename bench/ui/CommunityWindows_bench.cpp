// The windows where a player reads and tunes: rich text laid out at three widths from a
// 5,000-character post of one- to four-byte characters; one headless forum frame showing 25
// such posts at an unchanged width (reports the operator new calls per frame, 0 is the aim);
// one debug console frame with 10,000 log lines; one settings menu frame on the full default
// settings tree, showing its first tab, the graphics tab or the key bindings.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "CountedAllocations.h"
#include "HeadlessInterface.h"
#include "core/DefaultPreferences.h"
#include "core/SettingManager.h"
#include "ui/DebugMenu.h"
#include "ui/ForumWindow.h"
#include "ui/InputMap.h"
#include "ui/RichText.h"
#include "ui/SettingsMenu.h"
#include "ui/UserInterface.h"

namespace {

// About 5,000 characters of words mixing one-, two-, three- and four-byte characters.
std::string mixedPost() {
    char const* const pieces[] = {"brick", "\xc4\xaa",         "tower", "\xe1\x8a\xab",    "ramp", "\xe2\x82\xac",
                                  "car",   "\xf0\x9d\x84\x9e", "plate", "\xf0\x9f\x98\xb9"};
    std::string text;
    size_t characters = 0;
    // The loop ends on the characters counted; index only picks the piece and the line breaks.
    for (int index = 0; characters < 5000; index++) {
        std::string const piece = pieces[index % 10];
        text += piece;
        characters += piece.size() > 4 ? piece.size() : 1;
        // A line ends after every 17th piece. As 17 and 10 share no factor, the breaks fall after
        // different pieces instead of the same one each time.
        text += index % 17 == 16 ? "\n" : " ";
        characters++;
    }
    return text;
}

std::vector<qvl::ui::RichTextSpan> mixedSpans() {
    std::string const text = mixedPost();
    size_t const third = text.size() / 3;
    // Four spans that together cover the text once: plain, 40 bytes bold, 30 bytes code, then the
    // plain rest. Offsets count bytes, and each must equal the sum of the lengths before it, so
    // 40, 30 and 70 change together.
    return {{text.substr(0, third), false, false, ""},
            {text.substr(third, 40), true, false, ""},
            {text.substr(third + 40, 30), false, true, ""},
            {text.substr(third + 70), false, false, ""}};
}

void RichTextLayout(benchmark::State& state) {
    qvl::bench::HeadlessInterface headless;
    qvl::ui::RichText text;
    text.setSpans(mixedSpans(), true);
    float const width = static_cast<float>(state.range(0));
    // One ImGui frame stays open around the whole loop, so that starting frames is not part of the
    // time. EndFrame closes it without producing draw data.
    ImGui::NewFrame();
    for (auto _ : state) {
        text.layout(width, 13);
        benchmark::DoNotOptimize(text.runs.data());
    }
    ImGui::EndFrame();
    state.counters["runs"] = static_cast<double>(text.runs.size());
}
BENCHMARK(RichTextLayout)->Arg(200)->Arg(500)->Arg(900)->Unit(benchmark::kMicrosecond);

void ForumFrame(benchmark::State& state) {
    qvl::bench::HeadlessInterface headless;
    {
        qvl::ui::UserInterface ui(false);
        uint32_t now = 1000;
        ui.clock = [&now] { return now; };
        auto forum = std::make_shared<qvl::ui::ForumWindow>();
        // A constant, so nothing the window derives from the time of day can change between frames
        // or runs.
        forum->clock = [] { return int64_t(1767225600); };
        ui.addWindow(forum);
        ui.initAll();
        forum->accountName = "Ann";
        forum->showThread(7, 1, false);
        qvl::online::MasterResult page;
        page.kind = qvl::online::MasterResult::FetchForumThread;
        page.ok = true;
        // The reply is built by hand and carries the tag of the load the window is waiting for. It
        // is read after showThread, which asks for thread 7, the id given to the thread below.
        page.tag = forum->awaitedLoad;
        page.page = page.lastPage = 1;
        qvl::online::MasterForumThread thread;
        thread.id = 7;
        thread.title = "A long thread about towers";
        page.threads = {thread};
        std::vector<qvl::ui::RichTextSpan> const spans = mixedSpans();
        for (int index = 0; index < 25; index++) {
            qvl::online::MasterForumPost post;
            post.id = index + 1;
            post.author = "Builder" + std::to_string(index);
            // The modulo keeps the minute to one digit after the written 0: post 13 gets 23:03:00.
            post.createdAt = "2025-12-31T23:0" + std::to_string(index % 10) + ":00";
            for (qvl::ui::RichTextSpan const& span : spans)
                post.spans.push_back({span.text, span.bold, span.code, span.link});
            page.posts.push_back(post);
        }
        forum->takeResult(page);
        qvl::ui::ForumRequest request;
        // Takes out whatever requests the window has queued, as nobody here answers them; the work
        // is in the condition, so the body is empty.
        while (forum->takeRequest(request)) {
        }
        forum->open();
        runCountingAllocations(state, [&] {
            now += 16;
            ui.render(1920, 1080, false);
        });
    }
}
BENCHMARK(ForumFrame)->Unit(benchmark::kMicrosecond);

// The tab chosen in a window drawn at least once, as a click on it does; whether it shows
// is asked after the next frame.
bool selectTab(char const* windowName, char const* barName, char const* tab, bool onlyAsk = false) {
    // ImGui finds a window by name only once it has been drawn, so a frame must come before this
    // call.
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    // ImGui ids are hashes seeded with their parent's id: the window seeds the bar and the bar
    // seeds the tab. The names must therefore match the menu's own labels exactly.
    ImGuiID const barId = window->GetID(barName);
    for (int index = 0; index < GImGui->TabBars.GetMapSize(); index++)
        if (ImGuiTabBar* bar = GImGui->TabBars.TryGetMapData(index); bar && bar->ID == barId) {
            if (onlyAsk)
                return bar->SelectedTabId == ImHashStr(tab, 0, barId);
            // Only a wish: the bar takes it up when it is next laid out. True here means that the
            // bar was found, not that it has such a tab, which is why callers can ask again with
            // onlyAsk.
            bar->NextSelectedTabId = ImHashStr(tab, 0, barId);
            return true;
        }
    return false;
}

// A collapsing header of the settings menu's graphics tab opened, as a click on it does.
void openHeader(char const* section) {
    ImGuiWindow* window = ImGui::FindWindowByName("Preferences and Settings");
    ImGuiID const tabId = ImHashStr("graphics", 0, window->GetID("tabsSettings"));
    // ImGui keeps a header's open state as an integer under its id in the window's storage; 1 is
    // open and shows from the next frame. The id is seeded with the tab's, the header being drawn
    // inside it.
    window->StateStorage.SetInt(ImHashStr(section, 0, tabId), 1);
}

void ConsoleFrame(benchmark::State& state) {
    qvl::bench::HeadlessInterface headless;
    {
        qvl::ui::UserInterface ui(false);
        uint32_t now = 1000;
        ui.clock = [&now] { return now; };
        auto menu = std::make_shared<qvl::ui::DebugMenu>();
        ui.addWindow(menu);
        ui.initAll();
        menu->adminLoggedIn = true;
        // Mixes the kinds of line: the first flag is set on 200 of them, the second on 1,429, and
        // 3,334 begin as input. Index 0 is all three at once.
        for (int index = 0; index < 10000; index++)
            menu->addLogLine({index % 50 == 0, index % 7 == 0,
                              (index % 3 == 0 ? "INPUT info(" : "line ") + std::to_string(index) +
                                  " of the server's log, long enough to wrap now and then in a narrow window"});
        menu->open();
        // The window and its tab bar must exist before selectTab can look them up.
        ui.render(1920, 1080, false);
        selectTab("Debug Menu", "debugTabs", "Console");
        for (int warm = 0; warm < 10; warm++)
            ui.render(1920, 1080, false);
        for (auto _ : state) {
            now += 16;
            ui.render(1920, 1080, false);
        }
    }
}
BENCHMARK(ConsoleFrame)->Unit(benchmark::kMicrosecond);

void SettingsMenuFrame(benchmark::State& state) {
    qvl::bench::HeadlessInterface headless;
    {
        qvl::ui::UserInterface ui(false);
        uint32_t now = 1000;
        ui.clock = [&now] { return now; };
        auto settings = std::make_shared<qvl::SettingManager>();
        qvl::populateDefaults(settings, false);
        // Menu and input map share one setting manager, filled with the defaults beforehand.
        auto menu = std::make_shared<qvl::ui::SettingsMenu>(settings, std::make_shared<qvl::ui::InputMap>(settings));
        ui.addWindow(menu);
        ui.initAll();
        menu->open();
        ui.render(1920, 1080, false);
        // 0: the first tab; 1: the graphics tab with its two sections open; 2: the 53 key bindings.
        char const* const tabs[] = {nullptr, "graphics", "Keybinds"};
        // Null for 0 leaves the menu on the tab it opens with and the run without a label.
        if (char const* tab = tabs[state.range(0)]) {
            selectTab("Preferences and Settings", "tabsSettings", tab);
            state.SetLabel(tab);
        }
        float closedHeight = 0;
        for (int warm = 0; warm < 10; warm++) {
            ui.render(1920, 1080, false);
            // The frame before this one was the first to show the graphics tab, and ImGui works
            // out a window's content size from the previous frame. So the second frame is the
            // earliest that gives the height with the sections closed.
            if (state.range(0) == 1 && warm == 1) {
                closedHeight = ImGui::FindWindowByName("Preferences and Settings")->ContentSize.y;
                for (char const* section : {"Quality Settings", "Advanced Settings"})
                    openHeader(section);
            }
        }
        // Asked after the warm-up, when the choice has had frames to take effect. An error set
        // before the timed loop makes it run no iterations, so a wrong tab is never measured.
        if (tabs[state.range(0)] && !selectTab("Preferences and Settings", "tabsSettings", tabs[state.range(0)], true))
            state.SkipWithError("the tab did not open");
        // Open sections must make the content taller; an equal height means the header ids did not
        // match.
        if (state.range(0) == 1 && ImGui::FindWindowByName("Preferences and Settings")->ContentSize.y <= closedHeight)
            state.SkipWithError("the sections did not open");
        for (auto _ : state) {
            now += 16;
            ui.render(1920, 1080, false);
        }
    }
}
BENCHMARK(SettingsMenuFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
