-- A tiny arena: a hero fights slimes that a spawner drops in. Pure Lua, driven by the host's
-- frame updates and timers.
local World = {}
World.__index = World

function World.new(heroName)
    return setmetatable({
        hero = { name = heroName, hp = 100, maxHp = 100, level = 1, xp = 0, attack = 12, cooldown = 0 },
        slimes = {},
        defeated = 0,
        spawned = 0,
        time = 0,
        events = {},
    }, World)
end

function World:spawn()
    self.spawned = self.spawned + 1
    local slime = { n = self.spawned, hp = 20 + 5 * #self.slimes, attack = 3 }
    table.insert(self.slimes, slime)
    return #self.slimes, slime.n
end

local function emit(self, kind, ...)
    table.insert(self.events, { kind = kind, ... })
end

function World:step(dt)
    self.time = self.time + dt
    local hero = self.hero
    hero.cooldown = hero.cooldown - dt
    local target = self.slimes[1]
    if target and hero.cooldown <= 0 then
        hero.cooldown = 0.4
        target.hp = target.hp - hero.attack
        if target.hp <= 0 then
            table.remove(self.slimes, 1)
            self.defeated = self.defeated + 1
            emit(self, "defeat", target.n)
            hero.xp = hero.xp + 10
            if hero.xp >= hero.level * 30 then
                hero.xp = 0
                hero.level = hero.level + 1
                hero.attack = hero.attack + 4
                hero.maxHp = hero.maxHp + 10
                hero.hp = hero.maxHp
                emit(self, "levelup", hero.name, hero.level)
            end
        end
    end
    for _, slime in ipairs(self.slimes) do
        hero.hp = hero.hp - slime.attack * dt
    end
    if hero.hp <= 0 then
        -- The hero always gets back up: this is a demo, not a roguelike.
        hero.hp = hero.maxHp
        for _, slime in ipairs(self.slimes) do emit(self, "gone", slime.n) end
        self.slimes = {}
        emit(self, "revive", hero.name)
    end
end

function World:drainEvents()
    local events = self.events
    self.events = {}
    return events
end

return World
