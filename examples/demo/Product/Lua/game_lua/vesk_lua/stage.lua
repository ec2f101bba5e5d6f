-- What the demo puts on screen: a HUD form, the hero as a CEntity with a looping aura, slimes
-- as Lua-table entities, and a one-shot hit effect for every slime defeated.
require "game_lua/UI/Hud/Hud"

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
    return self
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
    game.Effect:Delete(self.aura)
    game.Effect:Clear()
    for _, id in pairs(self.slimes) do game.Entity:HideEntity(id) end
    self.hero:Destroy()
    self.arena:Destroy()
    if game.UI:HasUIForm(self.hud) then game.UI:CloseUIForm(self.hud) end
end

return Stage
