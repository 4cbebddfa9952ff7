/*
 * Registers the game's settings with a default, a label, limits or choices and often a tooltip.
 * populateDefaults makes one DefaultAdder and passes it through four groups, whose order becomes
 * the menu's. Two defaults are worked out at run time: the interface scale from the desktop's
 * size, and the hue from an older frame colour or a random number. Both first look for a value
 * already in the SettingManager, so stored settings have to be loaded before populateDefaults
 * runs, or those two are worked out afresh. The one hue is then applied to the interface colours
 * added through hued.
 */
#include "core/DefaultPreferences.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>

#include "core/Logger.h"
#include "core/SettingManager.h"

namespace qvl {

namespace {

// Picks the starting index into the gui/scaling choices, where 0 is Small and 3 is Largest. A
// value already in the settings wins, so the screen is measured only while there is none, and each
// path that can't measure it answers 1, Normal.
int scalingDefault(SettingManager const& settings, bool client) {
    if (settings.getPreference("gui/scaling"))
        return settings.getInt("gui/scaling");
    // Returning here keeps SDL's video from being started when the caller is not a client, for
    // instance on a machine with no display.
    if (!client)
        return 1;
    // The video subsystem stays started; the library start-up starts SDL in full afterwards.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error(std::string("Could not start SDL video to measure the screen, GUI scaling starts at Normal: ") +
              SDL_GetError());
        return 1;
    }
    SDL_DisplayMode mode;
    // Display 0 is the first one SDL lists; the sizes of further monitors play no part.
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        error(std::string("Could not read the desktop resolution, GUI scaling starts at Normal: ") + SDL_GetError());
        return 1;
    }
    info("Desktop is " + std::to_string(mode.w) + "x" + std::to_string(mode.h));
    return scalingForDesktop(mode.w, mode.h);
}

// Finds the hue in degrees from the best source there is: the stored gui/hue, else the hue of a
// stored gui/framecolor, else a random one. The random answer can differ between calls, so
// DefaultAdder calls this once and keeps the result.
float hueDefault(SettingManager const& settings) {
    if (settings.getPreference("gui/hue"))
        return settings.getFloat("gui/hue");
    // A settings file from before the hue setting: follow its frame colour.
    if (PreferencePair* frame = settings.getPreference("gui/framecolor")) {
        float const* color = frame->getColorPtr();
        float h = 0, s = 0, v = 0;
        ImGui::ColorConvertRGBtoHSV(color[0], color[1], color[2], h, s, v);
        // ImGui gives the hue as a fraction of a turn. A frame colour of 0.16, 0.29, 0.48 has an h
        // of about 0.599, so about 215.6 degrees; a grey one has no hue and comes out as 0, which
        // is red.
        return 360.0f * h;
    }
    std::random_device device("default");
    std::mt19937 generator(device());
    return hueFromRandom(static_cast<uint32_t>(generator()));
}

} // namespace

// Maps a 32-bit random number evenly onto the degrees from 0 up to but not including 360. Taking
// the number as an argument keeps the randomness out, so the same input gives the same hue:
// 0x80000000 becomes 0.5 and then 180.
float hueFromRandom(uint32_t generatorOutput) {
    float u = static_cast<float>(generatorOutput) * 0x1p-32f;
    // A float holds 24 significant bits, so inputs from 0xFFFFFF80 up round to 2^32 and u becomes
    // exactly 1. Stepping down to the float just below 1 keeps the result at about 359.99997
    // rather than 360, which would be the same red as 0.
    if (u >= 1.0f)
        u = std::nextafter(1.0f, 0.0f);
    return 360.0f * u;
}

// Chooses the scaling index from the desktop's size. Either side reaching a limit is enough, and
// the larger limits are tested first because a 4K screen passes the smaller ones as well.
// 1920x1080 gives 1, 2560x1080 gives 2 by its width alone and 3840x2160 gives 3. Small, index 0,
// is never picked.
int scalingForDesktop(int width, int height) {
    if (width > 3839 || height > 2159)
        return 3;
    if (width > 2559 || height > 1439)
        return 2;
    return 1;
}

