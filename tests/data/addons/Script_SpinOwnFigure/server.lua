-- A test add-on: a few seconds after a player joins it paints the middle of his figure (hips,
-- torso, head, legs and feet; not the arms) magenta, so a test finds it on the screen, and a few
-- seconds later it sets his body spinning about the world's z axis, as a blast or a script might,
-- logging each step.

spinOwnFigurePaintMS = 3000
spinOwnFigureSpinMS = 9000
spinOwnFigureMeshes = {"Hips", "Torso", "Head", "Left_Leg", "Right_Leg", "Left_Foot", "Right_Foot"}

function spinOwnFigureJoin(client)
    schedule(spinOwnFigurePaintMS, "spinOwnFigurePaint", client:getID())
    schedule(spinOwnFigureSpinMS, "spinOwnFigureSpin", client:getID())
    return client
end

function spinOwnFigureBody(id)
    for index = 0, getNumClients() - 1 do
        local client = getClientIdx(index)
        if client:getID() == id then
            return client:getControlledIdx(0)
        end
    end
    return nil
end

function spinOwnFigurePaint(id)
    local body = spinOwnFigureBody(id)
    if not body then
        error("SpinOwnFigure: no player body")
        return
    end
    for _, mesh in ipairs(spinOwnFigureMeshes) do
        body:setMeshColor(mesh, 1, 0, 1, 1)
    end
    info("SpinOwnFigure painted")
end

function spinOwnFigureSpin(id)
    local body = spinOwnFigureBody(id)
    if not body then
        error("SpinOwnFigure: no player body")
        return
    end
    body:setAngularVelocity(0, 0, 1.5)
    info("SpinOwnFigure spun")
end

registerEventListener("ClientJoin", "spinOwnFigureJoin")
