/*
 * Lists the saved builds with their pictures in a window and collects the player's wish to save or
 * load one. refresh rebuilds the rows from the save files, giving a row a GL texture from the
 * picture in the save or from one drawn out of its bricks. Buttons in render either raise a
 * request at once or set one of the ask flags, which renderPopups turns into a question whose
 * answer raises the request. A caller then collects it with takeSaveRequest or takeLoadRequest,
 * together with the name and options fixed when the button was pressed. Textures belong to their
 * rows, so rows that have one must be dropped while the GL context is current.
 */
#include "ui/BrickSaveMenu.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <imgui.h>

#include "bricks/Brick.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "saves/TopDownPicture.h"

namespace qvl::ui {

namespace {

constexpr char const* blanks = " \t";

// Inner blanks stay: " \tHouse " has first 2 and last 6, which leaves the 5 characters "House".
// Text of blanks alone returns early, since substr from npos would throw.
std::string trimmed(std::string const& text) {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// An empty text counts as blank too, since nothing is found in it.
bool onlyBlanks(char const* text) { return std::string(text).find_first_not_of(blanks) == std::string::npos; }

// The frame-coloured square that stands for a missing picture; its top left at the cursor.
ImVec2 placeholder(float side) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + side, at.y + side),
                                              ImGui::GetColorU32(ImGuiCol_FrameBg));
    // Drawing on the draw list doesn't move the cursor; the Dummy takes up the space, so what
    // follows is laid out as if after a picture.
    ImGui::Dummy(ImVec2(side, side));
    return at;
}

// The texture name is widened to pointer size before it becomes an ImTextureID. Corner (0, 0) is
// the first pixel uploaded, so the picture's first row is drawn at the top.
void picture(unsigned texture, float side) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(side, side), ImVec2(0, 0),
                 ImVec2(1, 1));
}

// Centred on the main viewport each time it opens.
void centreNext() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

constexpr ImGuiWindowFlags popupFlags = ImGuiWindowFlags_AlwaysAutoResize;

// A question's two buttons: "Replace" raises the request; either closes the popup (true).
bool replaceOrCancel(bool& request) {
    bool closed = false;
    if (ImGui::Button("Replace")) {
        request = true;
        closed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel"))
        closed = true;
    // A button doesn't close a modal by itself, and this call works only between the popup's Begin
    // and End, so replaceOrCancel has to be called there.
    if (closed)
        ImGui::CloseCurrentPopup();
    return closed;
}

} // namespace

BrickSaveMenu::Entry::~Entry() { deleteTexture(); }

BrickSaveMenu::Entry::Entry(Entry&& other) noexcept
    : fileName(std::move(other.fileName)), isBlockland(other.isBlockland), savedBy(std::move(other.savedBy)),
      savedAt(other.savedAt), brickCount(other.brickCount), texture(other.texture) {
    // The name now has one owner; left in both, it would be deleted when the source is destroyed
    // and this row would lose its picture.
    other.texture = 0;
}

BrickSaveMenu::Entry& BrickSaveMenu::Entry::operator=(Entry&& other) noexcept {
    // Without this check, assigning an entry to itself would delete its own texture first.
    if (this != &other) {
        deleteTexture();
        fileName = std::move(other.fileName);
        isBlockland = other.isBlockland;
        savedBy = std::move(other.savedBy);
        savedAt = other.savedAt;
        brickCount = other.brickCount;
        texture = other.texture;
        other.texture = 0;
    }
    return *this;
}

// An entry without a texture makes no GL call, so it can be destroyed where there is no context.
// Zeroing the name makes a second call harmless.
void BrickSaveMenu::Entry::deleteTexture() {
    if (texture) {
        GLuint name = texture;
        glDeleteTextures(1, &name);
        texture = 0;
    }
}

// Both catalogues are kept as plain pointers and read again at each refresh, so they have to
// outlive the menu. types may be null.
BrickSaveMenu::BrickSaveMenu(bricks::BrickTypes const* types, bricks::PrintTypes const* prints)
    : Window("Saved Bricks"), brickTypes(types), printTypes(prints) {}

BrickSaveMenu::~BrickSaveMenu() = default;

// Reads the files before opening, so the first frame already shows the present saves.
void BrickSaveMenu::openMenu() {
    refresh();
    open();
}

// The rows stay and are drawn with placeholders until refresh makes their textures again.
void BrickSaveMenu::clearTextures() {
    for (Entry& entry : entries)
        entry.deleteTexture();
}

