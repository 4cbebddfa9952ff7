-- A body for every player, walked and watched by that player, gone when the player leaves.
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 2, 1)
bodies = {}
placed = 0
function onJoin(client)
    local body = createDynamic(box, placed * 10, 1, 0)
    placed = placed + 1
    bodies[client.id] = body
    client:setDefaultController(body)
    client:giveControl(body)
    client:bindCamera(body, true, 10)
    info("ClientJoin made body " .. body.id .. " for " .. client:getName())
    return client
end
function onLeave(client)
    local body = bodies[client.id]
    if body then
        body:destroy()
        bodies[client.id] = nil
    end
    return client
end
registerEventListener("ClientJoin", "onJoin")
registerEventListener("ClientLeave", "onLeave")
