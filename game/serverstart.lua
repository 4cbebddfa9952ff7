-- The dedicated server runs this script at start: the default game. Players walk, jet and build
-- (planting, undo and paint are the server's own); this script gives each player a body with a
-- name tag and a hammer, paints planted bricks with the paint can, opens the print menu on print
-- bricks, offers music loops, keeps the build across restarts and answers /respawn and /help.
-- LuaAPI.md describes every function used here.

-- A host who does not want the build saved and loaded again sets this to 0. The build is saved
-- to Saves/<autoSaveName> this often (milliseconds) while its bricks changed, and at start the
-- save is loaded when it is there. Players' ids start again at every start, so owners mean
-- nothing in it and are left out: loaded bricks are nobody's, and only an admin changes them.
autoSaveMS = 60000
autoSaveName = "autosave.qvl"

-- Every type is made now, while the script loads: a type made after a player joined never
-- reaches that player.

-- The player figure is 5.2 units tall at this scale. Its one animation track holds the walk loop
-- (milliseconds 0..1000), the grab (1200..1800) and the seated pose (2000..2500) that players on
-- model vehicles take; the walk is added first, so it is animation 0, which player movement plays.
playerType = newDynamicType("player", "Assets/vazovevuv/vazovevuv.txt", 0.02, 0.02, 0.02)
addAnimation(playerType, "walk", 0, 1000, 1, 150, 150)
addAnimation(playerType, "grab", 1200, 1800, 1, 100, 200)
addAnimation(playerType, "sit", 2000, 2500, 1, 100, 100)

-- The flames under a jetting player's feet and the bubbles of a body splashing into water.
addServerFile("Assets/particles/jetFlame.png")
addServerFile("Assets/particles/bubble.png")
addParticleType("playerJetFlame", {
    texture = "Assets/particles/jetFlame.png",
    color0 = {1, 0.9, 0.5, 1}, color1 = {1, 0.5, 0.1, 0.8}, color2 = {0.5, 0.5, 0.5, 0.4}, color3 = {0.4, 0.4, 0.4, 0},
    size0 = 0.5, size1 = 0.8, size2 = 1.2, size3 = 1.5,
    drag = 2, gravity = {0, 2, 0},
    lifetimeMS = 450, lifetimeVarianceMS = 100, spinSpeed = 90,
})
addEmitterType("playerJetEmitter", {
    particles = "playerJetFlame", uiName = "Jet Flames",
    ejectionPeriodMS = 15, periodVarianceMS = 5, ejectionVelocity = 6, velocityVariance = 2,
    thetaMin = 160, thetaMax = 180,
})
addParticleType("playerBubble", {
    texture = "Assets/particles/bubble.png",
    color0 = {1, 1, 1, 0.9}, color1 = {1, 1, 1, 0.8}, color2 = {1, 1, 1, 0.6}, color3 = {1, 1, 1, 0},
    size0 = 0.2, size1 = 0.3, size2 = 0.35, size3 = 0.4,
    drag = 1, gravity = {0, 4, 0},
    lifetimeMS = 1200, lifetimeVarianceMS = 300,
})
addEmitterType("playerBubbleEmitter", {
    particles = "playerBubble", uiName = "Bubbles",
    ejectionPeriodMS = 20, periodVarianceMS = 10, ejectionVelocity = 3, velocityVariance = 2,
    thetaMin = 0, thetaMax = 90, lifetimeMS = 600,
})

-- The game's own sounds: the server plays the water splashes, the flashlight switch, the horn and
-- seat changes, each player's game the jump, brick breaking and building clicks, by these names.
-- Each file is offered, so players without it download it.
local sounds = {
    Splash = "splash", ExitWater = "exitwater", LightOn = "lighton", LightOff = "lightoff", Jump = "jump",
    BrickBreak = "brickbreak", SprayActivate = "sprayactivate", ClickRotate = "clickrotate",
    ClickMove = "clickmove", PlayerMount = "playermount", Honk = "honk", UploadStart = "uploadstart",
    ProcessComplete = "processcomplete", Engine = "engine",
}
-- A horn and an engine are loud: full volume out to 30 units, so that a driver hears them from
-- the camera behind the vehicle (up to 20 units away) as loud as his own jump. The others keep
-- the default 5. The engine is a loop (a vehicle's music).
local fullVolumeDistances = {Honk = 30, Engine = 30}
local loops = {Engine = true}
local soundNames = {}
for name in pairs(sounds) do soundNames[#soundNames + 1] = name end
table.sort(soundNames) -- the same indices on every start
for _, name in ipairs(soundNames) do
    local file = "Assets/sound/" .. sounds[name] .. ".wav"
    addServerFile(file)
    newSoundType(name, file, loops[name] == true, fullVolumeDistances[name] or 5)
end

-- The dirt that vehicles' wheels throw up while they drive on something.
addServerFile("Assets/particles/dirt.png")
addParticleType("vehicleDirt", {
    texture = "Assets/particles/dirt.png",
    color0 = {1, 1, 1, 1}, color1 = {1, 1, 1, 0.8}, color2 = {1, 1, 1, 0.5}, color3 = {1, 1, 1, 0},
    size0 = 0.3, size1 = 0.5, size2 = 0.6, size3 = 0.7,
    drag = 1, gravity = {0, -20, 0},
    lifetimeMS = 700, lifetimeVarianceMS = 200, spinSpeed = 120,
})
addEmitterType("vehicleDirtEmitter", {
    particles = "vehicleDirt", uiName = "Vehicle Dirt",
    ejectionPeriodMS = 30, periodVarianceMS = 10, ejectionVelocity = 4, velocityVariance = 2,
    thetaMin = 0, thetaMax = 60,
})
setVehicleDirtEmitter("vehicleDirtEmitter")

-- The buggy that a Vehicle Spawn brick set to "Buggy" makes (its model by
-- tools/assets/make_buggy.py): four wheels, the driver's seat, one passenger seat, the default horn
-- and a headlight, its steering wheel turned by the model's "steer" track.
buggyType = newDynamicType("buggy", "Assets/buggy/buggy.txt", 1, 1, 1)
addAnimation(buggyType, "steer", 0, 1000, 1, 0, 0)
function spawnBuggy(x, y, z, brick)
    local wheels = {}
    for _, spot in ipairs({{-2.3, -2.8}, {2.3, -2.8}, {-2.3, 2.8}, {2.3, 2.8}}) do
        local front = spot[2] < 0
        wheels[#wheels + 1] = {position = {spot[1], -0.6, spot[2]}, radius = 0.8, width = 0.6,
                               steerAngle = front and 0.5 or 0}
    end
    return spawnModelVehicle({
        model = buggyType, position = {x, y, z}, forward = {0, 0, -1},
        seat = {0, 1.25, 0.3}, seats = {{0, 1.25, 2.5}}, wheels = wheels,
        steeringAnimation = "steer", headlight = {},
    })
end
registerVehicleSpawn("Buggy", "spawnBuggy")

-- Music loops (tools/assets/make_music_loops.py) that the wrench offers for a brick's music.
for _, loop in ipairs({{"Calm", "calm"}, {"Bounce", "bounce"}, {"Chime", "chime"}}) do
    local file = "Assets/music/" .. loop[2] .. ".wav"
    addServerFile(file)
    newSoundType(loop[1], file, true)
end

-- The hammer every player carries in the first item slot (tools/assets/make_hammer.py): Q takes
-- it out, and a click with it breaks a brick the player may change. The click action shows the
-- swing and the sound on the player's own machine at once. Like the player figure and the buggy
-- it ships with the game, so it is not offered for download.
hammerType = newItemType("hammer", "Assets/hammer/hammer.txt", 1, 1, 1, "Hammer")
setItemHand(hammerType, 0, 0.3, 0, 0, 0, 0)
hammerClick = {steps = {{at = 0, animation = "kick"}, {at = 0, sound = "ClickMove"}}}

-- A model vehicle with a driver runs its engine: the "Engine" loop plays on it, its pitch rising
-- with the speed, and stops when the driver gets out. A vehicle playing other music keeps it.
engineCheckMS = 200
function defaultGameEngines()
    for index = 0, getNumVehicles() - 1 do
        local vehicle = getVehicleIdx(index)
        if vehicle ~= nil and vehicle:isModelVehicle() then
            local music, _, playing = vehicle:getMusic()
            if vehicle:getDriver() == nil then
                if music == "Engine" then
                    vehicle:setMusic(nil)
                end
            elseif music == nil or music == "Engine" then
                local vx, vy, vz = vehicle:getVelocity()
                local speed = math.sqrt(vx * vx + vy * vy + vz * vz)
                local pitch = 0.8 + math.min(speed, 40) / 40 * 1.2
                if music == nil then
                    vehicle:setMusic("Engine", 1, pitch)
                elseif math.abs(pitch - playing) > 0.05 then
                    vehicle:setMusicPitch(pitch)
                end
            end
        end
    end
    schedule(engineCheckMS, "defaultGameEngines")
end
defaultGameEngines()

registerChatSuggestion("respawn", "/respawn - back to the spawn point")
registerChatSuggestion("help", "/help - the commands of this game")
helpLines = {
    "/respawn - back to the spawn point",
    "/help - this list",
    "Q takes out the hammer: a click breaks one of your bricks",
    "E takes out the paint can: a click paints one of your bricks",
    "The wrench on a print brick opens the print menu",
}

-- Players start above the middle of the world, on whatever is there: the ground, a terrain or
-- bricks. A body that falls this far below the world goes back: far before the -16384 where
-- players could no longer be told where it is. So does one thrown past the world's other edges,
-- or one whose position is no number at all.
respawnDepth = -500
worldEdge = 16000
respawnCheckMS = 250

-- The body, name, hammer and paint can state of each player, by client id.
bodies = {}
names = {}
hammers = {}
painting = {}

-- Name tags are white, the colour a tag has when nobody chose one.
nameTagColor = {1, 1, 1}
-- How far from the player's body a click reaches a brick: the body is the server's own, so a
-- click cannot act across the world whatever start the player's machine reports.
clickReach = 40

-- x, y, z of the spawn point: the top of the ground, terrain or bricks below (0, 1000, 0), or
-- (0, 1, 0) over nothing. Bodies are looked through (a ray that starts inside one leaves it
-- unseen), so players do not stack up on each other's heads.
dynamicKind = 1
function spawnPoint(ignoredBody)
    local top = 1000
    for attempt = 1, 16 do
        local hit, x, y, z = raycast(0, top, 0, 0, -1000, 0, ignoredBody)
        if y == nil then
            break
        end
        if type(hit) ~= "table" or hit.type ~= dynamicKind then
            return 0, y + 0.1, 0
        end
        top = y - 0.05
    end
    return 0, 1, 0
end

function respawn(body)
    body:setPosition(spawnPoint(body))
    body:setVelocity(0, 0, 0)
end

function defaultGameJoin(client)
    local x, y, z = spawnPoint(nil)
    local body = createDynamic(playerType, x, y, z)
    bodies[client:getID()] = body
    names[client:getID()] = client:getName()
    client:setDefaultController(body)
    client:giveControl(body)
    client:bindCamera(body, true, 20)
    client:applyAppearance(body)
    body:setNameTag(client:getName(), nameTagColor[1], nameTagColor[2], nameTagColor[3])
    local hammer = createItem(hammerType, x, y + 2, z)
    if hammer then
        hammer:setMeshColor("Handle", 0.45, 0.3, 0.15, 1)
        hammer:setMeshColor("Head", 0.5, 0.5, 0.55, 1)
        hammers[client:getID()] = hammer
        client:addItem(hammer, 0)
        client:setClickAction(hammer, hammerClick)
    end
    client:centerPrint("Welcome, " .. client:getName() .. "! Build away; /help lists the commands.", 5000)
    return client
end

-- Chat lines come as "Name: text", a command word already in lower case.
function defaultGameChat(client, line)
    local prefix = client:getName() .. ": "
    local text = line
    if string.sub(line, 1, #prefix) == prefix then
        text = string.sub(line, #prefix + 1)
    end
    if text == "/respawn" or string.sub(text, 1, 9) == "/respawn " then
        local body = bodies[client:getID()]
        if body then
            respawn(body)
        end
        return client, ""
    end
    if text == "/help" or string.sub(text, 1, 6) == "/help " then
        for _, help in ipairs(helpLines) do
            client:message(help)
        end
        return client, ""
    end
    return client, line
end

function defaultGameLeave(client)
    local id = client:getID()
    local body = bodies[id]
    local hammer = hammers[id]
    bodies[id] = nil
    names[id] = nil
    hammers[id] = nil
    painting[id] = nil
    if hammer then
        hammer:destroy()
    end
    if body then
        body:destroy()
    end
    return client
end

-- Only a brick's owner, or an admin, may change it: without this anyone could rename, relight,
-- repaint or break anyone's bricks.
function mayChange(client, brick)
    return brick ~= nil and (brick:getOwner() == client:getID() or client:isAdmin())
end

-- Says why a brick may not be changed, where the player is looking: a wrench, hammer or paint
-- can that did nothing would seem not to work at all. Loaded bricks belong to nobody, since
-- players' ids are new after a restart.
function sayMayNotChange(client, brick)
    local why = "That brick is someone else's, only they or an admin can change it."
    if brick:getOwner() == nil or brick:getOwner() < 0 then
        why = "That brick was loaded from a save, only an admin can change it."
    end
    client:centerPrint(why, 2000, 1, 0.4, 0.4)
end

-- The wrench on a print brick chooses its print; on any other brick it opens the wrench dialog.
function defaultGameWrenchBrick(client, brick)
    if not mayChange(client, brick) then
        if brick ~= nil then
            sayMayNotChange(client, brick)
        end
        return client, nil
    end
    if brick:canPrint() then
        client:openPrintMenu(brick)
        return client, nil
    end
    return client, brick
end

function defaultGamePaintCan(client, out)
    painting[client:getID()] = out or nil
    return client, out
end

-- The brick a click points at, when it lies within reach of the player's body.
function clickedBrick(client, sx, sy, sz, dx, dy, dz)
    local body = bodies[client:getID()]
    local length = math.sqrt(dx * dx + dy * dy + dz * dz)
    if body == nil or not (length > 0.000001) or length ~= length then
        return nil
    end
    local far = 250 / length
    local hit, hx, hy, hz = raycast(sx, sy, sz, sx + dx * far, sy + dy * far, sz + dz * far, body)
    if type(hit) ~= "table" or getmetatable(hit) ~= metatable_brick then
        return nil
    end
    local bx, by, bz = body:getPosition()
    if bx == nil or (hx - bx) ^ 2 + (hy - by) ^ 2 + (hz - bz) ^ 2 > clickReach * clickReach then
        return nil
    end
    return hit
end

-- A left click paints with the paint can out and breaks with the hammer in hand.
function defaultGameClick(client, sx, sy, sz, dx, dy, dz, button)
    if button ~= 1 then
        return client, sx, sy, sz, dx, dy, dz, button
    end
    local id = client:getID()
    local hammer = hammers[id]
    local inHand = client:getHeldItem()
    local hammering = hammer ~= nil and inHand ~= nil and inHand == hammer
    if painting[id] or hammering then
        local brick = clickedBrick(client, sx, sy, sz, dx, dy, dz)
        if mayChange(client, brick) then
            if painting[id] then
                brick:setColor(client:getPaintColor())
                brick:setMaterial(client:getPaintMaterial())
            else
                brick:remove(true)
            end
        elseif brick ~= nil then
            sayMayNotChange(client, brick)
        end
    end
    return client, sx, sy, sz, dx, dy, dz, button
end

-- Saving: the server counts every change to the bricks (getBrickChanges), so the build is saved
-- only when that count moved since the last save that was written. The file is written beside
-- the ticks (saveBuild with a function to call), so a big build does not stall the game; a
-- failed save leaves the count behind and is made again at the next turn. When the server stops
-- (a signal, shutdown(), the host leaving) the build is saved once more if it changed since.
savedChanges = nil
function defaultGameSaved(fileName, written, changes)
    if written then
        savedChanges = changes
    end
end

function defaultGameSaveIfChanged()
    if getBrickChanges() ~= savedChanges then
        saveBuild(autoSaveName, true, "defaultGameSaved")
    end
end

function defaultGameAutoSave()
    defaultGameSaveIfChanged()
    schedule(autoSaveMS, "defaultGameAutoSave")
end

if autoSaveMS > 0 then
    -- The save is this server's from the start, there yet or not: another server started in
    -- this folder while this one runs says at once that it will not write it.
    keepSave(autoSaveName)
    local file = io.open("Saves/" .. autoSaveName, "rb")
    if file then
        file:close()
        loadQvlSave(autoSaveName)
    end
    -- What was just loaded is what the save holds.
    savedChanges = getBrickChanges()
    schedule(autoSaveMS, "defaultGameAutoSave")
end

function defaultGameCheckDepth()
    for id, body in pairs(bodies) do
        local x, y, z = body:getPosition()
        local lost = y ~= nil and (y ~= y or x ~= x or z ~= z or math.abs(x) > worldEdge or math.abs(z) > worldEdge or
                                   y > worldEdge)
        if y ~= nil and (y < respawnDepth or lost) then
            respawn(body)
            info(names[id] .. " fell below the world and went back to the spawn point")
        end
    end
    schedule(respawnCheckMS, "defaultGameCheckDepth")
end

registerEventListener("ClientJoin", "defaultGameJoin")
registerEventListener("ClientChat", "defaultGameChat")
registerEventListener("ClientLeave", "defaultGameLeave")
registerEventListener("ClientWrenchBrick", "defaultGameWrenchBrick")
registerEventListener("ClientPaintCan", "defaultGamePaintCan")
registerEventListener("ClientClick", "defaultGameClick")
if autoSaveMS > 0 then
    registerEventListener("ServerStop", "defaultGameSaveIfChanged")
end
schedule(respawnCheckMS, "defaultGameCheckDepth")
