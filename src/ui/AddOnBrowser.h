#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl::ui {

// One add-on of the master server's catalogue, with its download state and note.
struct AddOnListEntry {
    enum State { notInstalled = 0, downloading = 1, installed = 2 };

    int id = 0;
    std::string name;
    std::string description;
    int state = notInstalled;
    std::string note;
    std::string title;
    std::string category;
    std::string author;
    int64_t size = 0;
    std::string sha256; // lower-case hexadecimal; empty when the listing gave none
    int downloads = 0;
    std::string addedAt; // begins with the date as year-month-day
    std::string downloadUrl;
};

// The first 10 characters of a date-time text, or the whole text when it is shorter.
std::string dateText(std::string const& text);

// "Add-ons": the catalogue in category tabs with counts, a sort order, a search, a switch that
// hides installed add-ons, the chosen add-on's details and its download button. The client
// fills it and takes its refresh and download requests once a frame.
class AddOnBrowser : public Window {
public:
    static constexpr int tabCount = 7;
    static constexpr char const* tabNames[tabCount] = {"All",    "Vehicles", "Weapons", "Gamemodes",
                                                       "Bricks", "Music",    "Other"};
    static constexpr char const* tabCategories[tabCount] = {"",      "vehicle", "weapon", "gamemode",
                                                            "brick", "music",   "other"};
    static constexpr int sortCount = 3;
    static constexpr char const* sortNames[sortCount] = {"Most downloaded", "Most recent", "Name"};
    static constexpr size_t searchBytes = 128;

    AddOnBrowser() : Window("Add-ons") {}

    void render() override;

    // A new catalogue; sorted at the next draw. The selection (a name) stays.
    void setAddOns(std::vector<AddOnListEntry> rows, std::string const& status);
    void setAddOnState(int id, int state, std::string const& note);
    bool takeRefreshRequest() { return take(refreshRequested); }
    // The download button's add-on, when it is still listed.
    bool takeDownloadRequest(AddOnListEntry& row);
    AddOnListEntry* selected();
    bool isShown(size_t index) const;
    void sortAddOns();
    // The tab an add-on belongs to: 1 to 5 by its category, 6 for any other.
    static int tabOf(std::string const& category);

    std::vector<AddOnListEntry> addOns;
    std::string statusText;
    std::string selectedName;
    int tab = 0;
    int sortOrder = 0;
    bool needsSort = true;
    char search[searchBytes] = {};
    bool hideInstalled = false;
    bool refreshRequested = false;
    int downloadRequest = 0;

private:
    // What filtering and drawing need of each entry, made once per list so that a frame
    // allocates nothing: the lower-cased search fields, the tab and the shown texts.
    struct Prepared {
        std::string name, title, author, description;
        std::string sizeText, date;
        int tab = 6;
    };
    void prepare();
    void renderTable();
    void renderRow(size_t index);
    void renderDetails();

    std::vector<Prepared> prepared;
    std::string loweredSearch;
    std::vector<size_t> shownRows; // indices into addOns that pass the tab, search and switch
    std::string detailsLine;
    int tabCounts[tabCount] = {};
};

} // namespace qvl::ui
