-- The pause dialog: opened while the game is in the background, over a blurred still of the arena.
local Pause = {}
Pause.__index = Pause
UIClass = UIClass or {}
UIClass.Pause = Pause

local function say(line) print("[demo] " .. line) end

function Pause.New(logic)
    return setmetatable({}, Pause)
end

function Pause:CInit(userData)
    self.hint = self.Controller:GetControl("Text", "Panel/Hint")
end

function Pause:CPreOpen(userData)
    self.hint.text = userData.hint
    self.Controller:FadeIn(true)
    say("pause dialog open")
end

function Pause:CClose(isShutdown, userData)
    say("pause dialog closed" .. (isShutdown and " at shutdown" or ""))
end

return Pause
