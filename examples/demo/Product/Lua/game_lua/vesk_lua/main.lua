-- The demo's main script: the host runs it, then calls the Client* globals below.
local World = require "game_lua/vesk_lua/world"
local Net = require "game_lua/vesk_lua/net"
local Stage = require "game_lua/vesk_lua/stage"

local Game = Vesk.Game
local world
local timers = {}
local frames = 0
local net
local stage

local function text(key, ...)
    return Game.Localization:GetString(key, ...)
end

local function say(line)
    print("[demo] " .. line)
end

function ClientInit()
    local info = Game.GameData.BuildInfo
    say(text("Demo.Welcome", Game.Localization.Language, info and info.GameVersion or "dev"))
end

function ClientEnter(procedure, owner)
    frames = 0
    world = World.new("Aria")
    Game.GameData:CloseLoadingUI()
    Game.GameData:FadeInOut(0.5, Vesk.Engine.Color.black, 1.0, Vesk.Engine.Color.clear)
    Vesk.SoundExtension.PlayMusic("theme.ogg", nil)
    stage = Stage.start(say)
    -- Game time: a slime every 1.5 s (paused when the time scale is 0).
    timers.spawn = Game.Timer:Add(1500, 1500, function()
        local count, n = world:spawn()
        say(text("Demo.Spawn", count))
        stage:spawnSlime(n)
        return 1500
    end)
    -- Online when a server is named: a ping every second of real time.
    net = Net.start(say, tonumber(os.getenv("VESK_DEMO_ROUND_TRIPS") or ""))
    if net then
        net:ping()
        timers.ping = Game.Timer:AddUnscaled(1000, 1000, function() net:ping() return 1000 end)
    end
    -- Real time: a heartbeat every second, so a terminal shows the game is alive.
    timers.status = Game.Timer:AddUnscaled(1000, 1000, function()
        local hero = world.hero
        say(string.format("alive: frame %d, %.1f s. ", frames, world.time) ..
            text("Demo.Status", hero.name, math.floor(hero.hp), world.defeated))
        return 1000
    end)
end

function ClientUpdate(owner, elapseSeconds, realElapseSeconds)
    frames = frames + 1
    world:step(elapseSeconds)
    for _, e in ipairs(world:drainEvents()) do
        if e.kind == "levelup" then say(text("Demo.LevelUp", e[1], e[2])) end
        if e.kind == "revive" then say(e[1] .. " gets back up.") end
        if e.kind == "defeat" then stage:defeated(e[1]) end
        if e.kind == "gone" then stage:vanish(e[1]) end
    end
    if stage then stage:update(elapseSeconds) end
end

function OnApplicationPause(paused)
    if stage then stage:pause(paused) end
end

function ClientLeave(owner, isShutdown)
    Game.Timer:Delete(timers.spawn)
    Game.Timer:DeleteUnscaled(timers.status)
    if timers.ping then Game.Timer:DeleteUnscaled(timers.ping) end
    if net then net:stop() net = nil end
    if stage then stage:stop() stage = nil end
    Vesk.SoundExtension.StopMusic()
    say(text("Demo.Farewell", world.defeated, string.format("%.1f", world.time)))
end

function ClientDestroy()
    world = nil
end

function OnApplicationQuit()
    say("bye")
end
