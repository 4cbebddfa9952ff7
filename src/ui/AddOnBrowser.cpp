/*
 * Draws a window over a list of downloadable add-ons and turns clicks into requests that a caller
 * collects. setAddOns replaces the list, and prepare derives lower-cased search fields, shown
 * texts and tab counts from it, in a second vector whose index i belongs to addOns[i]. A render
 * takes in the tab, sort order and search text, sorts if that is due, and only then draws the
 * table and the details, which both rely on those indices. The selection is held by name and the
 * download request by id, so both survive a sort that moves the entries.
 */
#include "ui/AddOnBrowser.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include <imgui.h>

#include "content/ContentFile.h"
#include "core/StringFunctions.h"

namespace qvl::ui {

namespace {

ImVec4 const installedColor(0.55f, 0.85f, 0.55f, 1.0f);

// Byte order, a text before any longer text that begins with it.
bool textBefore(std::string const& a, std::string const& b) { return a < b; }

// A negative size counts as 0 and one past 32 bits is held at UINT32_MAX; a bare cast would wrap,
// so that 4294967296 bytes would show as 0.
std::string sizeTextOf(int64_t size) {
    uint64_t bytes = size < 0 ? 0 : static_cast<uint64_t>(size);
    return content::contentFileSizeName(static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
}

} // namespace

std::string dateText(std::string const& text) { return text.substr(0, 10); }

int AddOnBrowser::tabOf(std::string const& category) {
    // Tab 0 is skipped: its category text is empty, so an add-on without a category would land
    // there rather than in the last tab.
    for (int i = 1; i < tabCount; i++)
        if (category == tabCategories[i])
            return i;
    return tabCount - 1;
}

void AddOnBrowser::setAddOns(std::vector<AddOnListEntry> rows, std::string const& status) {
    addOns = std::move(rows);
    statusText = status;
    // The sort waits for the next render, but prepare has to run now, because isShown and
    // sortAddOns index prepared by the position in addOns.
    needsSort = true;
    prepare();
}

void AddOnBrowser::prepare() {
    prepared.clear();
    prepared.reserve(addOns.size());
    // No filter can show more rows than there are entries, so renderTable never has to grow this
    // list.
    shownRows.reserve(addOns.size());
    std::fill(std::begin(tabCounts), std::end(tabCounts), 0);
    for (AddOnListEntry const& entry : addOns) {
        Prepared& row = prepared.emplace_back();
        row.name = lowercase(entry.name);
        row.title = lowercase(entry.title);
        row.author = lowercase(entry.author);
        row.description = lowercase(entry.description);
        row.sizeText = sizeTextOf(entry.size);
        row.date = dateText(entry.addedAt);
        row.tab = tabOf(entry.category);
        // Counted under "All" and under its own tab, whatever the search or the switch hides: 3
        // weapons and 2 bricks give 5, 3 and 2.
        tabCounts[0]++;
        tabCounts[row.tab]++;
    }
}

// State and note have no prepared copy and no part in the sort order, so neither prepare nor a
// sort is needed afterwards. An unknown id changes nothing.
void AddOnBrowser::setAddOnState(int id, int state, std::string const& note) {
    for (AddOnListEntry& row : addOns) {
        if (row.id == id) {
            row.state = state;
            row.note = note;
        }
    }
}

bool AddOnBrowser::takeDownloadRequest(AddOnListEntry& row) {
    if (downloadRequest == 0)
        return false;
    int id = downloadRequest;
    // Cleared before the lookup, so a request for an add-on that a newer list no longer has is
    // dropped instead of being tried again.
    downloadRequest = 0;
    for (AddOnListEntry const& entry : addOns) {
        if (entry.id == id) {
            row = entry;
            return true;
        }
    }
    return false;
}

// The pointer leads into addOns and holds only until the list is replaced or sorted. Of several
// entries with the same name, the first is returned.
AddOnListEntry* AddOnBrowser::selected() {
    if (selectedName.empty())
        return nullptr;
    for (AddOnListEntry& entry : addOns)
        if (entry.name == selectedName)
            return &entry;
    return nullptr;
}

// The text search comes last, as the costliest test. The search text has to occur as a whole,
// blanks included, within one field: "red car" doesn't find an entry named "red" with the title
// "car".
bool AddOnBrowser::isShown(size_t index) const {
    Prepared const& row = prepared[index];
    if (tab != 0 && row.tab != tab)
        return false;
    if (hideInstalled && addOns[index].state == AddOnListEntry::installed)
        return false;
    if (loweredSearch.empty())
        return true;
    for (std::string const* field : {&row.name, &row.title, &row.author, &row.description})
        if (field->find(loweredSearch) != std::string::npos)
            return true;
    return false;
}

// Sorts a list of indices and then moves both vectors by it, so that prepared[i] still belongs to
// addOns[i]. Ties in downloads or date fall back to the lower-cased name, and equal names keep
// their former order because the sort is stable.
void AddOnBrowser::sortAddOns() {
    std::vector<size_t> order(addOns.size());
    std::iota(order.begin(), order.end(), size_t(0));
    auto byName = [&](size_t a, size_t b) { return textBefore(prepared[a].name, prepared[b].name); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (sortOrder == 0 && addOns[a].downloads != addOns[b].downloads)
            return addOns[a].downloads > addOns[b].downloads;
        // Newest first by comparing text, which works because year, month and day come in that
        // order: "2026-10-01" is listed above "2026-09-21".
        if (sortOrder == 1 && addOns[a].addedAt != addOns[b].addedAt)
            return textBefore(addOns[b].addedAt, addOns[a].addedAt);
        return byName(a, b);
    });
    std::vector<AddOnListEntry> sortedEntries;
    std::vector<Prepared> sortedPrepared;
    sortedEntries.reserve(order.size());
    sortedPrepared.reserve(order.size());
    for (size_t index : order) {
        sortedEntries.push_back(std::move(addOns[index]));
        sortedPrepared.push_back(std::move(prepared[index]));
    }
    addOns = std::move(sortedEntries);
    prepared = std::move(sortedPrepared);
}

void AddOnBrowser::render() {
    // addOns is public, so its length may have been changed without setAddOns; the derived rows
    // are then rebuilt before anything indexes them. A change that keeps the length isn't noticed
    // here.
    if (prepared.size() != addOns.size())
        prepare();
    ImGuiViewport const* viewport = ImGui::GetMainViewport();
    float fontSize = ImGui::GetFontSize();
    // With a 16 pixel font, a viewport 1920 wide gives max(736, 1152) = 1152, while one 700 wide
    // gives 736, cut to 672 so that the window fits.
    float width = std::min(std::max(fontSize * 46, viewport->Size.x * 0.6f), viewport->Size.x * 0.96f);
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_FirstUseEver);
    // End is due even when Begin returns false, as it does for a collapsed window.
    if (!ImGui::Begin(getName().c_str(), &isOpen)) {
        ImGui::End();
        return;
    }
    if (ImGui::BeginTabBar("AddOnTabs", ImGuiTabBarFlags_FittingPolicyScroll)) {
        for (int i = 0; i < tabCount; i++) {
            char label[64];
            // Only the text from ### on makes the tab's id, so a changed count doesn't turn it
            // into a new tab and lose which one is open.
            std::snprintf(label, sizeof label, "%s (%d)###%s", tabNames[i], tabCounts[i], tabNames[i]);
            if (ImGui::BeginTabItem(label)) {
                tab = i;
                ImGui::EndTabItem();
            }
        }
        ImGui::EndTabBar();
    }
    if (ImGui::Button("Refresh"))
        refreshRequested = true;
    ImGui::SameLine();
    ImGuiStyle const& style = ImGui::GetStyle();
    // Room for the longest sort name and the arrow, so the combo keeps its width whichever is
    // chosen.
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("Most downloaded").x + ImGui::GetFrameHeight() +
                            style.FramePadding.x * 2);
    if (ImGui::BeginCombo("Sort", sortNames[std::clamp(sortOrder, 0, sortCount - 1)])) {
        for (int i = 0; i < sortCount; i++) {
            if (ImGui::Selectable(sortNames[i], i == sortOrder)) {
                sortOrder = i;
                needsSort = true;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::Checkbox("Hide installed", &hideInstalled);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##search", "Search names, authors and descriptions", search, sizeof search);
    // Lower-cased in place into a string whose capacity stays: no allocation per frame.
    loweredSearch.assign(search);
    for (char& c : loweredSearch)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (needsSort) {
        sortAddOns();
        needsSort = false;
    }
    renderTable();
    renderDetails();

    // Sized for the longest label, so the buttons stay put while the text changes with the state.
    float buttonWidth = std::max(fontSize * 8, ImGui::CalcTextSize("Downloading...").x + style.FramePadding.x * 2);
    // Looked up only now: the sort may have moved the entries, and a click in the table may have
    // changed the selection.
    AddOnListEntry* entry = selected();
    char const* label = "Download";
    bool enabled = false;
    if (entry && entry->state == AddOnListEntry::downloading)
        label = "Downloading...";
    else if (entry && entry->state == AddOnListEntry::installed)
        label = "Installed";
    else if (entry)
        enabled = !entry->downloadUrl.empty();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(label, ImVec2(buttonWidth, 0)) && entry)
        downloadRequest = entry->id;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Back", ImVec2(buttonWidth, 0)))
        close();
    if (!addOns.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
        ImGui::TextWrapped("Downloads go into your Add-ons folder, for hosting with or for already having a server's "
                           "content.");
        ImGui::PopStyleColor();
    }
    ImGui::End();
}

void AddOnBrowser::renderTable() {
    ImGuiStyle const& style = ImGui::GetStyle();
    float padding = style.CellPadding.x * 2;
    ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter | ImGuiTableFlags_BordersInnerV |
                            ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    bool drewRow = false;
    if (ImGui::BeginTable("AddOnList", 5, flags, ImVec2(0, ImGui::GetFontSize() * 10))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Add-on", ImGuiTableColumnFlags_WidthStretch, 3);
        ImGui::TableSetupColumn("Author", ImGuiTableColumnFlags_WidthStretch, 2);
        // Sample texts set the widths of the fixed columns, so they follow the font; the first two
        // columns share what is left 3 to 2.
        ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed,
                                ImGui::CalcTextSize("1023 Bytes").x + padding);
        ImGui::TableSetupColumn("Added", ImGuiTableColumnFlags_WidthFixed,
                                ImGui::CalcTextSize("2026-09-21").x + padding);
        ImGui::TableSetupColumn("Downloads", ImGuiTableColumnFlags_WidthFixed,
                                ImGui::CalcTextSize("Downloads").x + padding);
        ImGui::TableHeadersRow();
        // Filtered first, then only the rows in view are drawn: a long catalogue costs a frame
        // no more than the table's height. The list keeps its capacity, so this allocates nothing.
        shownRows.clear();
        for (size_t i = 0; i < addOns.size(); i++)
            if (isShown(i))
                shownRows.push_back(i);
        drewRow = !shownRows.empty();
        // The clipper reckons with rows of equal height, so a row drawn taller than the rest would
        // upset the scrolling.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(shownRows.size()));
        while (clipper.Step())
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; row++)
                renderRow(shownRows[static_cast<size_t>(row)]);
        ImGui::EndTable();
    }
    if (!drewRow) {
        ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
        if (!addOns.empty())
            ImGui::TextWrapped("Nothing here matches.");
        else if (!statusText.empty())
            ImGui::TextWrapped("%s", statusText.c_str());
        ImGui::PopStyleColor();
    }
}

