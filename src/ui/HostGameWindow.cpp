/*
 * Draws the dialog for hosting a game, with the server's settings on the left and the add-on list
 * on the right. openHost fills the fields from the saved settings and fresh lists of terrains and
 * add-ons, and render then edits those fields in place. A valid start only raises startRequested;
 * the choices leave through takeStartRequest. Changes to add-on ticks pass through addOnsTurnedOn
 * or addOnsTurnedOff, which rewrite the two notes under the list. The left column's height is
 * carried from one frame to the next to size that list.
 */
#include "ui/HostGameWindow.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "simulation/Terrain.h"
#include "ui/TextField.h"

namespace qvl::ui {

namespace {

ImVec4 const missingColor(1.0f, 0.7f, 0.3f, 1.0f);

// A saved setting may be longer than the text fields accept, so it is cut to the same limit that
// render gives them. The limit counts bytes, not characters.
std::string cutHostField(std::string text) {
    if (text.size() > HostGameWindow::maxFieldBytes)
        text.resize(HostGameWindow::maxFieldBytes);
    return text;
}

// Expects a name already in lower case. Searching backwards from position 0 can only match at the
// very start, so this tests a prefix: "gamemode_x" gives 0, "system_x" gives 1 and "my_system_x"
// gives 2.
int groupOf(std::string const& lowered) {
    if (lowered.rfind("gamemode_", 0) == 0)
        return 0;
    if (lowered.rfind("system_", 0) == 0)
        return 1;
    return 2;
}

bool sameIgnoringCase(std::string const& a, std::string const& b) { return lowercase(a) == lowercase(b); }

// The text goes in as an argument, not as the format, so a percent sign in an add-on or account
// name is printed as it stands.
void wrappedNote(std::string const& text) { ImGui::TextWrapped("%s", text.c_str()); }

} // namespace

// Settings may be null: the texts then start empty, the switches off, and the name and port take
// their defaults. Notes, search and busy state of an earlier opening are reset here, before the
// window opens.
void HostGameWindow::openHost(std::shared_ptr<SettingManager> settings, std::string const& account,
                              std::string const& url) {
    accountName = account;
    masterServerAddress = url;
    // Only whether a key exists is kept, which is all that listingNote needs for its wording.
    hasHostingKey = settings && !settings->getString("hosting/hostingkey").empty();
    note.clear();
    busy = false;
    name = settings ? cutHostField(settings->getString("hosting/servername")) : std::string();
    if (name.empty())
        name = "Quorvale Server";
    password = settings ? cutHostField(settings->getString("hosting/password")) : std::string();
    // Without settings the port is 0, which falls outside 1024 to 65535 and so becomes the
    // default, as an out-of-range saved port does.
    port = settings ? settings->getInt("hosting/port") : 0;
    if (port < 1024 || port > 65535)
        port = defaultPort;
    // A saved wish to be listed counts only if canAdvertise agrees. Otherwise the window would
    // open with a choice selected whose button render disables.
    listed = settings && settings->getBool("hosting/listserver") && canAdvertise();
    customDecals = settings && settings->getBool("hosting/customdecals");
    terrains = simulation::Terrain::findTerrains();
    // -1 means flat ground. It stays so when the saved terrain is empty or no longer among those
    // found.
    terrainChoice = -1;
    std::string wanted = settings ? lowercase(settings->getString("hosting/terrain")) : std::string();
    for (size_t i = 0; i < terrains.size(); i++)
        if (lowercase(terrains[i]) == wanted)
            terrainChoice = static_cast<int>(i);
    addOns = content::getAddOnListing();
    // Game modes come first, then system add-ons, then the rest, each group by name without regard
    // to case. Names that differ only in case compare equal, and the stable sort leaves them in
    // the order they were listed.
    std::stable_sort(addOns.begin(), addOns.end(), [](content::AddOnListing const& a, content::AddOnListing const& b) {
        std::string x = lowercase(a.name), y = lowercase(b.name);
        int groupX = groupOf(x), groupY = groupOf(y);
        if (groupX != groupY)
            return groupX < groupY;
        return x < y;
    });
    addOnSearch[0] = 0;
    // With no height measured yet, renderAddOns falls back to its default list height for the
    // first frame.
    addOnColumnHeight = 0;
    requirementsNote.clear();
    missingNote.clear();
    open();
}

// Leaves every output untouched when it returns false, so the caller may read them only after
// true.
bool HostGameWindow::takeStartRequest(std::string& serverName, int& serverPort, std::string& serverPassword,
                                      bool& isListed, bool& allowCustomDecals, std::string& terrainName,
                                      std::vector<content::AddOnListing>& chosen) {
    if (!take(startRequested))
        return false;
    serverName = name;
    serverPort = port;
    serverPassword = password;
    isListed = listed;
    allowCustomDecals = customDecals;
    // An index outside the list, -1 included, is passed on as an empty name, which stands for flat
    // ground.
    terrainName = terrainChoice >= 0 && terrainChoice < static_cast<int>(terrains.size()) ? terrains[terrainChoice]
                                                                                          : std::string();
    // The whole list is handed over, including add-ons that are off; the caller tells them apart
    // by their enabled flag.
    chosen = addOns;
    return true;
}

// Finds the search text anywhere in the name, ignoring case; an empty search matches every add-on.
// The list and the All and None buttons share this test, so the buttons change only what is shown.
bool HostGameWindow::matchesFilter(std::string const& addOnName) const {
    std::string search = lowercase(addOnSearch);
    return search.empty() || lowercase(addOnName).find(search) != std::string::npos;
}

// Builds up to three parts: what the add-on is, what it needs, and which of those needs have no
// entry in addOns. An add-on with a script, no System_ prefix and no requirements yields an empty
// text, and the caller then shows no tooltip.
std::string HostGameWindow::addOnTooltip(content::AddOnListing const& listing) const {
    std::string text;
    if (listing.name.rfind("System_", 0) == 0)
        text = "Part of the base game. Turning it off takes that part out of your game, and anything that needs it "
               "may not work.";
    else if (!listing.hasScript && listing.hasShapes)
        text = "Only brings bricks.";
    else if (!listing.hasScript)
        text = "Has no server.lua and no bricks, so nothing is loaded from this folder and turning it on or off "
               "changes nothing. Anything of it that was ported lives in another add-on: the lights and emitters "
               "Blockland saves use are in System_BlocklandImports and System_Emitters.";
    if (listing.requirements.empty())
        return text;
    if (!text.empty())
        text += "\n\n";
    text += "Needs " + content::addOnNameList(listing.requirements) + ", which turn on with it.";
    std::vector<std::string> missing;
    for (std::string const& required : listing.requirements)
        if (std::none_of(addOns.begin(), addOns.end(),
                         [&](content::AddOnListing const& other) { return sameIgnoringCase(other.name, required); }))
            missing.push_back(required);
    if (!missing.empty())
        text += " " + content::addOnNameList(missing) + (missing.size() == 1 ? " isn't" : " aren't") +
                " in your Add-ons folder.";
    return text;
}

// Expects the named add-ons to be enabled already. One pair of lists goes through every call, and
// the notes are built from it after the loop, so a batch gets one summary. An empty batch clears
// both notes.
void HostGameWindow::addOnsTurnedOn(std::vector<std::string> const& names) {
    std::vector<std::string> enabled, missing;
    for (std::string const& turnedOn : names)
        content::enableAddOnRequirements(addOns, turnedOn, enabled, missing);
    std::string subject = names.size() == 1 ? names[0] : "what you turned on";
    requirementsNote = enabled.empty() ? std::string() : content::requiredAddOnsEnabledNote(enabled.size());
    if (missing.empty()) {
        missingNote.clear();
        return;
    }
    bool one = missing.size() == 1;
    missingNote = subject + " needs " + content::addOnNameList(missing) + ", which " + (one ? "isn't" : "aren't") +
                  " in your Add-ons folder, so it may not work. Look for " + (one ? "it" : "them") +
                  " under Add-ons on the main menu.";
}

// Turns nothing else off: it only reports which of the named add-ons are still required by one
// that is on. Callers clear the enabled flags of the whole batch first, so add-ons turned off
// together don't count as needing each other.
void HostGameWindow::addOnsTurnedOff(std::vector<std::string> const& names) {
    missingNote.clear();
    std::vector<std::string> stillNeeded;
    std::string firstNeeder;
    for (std::string const& turnedOff : names) {
        for (content::AddOnListing const& listing : addOns) {
            if (!listing.enabled)
                continue;
            if (std::find(listing.requirements.begin(), listing.requirements.end(), turnedOff) ==
                listing.requirements.end())
                continue;
            // Remembered for the first add-on still needed only, since the note names the needer
            // just when there is a single one.
            if (stillNeeded.empty())
                firstNeeder = listing.name;
            stillNeeded.push_back(turnedOff);
            // One needer is enough. Going on would add the same name again for each further add-on
            // that requires it, and the note would repeat it.
            break;
        }
    }
    if (stillNeeded.empty())
        requirementsNote.clear();
    else if (stillNeeded.size() == 1)
        requirementsNote = stillNeeded[0] + " will still load, since " + firstNeeder + " needs it.";
    else
        requirementsNote =
            content::addOnNameList(stillNeeded) + " will still load, since add-ons that are on need them.";
}

// The order of the tests matters: without a master server neither choice can list the game, so
// that is said before the choice itself is looked at.
std::string HostGameWindow::listingNote() const {
    if (masterServerAddress.empty())
        return "There's no master server set, so nothing can be listed. See the Networking settings.";
    if (listed)
        return hasHostingKey ? "Will appear on server list."
                             : "Will appear on server list. Starting will ask for a hosting key under " + accountName +
                                   " the first time.";
    if (hasHostingKey || !accountName.empty())
        return "Will not post to server-list";
    return "Will not post to server-list. Log in to list.";
}

void HostGameWindow::render() {
    float fontSize = ImGui::GetFontSize();
    float width = fontSize * 14;
    ImGuiStyle const& style = ImGui::GetStyle();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The null pointer takes away the close button while a hosting key is being asked for. ImGui
    // wants End called even when Begin returns false, hence the call before the early return.
    if (!ImGui::Begin(getName().c_str(), busy ? nullptr : &isOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        return;
    }
    // The group makes the whole left column a single item, so that its height can be read once it
    // ends.
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted("Host a non-dedi server");
    ImGui::Dummy(ImVec2(0, fontSize / 4));
    // Both columns are disabled by this one copy, so they agree within a frame even if busy
    // changes while it is drawn.
    bool waiting = busy;
    ImGui::BeginDisabled(waiting);
    ImGui::SetNextItemWidth(width);
    bool pressed = inputTextField("Name", name, maxFieldBytes, ImGuiInputTextFlags_EnterReturnsTrue);
    hoverTooltip("What this game is called in the list players pick from");
    ImGui::SetNextItemWidth(width);
    // The |= operator evaluates its right side even when pressed is already true. A
    // short-circuiting || would leave this field undrawn in the frame in which Enter is pressed in
    // the name field.
    pressed |= inputTextField("Password", password, maxFieldBytes,
                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_Password);
    hoverTooltip("Players have to type this in to join. Leave it empty for a game anyone can walk into");
    ImGui::SetNextItemWidth(width);
    // The number field draws its label as wrapped text, which the column's wrap would break
    // after every letter: the label sits right of the column.
    ImGui::PushTextWrapPos(-1.0f);
    // The number typed is not clamped here; portValid decides below whether the game can start
    // with it.
    ImGui::InputInt("Port", &port, 1, 100);
    ImGui::PopTextWrapPos();
    hoverTooltip("The port players connect to, which has to be open on your router for anyone outside your house to "
                 "reach it");
    bool terrainKnown = terrainChoice >= 0 && terrainChoice < static_cast<int>(terrains.size());
    std::string shownTerrain = terrainKnown ? simulation::Terrain::displayName(terrains[terrainChoice]) : "Flat ground";
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("Terrain", shownTerrain.c_str())) {
        if (ImGui::Selectable("Flat ground", !terrainKnown))
            terrainChoice = -1;
        for (size_t i = 0; i < terrains.size(); i++) {
            // The index serves as the ID, so two terrains with the same display name remain
            // separate entries.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(simulation::Terrain::displayName(terrains[i]).c_str(),
                                  terrainChoice == static_cast<int>(i)))
                terrainChoice = static_cast<int>(i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    hoverTooltip("What the ground is made of: the flat grass, or hills from one of the Terrain_ add-ons, repeating "
                 "forever. It can't change once the game is going");
    if (ImGui::Button("Environment...", ImVec2(width, 0)))
        skyRequested = true;
    hoverTooltip(
        "Which sky the game starts with, the day's colors and fog, the time of day and how fast it passes, and "
        "the wind and weather");
    // Only the Advertised button is held back; Silent stays available, so there is a valid choice
    // without a master server or login.
    ImGui::BeginDisabled(!canAdvertise());
    if (ImGui::RadioButton("Advertised", listed))
        listed = true;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::RadioButton("Silent", !listed))
        listed = false;
    wrappedNote(listingNote());
    ImGui::Checkbox("Custom faces and shirts", &customDecals);
    hoverTooltip(
        "Players can wear face and shirt images of their own, which are passed on to everyone else. Nothing is "
        "saved on your computer");
    ImGui::Dummy(ImVec2(0, fontSize / 4));
    // Two buttons and the gap between them fill the column: a width of 196 with a spacing of 8
    // gives 94 each.
    float half = (width - style.ItemSpacing.x) / 2;
    // This greys out the button only. Enter in a text field also sets pressed, so the name and
    // port are checked again below before a start is requested.
    bool startable = !name.empty() && portValid();
    ImGui::BeginDisabled(!startable);
    pressed |= ImGui::Button("Start Game", ImVec2(half, 0));
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(half, 0)))
        close();
    ImGui::EndDisabled();

    // Without an attempt to start, or with an empty name, this shows what still has to be put
    // right, the port before the name. An attempt with a name goes on to the port check, and only
    // then to the request.
    if (!(pressed && !name.empty())) {
        if (!portValid()) {
            char text[64];
            std::snprintf(text, sizeof text, "The port has to be between %i and %i.", 1024, 65535);
            wrappedNote(text);
        } else if (name.empty()) {
            wrappedNote("Give the game a name first.");
        }
    } else if (!portValid()) {
        char text[64];
        std::snprintf(text, sizeof text, "The port has to be between %i and %i.", 1024, 65535);
        wrappedNote(text);
    } else if (!busy) {
        startRequested = true;
    }
    if (busy)
        ImGui::TextUnformatted("Asking for a hosting key...");
    else if (!note.empty())
        wrappedNote(note);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // After EndGroup the last item is the group itself, so this is the height of the whole left
    // column. It must be read before another item is drawn.
    float leftHeight = ImGui::GetItemRectSize().y;

    ImGui::SameLine(0, style.ItemSpacing.x * 3);
    ImGui::BeginDisabled(waiting);
    renderAddOns(fontSize * 16);
    ImGui::EndDisabled();
    // The add-on list is sized by the left column of the frame before.
    addOnColumnHeight = leftHeight;
    ImGui::End();
}