// Replaces a colour's hue while keeping its saturation, value and alpha. For 0.16, 0.29, 0.48 the
// value is 0.48 and the saturation two thirds, so a hue of 0 gives 0.48, 0.16, 0.16. A grey has
// saturation 0 and comes back as it was, whatever the hue.
glm::vec4 withHue(glm::vec4 color, float hueDegrees) {
    float h = 0, s = 0, v = 0;
    ImGui::ColorConvertRGBtoHSV(color.r, color.g, color.b, h, s, v);
    float r = 0, g = 0, b = 0;
    // ImGui wants a fraction of a turn and wraps it, so 360 degrees gives the same colour as 0.
    ImGui::ColorConvertHSVtoRGB(hueDegrees / 360.0f, s, v, r, g, b);
    return glm::vec4(r, g, b, color.a);
}

namespace {

// Adds settings with their defaults, labels and tooltips. The groups below add them in the
// order the settings menu lists them.
class DefaultAdder {
public:
    DefaultAdder(SettingManager& settings, bool client) : settings(settings), client(client) {}

    void boolean(char const* path, bool value, char const* label, char const* tooltip = nullptr) {
        // The false is the flag that network/snapshotbuffer passes as true. The add methods that
        // have it fix it at false, so a setting that needs true has to call the manager directly.
        settings.addBool(path, value, false, label);
        tip(path, tooltip);
    }
    // The limits are floats although the value is an int. A float holds whole numbers exactly up
    // to 16777216, well above the largest limit used below, 1000000.
    void integer(char const* path, int value, char const* label, float minimum, float maximum,
                 char const* tooltip = nullptr) {
        settings.addInt(path, value, false, label, minimum, maximum);
        tip(path, tooltip);
    }
    void real(char const* path, float value, char const* label, float minimum, float maximum,
              char const* tooltip = nullptr) {
        settings.addFloat(path, value, false, label, minimum, maximum);
        tip(path, tooltip);
    }
    void text(char const* path, char const* value, char const* label, char const* tooltip = nullptr) {
        settings.addString(path, value, false, label);
        tip(path, tooltip);
    }
    // index counts from 0 into choices, so it must be below their number, and inserting or
    // reordering a choice changes what an existing index means. gui/scaling depends on this:
    // scalingForDesktop returns positions in its list.
    void choice(char const* path, int index, char const* label, std::vector<std::string> choices,
                char const* tooltip = nullptr) {
        settings.addEnum(path, index, label, std::move(choices));
        tip(path, tooltip);
    }
    void colour(char const* path, glm::vec4 value, char const* label, char const* tooltip = nullptr) {
        settings.addColor(path, value, false, label);
        tip(path, tooltip);
    }
    // A colour of the interface turned to the hue the player chose (gui/hue).
    void hued(char const* path, glm::vec4 base, char const* label, char const* tooltip = nullptr) {
        // Only the saturation, value and alpha of base survive, so its own hue has no effect on
        // the default.
        colour(path, withHue(base, hue), label, tooltip);
    }

