-- A test add-on: once the default game's welcome line has gone, it logs that the world is ready to
-- be seen; a few seconds later it spawns one buggy of the start script 12 studs in front of the
-- player's body, where the camera looks, painted red, and logs that too, so a test sees the world
-- with and without it.

buggyNearbyReadyMS = 5500
buggyNearbyDelayMS = 8000

function buggyNearbyJoin(client)
    schedule(buggyNearbyReadyMS, "buggyNearbyReady")
    schedule(buggyNearbyDelayMS, "buggyNearbyPlace", client:getID())
    return client
end

function buggyNearbyReady()
    info("BuggyNearby waiting")
end

function buggyNearbyPlace(id)
    for index = 0, getNumClients() - 1 do
        local client = getClientIdx(index)
        local body = client:getID() == id and client:getControlledIdx(0)
        if body then
            local x, y, z = body:getPosition()
            local dx, _, dz = client:getCameraDirection()
            local across = math.sqrt(dx * dx + dz * dz)
            if across < 0.01 then
                dx, dz, across = 0, -1, 1
            end
            local buggy = spawnBuggy(x + 12 * dx / across, y + 2, z + 12 * dz / across)
            if buggy == nil then
                error("BuggyNearby: no buggy")
                return
            end
            buggy:setColor(0.9, 0.1, 0.1, 1)
            info("BuggyNearby placed")
            return
        end
    end
    error("BuggyNearby: no player body")
end

registerEventListener("ClientJoin", "buggyNearbyJoin")