// Draws the heading, search row, list and notes, and gives the list the height that the rest
// leaves of the left column.
void HostGameWindow::renderAddOns(float width) {
    ImGuiStyle const& style = ImGui::GetStyle();
    float fontSize = ImGui::GetFontSize();
    float start = ImGui::GetCursorPosY();
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    int on = static_cast<int>(std::count_if(addOns.begin(), addOns.end(),
                                            [](content::AddOnListing const& listing) { return listing.enabled; }));
    ImGui::Text("Add-ons (%i of %i on)", on, static_cast<int>(addOns.size()));
    hoverTooltip(
        "Which add-ons this game runs. Saved to Add-ons/list.txt, which a dedicated server run from this folder "
        "uses too");
    float noneWidth = ImGui::CalcTextSize("None").x + style.FramePadding.x * 2;
    // The search field leaves room for two buttons and two gaps. Both buttons take the width of
    // "None", so with a width of 256, a spacing of 8 and buttons of 40 the field gets 160.
    ImGui::SetNextItemWidth(width - 2 * (style.ItemSpacing.x + noneWidth));
    ImGui::InputTextWithHint("##AddOnFilter", "Search", addOnSearch, sizeof addOnSearch);
    ImGui::SameLine();
    if (ImGui::Button("All", ImVec2(noneWidth, 0))) {
        std::vector<std::string> names;
        for (content::AddOnListing& listing : addOns) {
            // Add-ons already on are passed over, so names holds just those this click changed and
            // the notes speak only of them.
            if (!listing.enabled && matchesFilter(listing.name)) {
                listing.enabled = true;
                names.push_back(listing.name);
            }
        }
        addOnsTurnedOn(names);
    }
    hoverTooltip("Turn on every add-on the search shows, and whatever they need");
    ImGui::SameLine();
    if (ImGui::Button("None", ImVec2(noneWidth, 0))) {
        std::vector<std::string> names;
        for (content::AddOnListing& listing : addOns) {
            if (listing.enabled && matchesFilter(listing.name)) {
                listing.enabled = false;
                names.push_back(listing.name);
            }
        }
        addOnsTurnedOff(names);
    }
    hoverTooltip("Turn off every add-on the search shows");

    // For example, a left column of 400 with 50 used above the list leaves 350; a note 30 high
    // with a spacing of 4 lowers that to 316. The notes are drawn below the list, so their room is
    // taken off beforehand.
    float height = addOnColumnHeight - (ImGui::GetCursorPosY() - start);
    for (std::string const* text : {&requirementsNote, &missingNote})
        if (!text->empty())
            height -= ImGui::CalcTextSize(text->c_str(), nullptr, false, width).y + style.ItemSpacing.y;
    // Covers the first frame, when the column height is still 0, and notes so long that they would
    // squeeze the list. At a font size of 14, anything under 84 becomes 168.
    if (height < fontSize * 6)
        height = fontSize * 12;
    ImGui::BeginChild("AddOnList", ImVec2(width, height), true);
    if (addOns.empty()) {
        ImGui::TextWrapped("There's nothing in the Add-ons folder. Get some from Add-ons on the main menu.");
    } else {
        for (size_t i = 0; i < addOns.size(); i++) {
            content::AddOnListing& listing = addOns[i];
            if (!matchesFilter(listing.name))
                continue;
            // The ID is the place in the full list, not among the rows shown, so a row keeps its
            // identity while the search text changes.
            ImGui::PushID(static_cast<int>(i));
            if (checkboxText(listing.name, &listing.enabled)) {
                // The flag already holds its new value here, which both handlers rely on:
                // addOnsTurnedOff skips every listing that is off when it looks for needers.
                if (listing.enabled)
                    addOnsTurnedOn({listing.name});
                else
                    addOnsTurnedOff({listing.name});
            }
            if (ImGui::IsItemHovered()) {
                std::string text = addOnTooltip(listing);
                if (!text.empty()) {
                    wrappedTooltip(text.c_str());
                }
            }
            // Marks add-ons without a script, so that a tick which brings only bricks, or nothing
            // at all, can be told from the others without hovering.
            if (!listing.hasScript) {
                ImGui::SameLine();
                ImGui::TextDisabled(listing.hasShapes ? "bricks" : "not loaded");
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    if (!requirementsNote.empty())
        wrappedNote(requirementsNote);
    if (!missingNote.empty()) {
        // Only the note about absent add-ons is coloured; the pop must follow it, or the colour
        // would carry over to whatever is drawn next.
        ImGui::PushStyleColor(ImGuiCol_Text, missingColor);
        wrappedNote(missingNote);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

} // namespace qvl::ui
