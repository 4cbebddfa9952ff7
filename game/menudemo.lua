-- The small private scene behind the main menu: the game runs it on a server of its own,
-- which nobody else can join, and watches it from a fixed camera as the player "Menu".

-- Late afternoon, with the day going by slowly.
setTimeOfDay(0.62)
setTimeScale(0.2)

-- The default game's skies: the menu's server gets no sky preset, and without a sky the picture
-- above the horizon would be the black stand-in.
setSkybox("Assets/skyboxes/bluecloud", "Assets/skyboxes/space")

-- A crate resting in front of the builds (and the one object type a joining player waits for).
crate = newDynamicType("crate", "Assets/cube/cube.txt", 1, 1, 1)
createDynamic(crate, 2, 2, 14)

-- A few builds of plain bricks around the camera's view (the brick functions come with the
-- brick script interface; without them the scene is only the sky and the ground).
if addBrick then
    -- A low wall, a tower and a stair, each from stacked bricks.
    for x = -12, 12, 4 do
        addBrick(x, 0, 20, 4, 3, 2, 0.75, 0.2, 0.15, 1)
    end
    for level = 0, 8 do
        addBrick(-20, level * 3, 8, 4, 3, 4, 0.85, 0.85, 0.8, 1)
    end
    for step = 0, 6 do
        addBrick(14 + step * 2, 0, 4, 2, 3 * (step + 1), 4, 0.2, 0.45, 0.8, 1)
    end
end

-- The menu's player looks at the builds from above and behind them.
function showMenuScene(client)
    if client:getName() == "Menu" then
        client:staticCamera(0, 12, -18, 0, -0.4, 1)
    end
    return client
end
registerEventListener("ClientJoin", "showMenuScene")