void AddOnBrowser::renderRow(size_t i) {
    AddOnListEntry const& entry = addOns[i];
    // Kept in a local so that the push here and the pop at the end go by the same value; ImGui's
    // style stack has to balance.
    bool installed = entry.state == AddOnListEntry::installed;
    if (installed)
        ImGui::PushStyleColor(ImGuiCol_Text, installedColor);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // The selectables all have the label "##row", so the index is what keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    // The name comes from the master server: drawn as plain text beside an id-only selectable, so
    // that "##" or "%" in it is shown rather than read as part of a label.
    if (ImGui::Selectable("##row", entry.name == selectedName, ImGuiSelectableFlags_SpanAllColumns))
        selectedName = entry.name;
    if (!entry.title.empty() && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", entry.title.c_str());
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(entry.name.c_str());
    ImGui::PopID();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(entry.author.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(prepared[i].sizeText.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(prepared[i].date.c_str());
    ImGui::TableNextColumn();
    ImGui::Text("%d", entry.downloads);
    if (installed)
        ImGui::PopStyleColor();
}

void AddOnBrowser::renderDetails() {
    ImGui::BeginChild("Details", ImVec2(0, ImGui::GetFontSize() * 6.5f), true);
    AddOnListEntry const* entry = selected();
    if (!entry) {
        if (!addOns.empty())
            ImGui::TextDisabled("Pick an add-on to see what it is.");
        ImGui::TextDisabled("Add-ons in green are already in your Add-ons folder.");
        ImGui::EndChild();
        return;
    }
    // The entry's place in the vector, which is also its place in prepared.
    size_t index = static_cast<size_t>(entry - addOns.data());
    if (!entry->title.empty() && entry->title != entry->name)
        ImGui::Text("%s (%s)", entry->title.c_str(), entry->name.c_str());
    else
        ImGui::TextUnformatted(entry->name.c_str());
    // Built into a kept buffer: its capacity stays, so a frame with a selection allocates nothing.
    char count[16];
    // The longest int, -2147483648, needs 11 characters and the terminator.
    std::snprintf(count, sizeof count, "%d", entry->downloads);
    detailsLine.clear();
    if (!entry->author.empty())
        detailsLine.append("By ").append(entry->author).append(", ");
    detailsLine.append(prepared[index].sizeText)
        .append(", added ")
        .append(prepared[index].date)
        .append(", downloaded ")
        .append(count)
        .append(entry->downloads == 1 ? " time" : " times");
    // Passed through "%s" because the author's name may hold a percent sign.
    ImGui::TextDisabled("%s", detailsLine.c_str());
    if (!entry->note.empty())
        ImGui::TextWrapped("%s", entry->note.c_str());
    ImGui::Separator();
    if (entry->description.empty())
        ImGui::TextDisabled("It doesn't say anything about itself.");
    else
        ImGui::TextWrapped("%s", entry->description.c_str());
    ImGui::EndChild();
}

} // namespace qvl::ui