// Drops requests and questions not yet taken along with the rows, since they could name a save
// that is no longer listed. The thumbnail cache stays.
void BrickSaveMenu::clearEntries() {
    clearTextures();
    entries.clear();
    selected = -1;
    saveRequested = loadRequested = false;
    askReplaceSave = askReplaceBricks = askSaveWithoutEverything = false;
}

void BrickSaveMenu::refresh() {
    // The selection is an index, which means nothing once the list is rebuilt, so it is carried
    // over by file name. If that file is gone, nothing is selected.
    std::string kept = validSelection() ? entries[selected].fileName : std::string();
    clearTextures();
    entries.clear();
    selected = -1;
    for (saves::BrickSaveListing const& listing : saves::listBrickSaves(true)) {
        Entry entry;
        entry.fileName = listing.fileName;
        entry.isBlockland = listing.blockland;
        entry.savedBy = listing.info.name;
        // Capped before the cast to a signed type, where a larger time would turn negative.
        entry.savedAt = static_cast<int64_t>(std::min<uint64_t>(listing.info.time, INT64_MAX));
        entry.brickCount = listing.info.brickCount;
        if (!listing.info.picture.empty()) {
            entry.texture = makeTexture(listing.info.picture, listing.fileName);
        } else {
            std::string drawn = drawThumbnail(listing);
            if (!drawn.empty())
                entry.texture = makeTexture(drawn, listing.fileName);
        }
        // The entry isn't in the list yet, so the present size is the index it is about to get.
        // The first entry with the name wins.
        if (!kept.empty() && entry.fileName == kept && selected < 0)
            selected = static_cast<int>(entries.size());
        entries.push_back(std::move(entry));
    }
}

// Draws a picture for a save that has none of its own. Reading all the bricks is slow, so the
// result is kept by path and used again while the file's size and write time both stay the same.
std::string BrickSaveMenu::drawThumbnail(saves::BrickSaveListing const& listing) {
    std::string path = "Saves/" + listing.fileName;
    // With an error code these calls don't throw if the file has vanished; they return fixed
    // values, which are compared like any others.
    std::error_code ignored;
    uint64_t size = std::filesystem::file_size(path, ignored);
    std::filesystem::file_time_type time = std::filesystem::last_write_time(path, ignored);
    auto cached = thumbnailCache.find(path);
    if (cached != thumbnailCache.end() && cached->second.size == size && cached->second.time == time)
        return cached->second.picture;

    // Stays empty if the file can't be opened.
    std::vector<bricks::Brick> list;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        saves::BrickCallback collect = [&list](bricks::Brick& brick) { list.push_back(brick); };
        if (listing.blockland) {
            // The Blockland reader needs a catalogue to know
            // any brick by; without one there are none.
            if (brickTypes)
                saves::readBlocklandBricks(in, *brickTypes, printTypes, saves::BlocklandAttachmentLookup{}, collect);
        } else {
            saves::readQvlBricks(in, brickTypes, printTypes, collect, nullptr);
        }
    }
    // Replaces an outdated picture or adds a new one. An empty result is kept as well, so a save
    // that gives no picture isn't read again until its file changes.
    CachedThumbnail& entry = thumbnailCache[path];
    entry.size = size;
    entry.time = time;
    entry.picture = saves::drawBricksFromAbove(list);
    return entry.picture;
}

