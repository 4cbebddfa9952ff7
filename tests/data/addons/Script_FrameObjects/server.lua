-- A test add-on: a few seconds after a player joins, it puts around that player's body the things
-- a client places anew every frame: an item in the player's hand, a light and an emitter on the
-- body, and a second body with a name tag that holds an item too; the player's first click after
-- that floods the world with water, so that a test sees the objects first without it. It logs one
-- line when each step is done, so a test can wait for them.

-- Add-ons load before the start script, so this one makes its own types.
frameObjectsFigure = newDynamicType("frameObjectsFigure", "Assets/vazovevuv/vazovevuv.txt", 0.02, 0.02, 0.02)
frameObjectsCrate = newItemType("frameObjectsCrate", "Assets/cube/cube.txt", 0.4, 0.4, 0.4, "Crate")

-- The default game's welcome line stays up for 5 s after the join: the world without the objects
-- is ready to be seen once it went, and the objects come a few seconds later.
frameObjectsReadyMS = 5500
frameObjectsDelayMS = 9000

function frameObjectsJoin(client)
    schedule(frameObjectsReadyMS, "frameObjectsReady")
    schedule(frameObjectsDelayMS, "frameObjectsPlace", client:getID())
    return client
end

function frameObjectsClient(id)
    for index = 0, getNumClients() - 1 do
        local client = getClientIdx(index)
        if client:getID() == id then
            return client
        end
    end
    return nil
end

function frameObjectsReady()
    info("FrameObjects waiting")
end

function frameObjectsPlace(id)
    local client = frameObjectsClient(id)
    local body = client and client:getControlledIdx(0)
    if body == nil then
        error("FrameObjects: no player body to put things on")
        return
    end
    local x, y, z = body:getPosition()

    local crate = createItem(frameObjectsCrate, x, y + 3, z)
    client:setHandItem(crate)

    -- Bright enough to light the crates a few studs away: light falls off with the square of the distance.
    local light = createLight(x, y, z, 1, 0.5, 0.1, 20, 0, 2)
    light:attachToDynamic(body, 0, 3, 0)
    local emitter = addEmitter("playerJetEmitter", x, y, z)
    emitter:attachToDynamic(body, 0, 1, 0)

    local other = createDynamic(frameObjectsFigure, x + 3, y, z + 3)
    other:setNameTag("Figure", 1, 0.5, 0)
    local otherCrate = createItem(frameObjectsCrate, x + 3, y + 3, z + 3)
    other:setHeldItem(otherCrate)

    frameObjectsWaterLevel = y + 2
    info("FrameObjects placed around body " .. body.id)
end

function frameObjectsClick(client, ...)
    if frameObjectsWaterLevel ~= nil and not frameObjectsFlooded then
        frameObjectsFlooded = true
        setWaterLevel(frameObjectsWaterLevel)
        info("FrameObjects flooded with water at " .. frameObjectsWaterLevel)
    end
    return client, ...
end

registerEventListener("ClientJoin", "frameObjectsJoin")
registerEventListener("ClientClick", "frameObjectsClick")
