-- A world that opens every zone of the frame: water below the camera, rain, a point light that
-- casts shadows, a fixed mid-morning sun and a camera that looks straight at it.
-- A join needs one object type.
newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
setTimeScale(0)
setTimeOfDay(0.4)
setWaterLevel(2)
setWeather("rain", 1)
lamp = createLight(4, 6, 4, 1, 0.8, 0.6, 2, 0, 1)
lamp:setShadows(true)
-- At 0.4 of the day the sun lies along (cos a, 0.94 sin a, 0.34 sin a) with a = 0.15 turns.
function onJoin(client)
    client:staticCamera(0, 10, 0, 0.588, 0.760, 0.277)
    info("ProfileScene camera placed for " .. client:getName())
    return client
end
registerEventListener("ClientJoin", "onJoin")
