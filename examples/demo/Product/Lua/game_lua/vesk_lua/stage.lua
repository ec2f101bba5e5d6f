-- What the demo puts on screen: a HUD form, the hero as a CEntity with a looping aura, slimes
-- as Lua-table entities, a one-shot hit effect for every slime defeated, a lightning bolt from
-- the hero to the slimes while there are any, and a pause dialog over a blurred still.
local Hud = require "game_lua/UI/Hud/Hud"
require "game_lua/UI/Pause/Pause"

-- Where a slime stands (its mold puts the body at (4, -1) in an object scaled by 0.5).
local SlimeSpot = {2, -0.5}
-- World units per second at the joystick's full reach.
local HeroSpeed = 2

local Stage = {}
Stage.__index = Stage

local Slime = {}
Slime.__index = Slime
function Slime:OnShow(logic) self.say("slime entity " .. self.n .. " shown (id " .. logic.Id .. ")") end
function Slime:OnHide() self.say("slime entity " .. self.n .. " hidden") end

function Stage.start(say)
    local self = setmetatable({say = say, slimes = {}, hits = 0}, Stage)
    local game = Vesk.Game
    game.UI:AddUIGroup("Hud", 10)
    -- The HUD's joystick steers the hero: a compass bearing (0 up, 90 right) and a reach 0..1.
    Hud.onSteer = function(angle, distance) self:steer(angle, distance) end
    self.hud = Vesk.UIExtension.Open("Hud", "Hud", {title = "Arena"})

    -- The arena: its camera, floor and ring (seen with `vesk demo --window` or --screenshot).
    local arena = Vesk.CEntity.Config()
    arena.Asset = "arena"
    arena.Pos = Vesk.Engine.Vector3(0, 0, 0)
    self.arena = Vesk.CEntity(arena)

    local cfg = Vesk.CEntity.Config()
    cfg.Asset = "hero"
    cfg.Pos = Vesk.Engine.Vector3(0, 0, 0)
    cfg.OnCreate = function() say("hero entity shown") end
    self.hero = Vesk.CEntity(cfg)

    local aura = Vesk.Effect.EffConfig()
    aura.Asset = "fx_aura"
    aura.Parent = self.hero
    aura.CustomDuration = 1
    aura.OnStop = function() say("aura effect stopped") end
    self.aura = game.Effect:Create(aura)

    local bolt = Vesk.CEntity.Config()
    bolt.Asset = "fx_bolt"
    bolt.Pos = Vesk.Engine.Vector3(0, 0, 0)
    self.bolt = Vesk.CEntity(bolt)
    game.UI:AddUIGroup("Pause", 20)
    return self
end

function Stage:steer(angle, distance)
    local walking = self.heading and self.heading.distance > 0
    self.heading = {angle = angle, distance = distance}
    if walking and distance == 0 then
        local p = self.hero:GetPosition()
        self.say(string.format("hero walks to (%.2f, %.2f)", p.x, p.y))
    end
end

-- The hero walks where the joystick points, at a speed by its reach.
function Stage:walk(dt)
    local h = self.heading
    if not h or h.distance <= 0 or not self.hero.gameObject then return end
    local p = self.hero:GetPosition()
    local r, step = math.rad(h.angle), HeroSpeed * h.distance * dt
    self.hero:SetPosition(Vesk.Engine.Vector3(p.x + math.sin(r) * step, p.y + math.cos(r) * step, p.z))
end

-- Every frame: the hero walks; the bolt runs from the hero's hand to the slimes' spot while any
-- slime is there.
function Stage:update(dt)
    self:walk(dt or 0)
    local go = self.bolt.gameObject
    if not go then return end
    local alive = next(self.slimes) ~= nil
    go:SetActive(alive)
    local chain = alive and Vesk.LightningChain.Get(go)
    if not chain then return end
    local hero = self.hero:GetPosition(true)
    chain._emitterPosition = Vesk.Engine.Vector3(hero.x + 0.4, hero.y + 0.3, 0)
    chain._receiverPosition = Vesk.Engine.Vector3(SlimeSpot[1], SlimeSpot[2], 0)
end

-- The game went to the background (or came back): the pause dialog over a blurred still.
function Stage:pause(paused)
    local game = Vesk.Game
    local camera = self.arena.gameObject
    local blur = camera and Vesk.BlurEffect.Get(camera)
    if paused and not self.pauseForm then
        self.pauseForm = Vesk.UIExtension.Open("Pause", "Pause", {hint = "The arena waits for you."})
        if blur then self.say("backdrop blur " .. (blur:StartBlur() and "started" or "not set up")) end
    elseif not paused and self.pauseForm then
        if game.UI:HasUIForm(self.pauseForm) then game.UI:CloseUIForm(self.pauseForm) end
        self.pauseForm = nil
        if blur then blur:StopBlur() end
    end
end

function Stage:spawnSlime(n)
    local slime = setmetatable({n = n, say = self.say}, Slime)
    self.slimes[n] = Vesk.EntityExtension.ShowEntity("Molds/slime.mold", slime)
end

function Stage:vanish(n)
    local id = self.slimes[n]
    if id then
        Vesk.Game.Entity:HideEntity(id)
        self.slimes[n] = nil
    end
end

function Stage:defeated(n)
    self:vanish(n)
    local hit = Vesk.Effect.EffConfig()
    hit.Asset = "fx_hit"
    hit.Pos = Vesk.Engine.Vector3(0, 1, 0)
    self.hits = self.hits + 1
    local k = self.hits
    hit.OnStop = function() self.say("hit effect " .. k .. " ended") end
    Vesk.Game.Effect:Create(hit)
end

function Stage:stop()
    local game = Vesk.Game
    Hud.onSteer = nil
    game.Effect:Delete(self.aura)
    game.Effect:Clear()
    for _, id in pairs(self.slimes) do game.Entity:HideEntity(id) end
    self.bolt:Destroy()
    self.hero:Destroy()
    self.arena:Destroy()
    if game.UI:HasUIForm(self.hud) then game.UI:CloseUIForm(self.hud) end
    if self.pauseForm and game.UI:HasUIForm(self.pauseForm) then game.UI:CloseUIForm(self.pauseForm) end
end

return Stage