    // Public because the groups reach past the add methods: for the snapshot buffer, for
    // scalingDefault and for the shared hue. The adder only borrows the manager, which must
    // outlive it.
    SettingManager& settings;
    bool const client;
    // Initialised after settings, which it reads, because members are set up in the order they're
    // declared; moving it above would use an unbound reference. Being worked out once, it gives
    // gui/hue and each hued colour the same number even when it was drawn at random.
    float const hue = hueDefault(settings);

private:
    void tip(char const* path, char const* tooltip) {
        if (tooltip)
            settings.setTooltip(path, tooltip);
    }
};

// One row per setting, so that a setting is found and read in one line.
// clang-format off
// The window, input and network settings.
void addStartDefaults(DefaultAdder& add) {
    add.integer("graphics/openglmajor", 4, "OpenGL Version Major", 1, 4);
    add.integer("graphics/openglminor", 6, "OpenGL Version Minor", 0, 10);
    add.integer("graphics/multisamplebuffers", 1, "Anti-Aliasing Buffers", 0, 10);
    add.integer("graphics/multisamplesamples", 8, "Anti-Aliasing Samples", 0, 64, "Smooths the jagged edges of everything drawn, more samples smoothing more for more time a frame. Only changes the next time the game starts");
    add.boolean("graphics/compatibilityprofile", false, "OpenGL Compatibility Profile");
    add.boolean("graphics/debug", false, "OpenGL Debug Mode", "Useful when attaching RenderDoc");
    add.integer("graphics/startresolutionx", 1024, "Start Resolution X", 1, 4096);
    add.integer("graphics/startresolutiony", 1024, "Start Resolution Y", 1, 4096);
    add.boolean("graphics/startfullscreen", false, "Start in fullscreen");
    add.boolean("graphics/usevsync", true, "Vertical Sync", "Waits for the monitor before showing each frame, so the frame rate never runs past its refresh rate and pictures never tear");
    add.integer("graphics/fieldofview", 90, "Field of View", 60, 120, "Degrees from the top to the bottom of the screen, holding zoom narrows it to 15");
    add.boolean("logger/verbose", false, "Enable verbose logging");
    add.real("input/mousesensitivity", 0.5f, "Mouse Sensitivity", 0, 10);
    add.boolean("input/invertmousey", false, "Invert mouse Y axis");
    add.integer("network/packetholdtime", 10000, "Packet Hold Time (ms)", 1, 65535, "Longest a packet from the server waits to be applied, like one for an object that hasn't arrived yet, before it's thrown out");
    add.settings.addInt("network/snapshotbuffer", 4, true, "Snapshot buffer size", 2, 8); // never survives a restart
    add.boolean("network/predictcollisions", false, "Predict Pushed Objects", "Works out where something you walk into goes straight away instead of waiting for the server to say");
    add.boolean("network/showcustomdecals", true, "Show Custom Faces And Shirts", "Off shows other players without the face and shirt images of their own");
    // No master server unless one is chosen: an address that nobody here runs would hand this
    // game's heartbeats, logins and update manifests to whoever holds that name.
    add.text("network/masterserver", "", "Master Server", "The site the server list and accounts come from. Point it somewhere else to use a master server of your own");
    add.boolean("network/openlinks", true, "Open qvl:// Links From The Browser", "Clicking a qvl:// server link in your browser starts the game and joins that server, or joins it in the game that's already open. Turn this off in a second copy of the game so links keep going to your main one. Takes effect the next time the game starts");
}

// The interface's look.
void addInterfaceDefaults(DefaultAdder& add) {
    add.real("gui/opacity", 0.75f, "HUD Opacity", 0, 1);
    add.boolean("gui/showfps", true, "Show Frame Rate", "The average frame rate in the top left corner, and the slowest frame of the last half second beside it");
    // scalingDefault runs before addEnum is called, so its lookup of this same path finds only a
    // value that was there earlier. A measured screen gives 1 to 3, Normal to Largest in this
    // list; Small can only come from the player or a stored value.
    add.choice("gui/scaling", scalingDefault(add.settings, add.client), "GUI Scaling Factor", {"Small", "Normal", "Large", "Largest"}, "How big everything in the interface is drawn. A game being run for the first time picks this off the size of the screen it finds - Large on a 1440p monitor, Largest on a 4k one - and never touches it again");
    add.boolean("gui/showtips", true, "Show Tips", "A tip under the main menu's buttons");
    add.real("gui/rounding", 0.0f, "UI element rounding", 0, 15);
    // The default is the number the hued rows below were turned to, so the slider starts out
    // agreeing with them.
    add.real("gui/hue", add.hue, "Set Global Hue", 0, 360, "Turns every color under Individual Colors to this hue at once, keeping how bright, saturated, and see-through each one is. Any of them can still be changed on its own afterward");
    // Added with colour rather than hued: this grey and the white below have saturation 0, so a
    // hue would change nothing in them.
    add.colour("gui/windowcolor", glm::vec4(0.06f, 0.06f, 0.06f, 0.94f), "Window Background Color");
    add.colour("gui/textcolor", glm::vec4(1.0f, 1.0f, 1.0f, 1.0f), "Default Text Color");
    add.hued("gui/framecolor", glm::vec4(0.16f, 0.29f, 0.48f, 0.54f), "Frame Color (normal)");
    add.hued("gui/framehovercolor", glm::vec4(0.26f, 0.59f, 0.98f, 0.4f), "Frame Color (hover)");
    add.hued("gui/frameclickcolor", glm::vec4(0.26f, 0.59f, 0.98f, 0.67f), "Frame Color (clicked)");
    add.hued("gui/titlecolor", glm::vec4(0.16f, 0.29f, 0.48f, 0.54f), "Title Bar Color");
    add.hued("gui/highlight", glm::vec4(0.24f, 0.52f, 0.88f, 1.0f), "Highlight Color", "Check marks, slider handles and the resize corner of a window");
    add.hued("gui/selectedtextcolor", glm::vec4(0.26f, 0.59f, 0.98f, 0.35f), "Selected Text Color", "Behind selected text in a text box");
    add.hued("gui/navigationcolor", glm::vec4(0.26f, 0.59f, 0.98f, 1.0f), "Keyboard Navigation Color", "The outline around whatever keyboard navigation has reached");
    add.hued("gui/resizehovercolor", glm::vec4(0.1f, 0.4f, 0.75f, 0.78f), "Resize Border Color (hover)", "A window's edge or a table's column line under the mouse");
    add.hued("gui/resizeclickcolor", glm::vec4(0.1f, 0.4f, 0.75f, 1.0f), "Resize Border Color (dragged)", "A window's edge or a table's column line while it's being dragged");
    add.hued("gui/backgroundtabcolor", glm::vec4(0.068f, 0.102f, 0.148f, 0.972f), "Tab Color (window in the background)", "The tabs of a window that doesn't have the focus");
    add.hued("gui/backgroundopentabcolor", glm::vec4(0.136f, 0.262f, 0.424f, 1.0f), "Open Tab Color (window in the background)", "The open tab of a window that doesn't have the focus");
    add.hued("gui/linkcolor", glm::vec4(0.26f, 0.59f, 0.98f, 1.0f), "Link Color", "Links that can be clicked");
    // The yellow written here is not the default unless the hue happens to match. It has
    // saturation 1 and value 0.9, so a hue of 0 makes it 0.9, 0, 0.
    add.hued("gui/progresscolor", glm::vec4(0.9f, 0.7f, 0.0f, 1.0f), "Progress Bar Color", "Progress bars, like downloads, updates and joining a server");
}

// Sound, then what the world is drawn with.
void addAudioAndDrawingDefaults(DefaultAdder& add) {
    add.boolean("audio/mutemenu", false, "Silence The Menu", "Turns the sound off while the menu and the demo behind it are up, the same as the speaker in the menu's corner. Joining or starting a game always has sound");
    add.real("audio/mastervolume", 0.5f, "Master Volume", 0, 1);
    add.real("audio/musicvolume", 0.5f, "Music Volume", 0, 1);
    add.choice("audio/reverbquality", 2, "Environmental Reverb", {"Off", "Low", "Medium", "High"}, "Echo from nearby walls and water, measured with raycasts");
    add.choice("audio/occlusionquality", 2, "Muffle Behind Walls", {"Off", "Low", "Medium", "High"}, "Muffles sounds with bricks or objects in the way, measured with raycasts");
    add.real("audio/voicevolume", 1.0f, "Voice Chat Volume", 0, 1);
    add.real("audio/microphonevolume", 1.0f, "Microphone Volume", 0, 4);
    add.text("audio/microphone", "Default", "Microphone", "What voice chat records from, Default follows the system's default microphone");
    add.integer("graphics/drawdistance", 1000, "Draw Distance", 100, 1000, "Nothing further than this many studs from the camera is drawn at all. 1000 is as far as the game ever draws, so it changes nothing there; lower it for frame rate on an older machine and whatever it cuts off will pop back in as you walk toward it");
    add.choice("graphics/texturefiltering", 4, "Texture Filtering", {"Trilinear", "2x Anisotropic", "4x Anisotropic", "8x Anisotropic", "16x Anisotropic"}, "How sharp textures stay on surfaces seen at a slant: the ground stretching away, brick tops, grass seen from above, and most of what you look at while zoomed in. Trilinear blurs them, and each step up keeps them sharp at a steeper slant for a little more time a frame: 16x took about 0.7 ms more than Trilinear at 1440p looking over grassy terrain");
    add.choice("graphics/waterquality", 1, "Water Quality", {"No Reflection/Refraction", "Half Res Reflection/Refraction", "Full Res Reflection/Refraction"});
    add.boolean("graphics/watertessellation", false, "Tessellated Water", "Cuts the water surface into far more triangles near you so the wind's waves are really there in the surface, and anything big going into it pushes a wave rather than only rippling. Needs an OpenGL 4 card, and costs frames on a weak one");
    add.choice("graphics/shadowresolution", 2, "Shadow Resolution", {"Off", "2k Shadows", "4k Shadows"}, "Sun and moon shadows. Off leaves everything lit by them, which is the cheapest the scene gets, and doesn't affect point light shadows");
    add.choice("graphics/shadowsoftness", 1, "Shadow Softness", {"Hard", "Soft (3x3 texels)", "Softer (5x5 texels)", "Softest (7x7 texels)"});
    add.boolean("graphics/shadowcolor", true, "Colored Shadows", "Light through transparent bricks takes on their color");
    add.boolean("graphics/depthprepass", true, "Depth Pre-Pass", "Draws bricks into the depth buffer first so hidden ones are never shaded. Much faster inside a big build, slightly slower looking at almost nothing");
    add.boolean("graphics/imagebasedlighting", true, "Image Based Lighting", "Servers with a .hdr sky light everything with it and show it in reflections, otherwise it's only drawn as the sky");
    // At up to six passes a light, the default of 4 can add 24 shadow passes a frame and the limit
    // of 8 can add 48.
    add.integer("graphics/pointshadows", 4, "Point Light Shadows", 0, 8, "How many of the lights nearest the camera cast shadows, each costs up to six extra shadow passes a frame");
    add.boolean("graphics/extrapointlights", true, "Extra non-shadow lights", "Lets up to 32 lights near you light the world at once rather than 8. Point Light Shadows still decides how many of them cast shadows, the rest just light things, and each one costs a little on every surface it reaches");
    // Doubling the side of a cube face makes four times the texels, and Low to High is two
    // doublings, so sixteen times the memory: 13 MB becomes about 208, the tooltip's 200.
    add.choice("graphics/pointshadowquality", 2, "Point Shadow Quality", {"Low", "Medium", "High"}, "How sharp those lights' shadows are. Each step doubles the size of every cube face, so at 8 shadowed lights High takes about 200 MB of video memory where Low takes 13");
    add.choice("graphics/godrayquality", 0, "God ray samples", {"None", "32 samples", "64 samples", "96 samples", "128 samples"}, "Sunlight streaming past whatever is between you and the sun. Costs an extra pass over everything in view, plus more work per pixel the more samples you ask for, and nothing at all at night or with your back to the sun");
    add.choice("graphics/skyquality", 1, "Sky Quality", {"Low", "Medium", "High"}, "How finely the clouds are drawn on servers using the simulated sky, each step up drawing them at more of the screen's resolution with more steps through them. Nothing changes on any other sky");
    add.choice("graphics/reflectionprobes", 1, "Reflection Probes", {"Off", "Low", "High"}, "Experimental: Chrome, Pearl, and Foil bricks reflect the build around them, captured from beside whichever of them are in view, instead of only the sky. Low captures it at 128 across each side of the cube, High at 512. Costs a small extra view of the build every frame while there's anything shiny in sight");
    add.choice("graphics/reflectionrefresh", 1, "Reflection Refresh", {"Every 5 Seconds", "Every Second", "Continuous", "Fast"}, "How often each reflection probe captures the build around it again. Continuous starts over as soon as a capture is done, every 12 frames, and Fast draws two sides of the cube a frame to do it every 6. The slower ones leave the frames in between free, with reflections of moving players and the changing daylight lagging further behind. A probe that moves captures straight away whatever this says. With two probes at High: Every 5 Seconds about 0.03 ms a frame, Every Second 0.1, Continuous 0.6, Fast 1.4, more in a big build");
    add.choice("graphics/spritedensity", 2, "Grass Density", {"Off", "Low", "Medium", "High", "Very High"}, "Clumps of grass and the odd plant growing out of a server's terrain, on terrains that ask for them. Each step up packs them closer and draws them further out: Low reaches 48 studs, Medium 112, High 136, Very High 320. Costs nothing on the flat ground");
    add.real("graphics/brickdebrisseconds", 10.0f, "Brick Debris Seconds", 0, 15, "How long removed bricks stay as debris, 0 for none");
    add.integer("graphics/maxparticles", 20000, "Max Particles", 0, 100000, "Emitters stop making particles while this many are alive, 0 for no particles");
    add.integer("graphics/maxvideoprints", 4, "Video Prints Playing", 0, 32, "How many .webm prints play at once, the rest hold a frame. Each one decodes video every frame it's in the world");
    add.boolean("graphics/itemicons3d", true, "3D Item Icons", "The item bar shows a little drawing of each item you're carrying instead of its flat icon, and turns the one you have picked. Off uses whatever icon the server gave the item");
    add.choice("graphics/rainquality", 2, "Weather Quality", {"Sound Only", "Low", "Medium", "High"}, "Falling drops and flakes, splashes, and wet or snowed-on surfaces when a server sets the weather. Costs nothing while it's clear");
    add.boolean("graphics/menudemo", true, "Demo Behind The Menu");
}

// What a server started here hosts with.
void addHostingDefaults(DefaultAdder& add) {
    add.boolean("hosting/useevalpassword", false, "Enable Lua Password", "Enables the password for remote Lua execution");
    add.text("hosting/evalpassword", "plumtree", "Lua console password");
    add.text("hosting/password", "", "Server Password", "Players have to type this in to join. Leave it empty for a server anyone can walk into");
    // The minimum stays clear of the ports below 1024, which a process on Unix normally needs
    // privileges to bind, and the maximum is the largest number a 16-bit port can hold.
    add.integer("hosting/port", 8765, "Server Port", 1024, 65535, "The port a server listens on, whether it's a dedicated one or a game started from the menu. Players have to be able to reach it from outside your house");
    add.text("hosting/terrain", "", "Terrain", "The Terrain_ add-on folder a server's ground is made from, like Terrain_Hills, or empty for the flat ground. Only read as a server starts");
    add.text("hosting/servername", "Quorvale Server", "Server Name", "What this server is called in the list players pick from");
    add.boolean("hosting/listserver", true, "List This Server", "Posts this server to the master server every minute so people can find it. It still needs a hosting key");
    add.text("hosting/hostingkey", "", "Hosting Key", "Proves to the master server that this server is yours. A dedicated server asks for one at its console the first time it runs");
    add.boolean("hosting/allowguests", true, "Allow Guests", "Whether people without an account can play here. They play as Guest_ and whatever name they picked");
    add.boolean("hosting/customdecals", true, "Allow Custom Faces And Shirts", "Players can wear face and shirt images of their own, which the server passes on to everyone else. Nothing is saved on the server");
    add.integer("hosting/vehiclebricksperplayer", 5000, "Vehicle Bricks Per Player", 0, 1000000, "Most bricks one player's vehicles can hold between them, counted by the address they connect from. Every vehicle brick costs the server time while the vehicle moves, so a player past this has to remove a vehicle before making another. Scripts' own vehicles don't count");
    add.integer("hosting/maxplayers", 0, "Player Limit", 0, 255, "Only what the server list shows beside the player count; nobody is turned away yet. 0 says nothing at all");
    // With the defaults of this row and the two below, an object 200 away from a player is updated
    // every tick, one at 500 every other tick, one at 1000 every fourth and one at 1600 not at
    // all. The three belong together: each band begins where the one before ends.
    add.real("hosting/updatenear", 300.0f, "Full Update Distance", 0, 16384, "Objects this close to a player are updated every tick");
    add.real("hosting/updatemid", 700.0f, "Half Update Distance", 0, 16384, "Out to here objects are updated every other tick");
    add.real("hosting/updatefar", 1500.0f, "Quarter Update Distance", 0, 16384, "Out to here objects are updated every fourth tick, past it not at all");
    add.boolean("hosting/logupdatebytes", false, "Log Update Bytes", "Writes to the log how many object update bytes each player was sent in every tick that sent any, for measuring a server");
    add.integer("hosting/updatebytespertick", 8192, "Update Bytes Per Tick", 256, 65536, "Most object update bytes one player can be sent per tick, a cap rather than a target");
    add.boolean("hosting/threadedpathfinding", false, "Threaded Pathfinding", "Lets a gamemode lock building (setBricksLocked or /lockBricks) so bot paths are worked out on other threads while it's locked. For games on a fixed map with lots of bots");
    add.text("hosting/trustedaddons", "", "Trusted Add-ons", "Add-ons, by name and separated by commas, that may run programs, load C modules and reach files outside the game folder (os.execute, io.popen, os.exit, package.loadlib). Others can't; the start script always can");
    add.integer("hosting/pathfindingthreads", 0, "Pathfinding Threads", 0, 64, "How many threads work out paths with threaded pathfinding on. 0 uses half the processor's threads");
}
// clang-format on

} // namespace

// Adds the settings to the manager, which must not be null. client decides whether the screen may
// be measured for gui/scaling; the other settings are the same either way. Taking the shared_ptr
// by value keeps the manager alive while the adder refers to it.
void populateDefaults(std::shared_ptr<SettingManager> settings, bool client) {
    // Making the adder settles the hue while the manager holds only what was there before this
    // call, so a frame colour found then isn't the default added further on.
    DefaultAdder add(*settings, client);
    addStartDefaults(add);
    addInterfaceDefaults(add);
    addAudioAndDrawingDefaults(add);
    addHostingDefaults(add);
}

} // namespace qvl
