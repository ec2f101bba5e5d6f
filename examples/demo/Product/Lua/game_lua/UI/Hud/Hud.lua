-- The demo's heads-up display: a form with a child canvas, faded in when it opens, and the
-- joystick that steers the hero (Hud.onSteer, set by the stage, hears where it points).
local Hud = {}
Hud.__index = Hud
UIClass = UIClass or {}
UIClass.Hud = Hud

local function say(line) print("[demo] " .. line) end

function Hud.New(logic)
    return setmetatable({}, Hud)
end

function Hud:CInit(userData)
    self.title = self.Controller:GetControl("Text", "Panel/Title")
    self.panel = self.Controller:GetControl("Canvas", "Panel")
    local stick = self.Controller:GetComponent("Joystick", "Stick")
    if stick then
        stick.OnValueChanged = function(angle, distance)
            if Hud.onSteer then Hud.onSteer(angle, distance) end
        end
        stick.OnPointerUp = function()
            if Hud.onSteer then Hud.onSteer(0, 0) end
        end
    end
end

function Hud:CPreOpen(userData)
    self.title.text = userData.title
    self.Controller:FadeIn(true)
end

function Hud:OnOpenFadeDone()
    say(string.format("HUD '%s' faded in (sorting %d, panel %d)", self.title.text, self.Controller.Depth,
        self.panel.sortingOrder))
end

function Hud:CClose(isShutdown, userData)
    say("HUD closed" .. (isShutdown and " at shutdown" or ""))
end

return Hud