// Returns a new texture that the caller has to delete, or 0 when there is no picture to show; the
// drawing code takes 0 as the sign for a placeholder.
unsigned BrickSaveMenu::makeTexture(std::string const& picture, std::string const& fileName) {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
    std::string problem;
    // The declared size is checked before anything is decoded: pictures come from other players.
    if (!saves::decodeSavePicture(picture, rgb, width, height, problem) || width <= 0 || height <= 0) {
        error("Couldn't read the picture in " + escapeForLog(fileName));
        return 0;
    }
    // A window made without a graphics context (a test of its list) lists without pictures.
    if (!SDL_GL_GetCurrentContext())
        return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows of RGB bytes are packed without padding: a picture 5 wide has 15 bytes a row, where the
    // default alignment of 4 would step 16 and skew it. The default is put back after the upload
    // for other code that counts on it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // This filter reads the smaller levels, so the texture is incomplete until glGenerateMipmap
    // has made them.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

bool BrickSaveMenu::matchesSearch(Entry const& entry) const {
    // Trimmed and lower-cased like this, "  HOUSE " finds "House.qvl"; a search of blanks alone
    // shows every save.
    std::string query = trimmed(lowercase(searchInput));
    if (query.empty())
        return true;
    if (lowercase(entry.fileName).find(query) != std::string::npos)
        return true;
    return lowercase(entry.savedBy).find(query) != std::string::npos;
}

// Cuts at the last dot only, so "House.old.qvl" gives "House.old". A name whose only dot comes
// first, such as ".qvl", is kept whole rather than becoming empty.
std::string BrickSaveMenu::stemOf(std::string const& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

// An empty result means the time isn't known, and the caller then leaves the line out. That covers
// 0, negative times and those whose year doesn't fit, such as one that refresh capped at
// INT64_MAX.
std::string BrickSaveMenu::dateText(long time) {
    if (time <= 0)
        return {};
    std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return {};
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

// name is written only when this returns true. It is the name submitSave settled on, not what the
// input field holds now.
bool BrickSaveMenu::takeSaveRequest(std::string& name) {
    if (!take(saveRequested))
        return false;
    name = saveName;
    return true;
}

// The three outputs are written only when this returns true, and hold what was set when "Load" was
// pressed.
bool BrickSaveMenu::takeLoadRequest(std::string& name, bool& replace, glm::ivec3& offset) {
    if (!take(loadRequested))
        return false;
    name = loadName;
    replace = loadReplace;
    offset = loadOffset;
    return true;
}

void BrickSaveMenu::submitSave() {
    std::string name = trimmed(saveNameInput);
    if (name.empty())
        return;
    // At least 5 characters, so that something stands before the ending: "House" becomes
    // "House.qvl", "House.QVL" stays, and ".qvl" alone becomes ".qvl.qvl".
    if (!(name.size() >= 5 && lowercase(name.substr(name.size() - 4)) == ".qvl"))
        name += ".qvl";
    saveName = name;
    // Compared without regard to case, so "house" is taken when "House.qvl" is listed. Only the
    // rows of the last refresh are looked at.
    std::string lower = lowercase(name);
    bool taken = std::any_of(entries.begin(), entries.end(),
                             [&](Entry const& entry) { return lowercase(entry.fileName) == lower; });
    if (isAdmin) {
        if (taken)
            askReplaceSave = true;
        else
            saveRequested = true;
    } else {
        // Someone who isn't an admin is first told what the save will lack; whether it also
        // replaces a file is remembered for the question after that.
        localSaveReplaces = taken;
        askSaveWithoutEverything = true;
    }
}

void BrickSaveMenu::render() {
    if (!isOpen)
        return;
    ImGuiStyle const& style = ImGui::GetStyle();
    float font = ImGui::GetFontSize();
    float thumbnailSide = 4.5f * font;
    float listWidth = 24.0f * font;
    float lines = 5.0f * ImGui::GetTextLineHeightWithSpacing();
    // The room left under the window's other rows, and at least two thumbnails. With a 16 pixel
    // font, 4 pixel spacing and a work area 1080 high, h is 1080 - 264 = 816, the preview min(816
    // - 100, 192) = 192 and the list max(292, min(816, 376)) = 376, which is five rows.
    float h = std::max(ImGui::GetMainViewport()->WorkSize.y - 16.5f * font, 2.0f * thumbnailSide);
    float previewSide = std::min(h - lines, 12.0f * font);
    float listHeight = std::max(lines + previewSide, std::min(h, 5.0f * thumbnailSide + 4.0f * style.ItemSpacing.y));
    // Centred each time it opens, beside the chat window rather than under it. Until Dear ImGui
    // has measured it, its size is about the list and the preview with the rows below them.
    ImVec2 const sizeGuess(listWidth + style.ItemSpacing.x + previewSide + 2 * style.WindowPadding.x,
                           listHeight + 8 * ImGui::GetFrameHeightWithSpacing());
    placement.beforeBegin(owner, getName().c_str(), ImGui::GetMainViewport()->GetCenter(), ImVec2(0.5f, 0.5f),
                          sizeGuess);
    if (!ImGui::Begin(getName().c_str(), &isOpen,
                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::End();
        return;
    }

    ImGui::SetNextItemWidth(listWidth);
    ImGui::InputTextWithHint("##search", "Search saves", searchInput, sizeof searchInput);

    if (ImGui::BeginChild("##saves", ImVec2(listWidth, listHeight), true)) {
        if (entries.empty()) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextDisabled("No saves yet. Save the bricks on a server to make one.");
            ImGui::PopTextWrapPos();
        } else {
            bool any = false;
            for (int index = 0; index < static_cast<int>(entries.size()); index++) {
                if (!matchesSearch(entries[index]))
                    continue;
                any = true;
                renderEntry(index, thumbnailSide);
            }
            if (!any)
                ImGui::TextDisabled("No save has that in its name.");
        }
    }
    ImGui::EndChild();
    ImGui::SameLine();
    renderPreview(previewSide);

    ImGui::Separator();
    bool valid = validSelection();
    // The button's body indexes entries by selected without a check of its own, so it relies on
    // being disabled while nothing valid is selected.
    ImGui::BeginDisabled(!(isAdmin && valid));
    if (ImGui::Button("Load")) {
        // Copied now, so the question and the later request speak of the same save whatever the
        // fields hold by then.
        loadName = entries[selected].fileName;
        loadReplace = replaceInput;
        loadOffset = glm::ivec3(offsetInput[0], offsetInput[1], offsetInput[2]);
        if (loadReplace)
            askReplaceBricks = true;
        else
            loadRequested = true;
    }
    ImGui::EndDisabled();
    hoverTooltip(!isAdmin ? "Only admins can load saves"
                 : !valid
                     ? "Pick a save from the list"
                     : "Uploads it to the server, which loads it on top of the bricks that are there, where it was "
                       "saved from plus the offset");
    ImGui::SameLine();
    ImGui::BeginDisabled(!isAdmin);
    ImGui::Checkbox("Replace the bricks that are there", &replaceInput);
    ImGui::EndDisabled();
    if (!isAdmin)
        hoverTooltip("Only admins can load saves");
    ImGui::SameLine();
    if (ImGui::Button("Refresh"))
        refresh();

    ImGui::BeginDisabled(!isAdmin);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Offset");
    static char const* const offsetLabels[3] = {"##offsetX", "##offsetY", "##offsetZ"};
    for (int axis = 0; axis < 3; axis++) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(thumbnailSide);
        // Clamped after each edit, because InputInt itself sets no bounds on what is typed.
        if (ImGui::InputInt(offsetLabels[axis], &offsetInput[axis], 0, 0))
            offsetInput[axis] = std::clamp(offsetInput[axis], -offsetLimit, offsetLimit);
    }
    ImGui::SameLine();
    ImGui::TextDisabled("x, y, z in studs, plates, studs");
    hoverTooltip(
        "Moves the loaded bricks that far from where they were saved, so a save can be loaded beside what's there");
    ImGui::EndDisabled();

    ImGui::Separator();
    if (!isAdmin) {
        // The window fits itself to its content, so without a wrap position this long line would
        // stretch it.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + listWidth + previewSide + style.ItemSpacing.x);
        ImGui::TextDisabled("Not an admin here, so the save has only what your game can see: no brick names, lights, "
                            "music, emitters, spawns, or who built what.");
        ImGui::PopTextWrapPos();
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Save every brick as");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(14.0f * font);
    bool entered =
        ImGui::InputText("##name", saveNameInput, sizeof saveNameInput, ImGuiInputTextFlags_EnterReturnsTrue);
    // Tested after the input field, so this frame's typing already counts.
    bool blank = onlyBlanks(saveNameInput);
    ImGui::SameLine();
    ImGui::BeginDisabled(blank);
    bool pressed = ImGui::Button("Save");
    ImGui::EndDisabled();
    hoverTooltip(isAdmin
                     ? "Asks the server for a copy of every brick and writes it as a .qvl file in your Saves folder, "
                       "with a picture of the build as it looks now"
                     : "Writes the bricks your game can see as a .qvl file in your Saves folder, with a picture of "
                       "the build as it looks now");
    // Enter in the field gets past the disabled button, so blank is tested here again.
    if ((pressed || entered) && !blank)
        submitSave();

    // Drawn before End, because popup ids depend on the window they are opened and begun in.
    renderPopups();
    ImGui::End();
}

// The last lines of a row and of the preview: who saved it and when, each when known.
void BrickSaveMenu::authorAndDate(Entry const& entry) {
    if (!entry.savedBy.empty())
        ImGui::Text("Saved by %s", entry.savedBy.c_str());
    std::string date = dateText(static_cast<long>(entry.savedAt));
    if (!date.empty())
        ImGui::TextUnformatted(date.c_str());
}

// The selectable covers the whole row; the cursor then goes back to its start, and the picture and
// texts are drawn over it. This way a click anywhere in the row selects it.
void BrickSaveMenu::renderEntry(int index, float side) {
    Entry const& entry = entries[index];
    ImGui::PushID(index);
    ImVec2 start = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("##save", index == selected, 0, ImVec2(0.0f, side))) {
        selected = index;
        // Offers the chosen save's name for the next save, cut so that the terminator still fits;
        // the copy takes one byte more than the stem's length to include it.
        std::string stem = stemOf(entry.fileName).substr(0, sizeof saveNameInput - 1);
        std::memcpy(saveNameInput, stem.c_str(), stem.size() + 1);
    }
    ImGui::SetItemAllowOverlap();
    ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(start);
    if (entry.texture)
        picture(entry.texture, side);
    else
        placeholder(side);
    ImGui::SameLine();
    // Four lines beside a picture four and a half lines high: no spacing between them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    ImGui::BeginGroup();
    ImGui::TextUnformatted(entry.fileName.c_str());
    ImGui::TextDisabled("%u bricks%s", entry.brickCount, entry.isBlockland ? ", Blockland save" : "");
    authorAndDate(entry);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    // The next row starts below the taller of the row and its texts.
    ImVec2 end = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(after.x, std::max(after.y, end.y)));
    ImGui::PopID();
}

void BrickSaveMenu::renderPreview(float side) {
    ImGui::BeginGroup();
    bool valid = validSelection();
    if (valid && entries[selected].texture) {
        picture(entries[selected].texture, side);
    } else {
        ImVec2 at = placeholder(side);
        char const* text = valid ? "No picture" : "Pick a save";
        ImVec2 size = ImGui::CalcTextSize(text);
        // Centred in the square: for a side of 192 and a text 80 wide, it starts 56 from the left
        // edge.
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + (side - size.x) / 2, at.y + (side - size.y) / 2),
                                            ImGui::GetColorU32(ImGuiCol_TextDisabled), text);
    }
    if (valid) {
        Entry const& entry = entries[selected];
        // The wrap position is counted from the window's left edge, not from the cursor, so the
        // cursor's own place is added to keep long names under the picture.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + side);
        ImGui::TextUnformatted(entry.fileName.c_str());
        ImGui::Text("%u bricks", entry.brickCount);
        if (entry.isBlockland)
            ImGui::TextUnformatted("Blockland save");
        authorAndDate(entry);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndGroup();
}

// Called both inside the "Save without everything?" popup and at the window's own level. The same
// title gives a different id in each place, so each call draws only the popup opened at its level.
// Returns true in the frame the question is answered.
bool BrickSaveMenu::renderReplaceSave() {
    bool closed = false;
    centreNext();
    if (ImGui::BeginPopupModal("Replace save?", nullptr, popupFlags)) {
        ImGui::Text("You already have a save called %s.", saveName.c_str());
        ImGui::TextUnformatted("Replace it with the bricks on this server?");
        closed = replaceOrCancel(saveRequested);
        ImGui::EndPopup();
    }
    return closed;
}

void BrickSaveMenu::renderPopups() {
    // Opened at the same id level as the matching BeginPopupModal calls below; opened from another
    // level, the ids would differ and no question would appear.
    if (take(askReplaceSave))
        ImGui::OpenPopup("Replace save?");
    if (take(askReplaceBricks))
        ImGui::OpenPopup("Replace bricks?");
    if (take(askSaveWithoutEverything))
        ImGui::OpenPopup("Save without everything?");

    centreNext();
    if (ImGui::BeginPopupModal("Save without everything?", nullptr, popupFlags)) {
        ImGui::TextUnformatted(
            "You aren't an admin here, so the save will have only what your game can see of the bricks:");
        ImGui::TextUnformatted("no brick names, lights, music, emitters, spawns, or who built what.");
        ImGui::TextUnformatted("An admin gets all of it from the server.");
        if (ImGui::Button("Save anyway")) {
            // When a file would be replaced, this popup stays open beneath the second question,
            // and only "Replace" there raises the request.
            if (localSaveReplaces) {
                ImGui::OpenPopup("Replace save?");
            } else {
                saveRequested = true;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            ImGui::CloseCurrentPopup();
        // Opened on top of this one: its answer closes both.
        if (renderReplaceSave())
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // The question an admin gets, opened at the window's level by askReplaceSave.
    renderReplaceSave();

    centreNext();
    if (ImGui::BeginPopupModal("Replace bricks?", nullptr, popupFlags)) {
        ImGui::Text("Every brick on the server goes away, and %s is loaded in their place.", loadName.c_str());
        ImGui::TextUnformatted("Save them first if anyone wants them back.");
        // Only "Replace" raises the load request; "Cancel" leaves the bricks on the server as they
        // are.
        replaceOrCancel(loadRequested);
        ImGui::EndPopup();
    }
}

} // namespace qvl::ui
