-- The skill editor: loads the editor scene and describes every skill in it.
local S = Vesk.SkillEditor
local SCENE = "SkillEditor/Skills.json"

-- Number -> name of an enumeration table, for readable output.
local function names(enum)
  local out = {}
  for name, value in pairs(enum) do out[value] = name end
  return function(v) return out[v] or ("unset(" .. v .. ")") end
end
local valueType = names(S.ValueType)
local triggerType = names(S.TriggerType)
local targetType = names(S.TargetType)
local opera = names(S.PropertyOpera)
local shapeType = names(S.MovingShape._ShapeType)
local movingDir = names(S.MovingShape._MovingDir)
local disappear = names(S.MagicCicle._DisappearWay)

local function num(x) return string.format("%g", x) end
local function vec(v) return "(" .. num(v.x) .. ", " .. num(v.y) .. ", " .. num(v.z) .. ")" end

local function value(v)
  if not v then return "none" end
  local t = v.TypeName
  if t == "NumberField" then return num(v.value) end
  if t == "StringField" then return string.format("%q", v.value) end
  if t == "Vector3Field" then return vec(v.value) end
  if t == "TableField" then
    local parts = {}
    for _, f in ipairs(v.value) do
      if f then parts[#parts + 1] = f.name .. " = " .. value(f.value) end
    end
    return "{" .. table.concat(parts, ", ") .. "}"
  end
  return t
end

-- Effects, by their type; nested effects are described inline.
local describe
local function named(affects)
  local keys = {}
  for k in pairs(affects) do keys[#keys + 1] = k end
  table.sort(keys)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = k .. ": " .. describe(affects[k]) end
  return table.concat(parts, "; ")
end
local function listed(affects)
  local parts = {}
  for _, a in ipairs(affects) do parts[#parts + 1] = describe(a) end
  return table.concat(parts, "; ")
end
local function effect(e) return e and ("fx " .. e.Asset .. " at " .. e.Link) or "no fx" end

local describers = {
  TargetBullet = function(a)
    return "bullet " .. effect(a.Bullet) .. ", speed " .. num(a.Speed) .. " -> [" .. named(a.Affects) .. "]"
  end,
  Sound = function(a) return "sound " .. a.Asset end,
  Effect = function(a) return effect(a) .. " " .. vec(a.Pos) end,
  Timer = function(a)
    return "timer x" .. a.Count .. " every " .. num(a.CD) .. " s -> [" .. named(a.Affects) .. "]"
  end,
  Damage = function(a) return "damage x" .. num(a.DamageRate) .. ", " .. effect(a.Effect) end,
  RectangleDamage = function(a)
    return "rectangle " .. num(a.Length) .. " by " .. num(a.Width) .. ", damage x" .. num(a.DamageRate)
  end,
  AddBuff = function(a)
    local props = {}
    for _, p in ipairs(a.Property) do
      if p then props[#props + 1] = p.Name .. " " .. opera(p.Opera) .. " " .. num(p.Value) end
    end
    return "buff " .. a.BuffName .. " for " .. num(a.Duration) .. " s (" .. table.concat(props, ", ") .. ")"
  end,
  MagicCicle = function(a)
    return "circle radius " .. num(a.Radius) .. " for " .. num(a.Time) .. " s, searches "
      .. targetType(a.Search) .. ", ends by " .. disappear(a.DisappearWay)
  end,
  MovingShape = function(a)
    local args = a.ShapeArgs and a.ShapeArgs.TypeName or "no args"
    return "moving " .. shapeType(a.ShapeType) .. " (" .. args .. ") " .. movingDir(a.MovingDir)
      .. " at " .. num(a.Speed) .. " -> [" .. listed(a.Affects) .. "]"
  end,
  VaringCircle = function(a)
    local r = {}
    for i, radius in ipairs(a.Radius) do r[i] = num(radius) end
    return "varying circle radii " .. table.concat(r, "/") .. " -> [" .. listed(a.Affects) .. "]"
  end,
  RotationAttack = function(a)
    return "rotation attack " .. a.AttackID .. " x" .. a.Number .. " for " .. num(a.Duration) .. " s"
  end,
}
describe = function(a)
  if not a then return "none" end
  local d = describers[a.TypeName]
  return d and d(a) or a.TypeName
end

local function summary(root)
  local lines = {}
  local function say(s) lines[#lines + 1] = s end
  for _, spell in ipairs(S.SkillScene.ActiveSpells(root)) do
    say("[active] " .. spell.gameObject.name .. ": " .. #spell.skillLevels .. " levels, current "
      .. (spell.curLevelIndex + 1))
    for i, level in ipairs(spell.skillLevels) do
      if not level then
        say("  level " .. i .. ": empty")
      else
        local parts = {}
        for _, f in ipairs(level.value) do
          if f then parts[#parts + 1] = f.name .. " (" .. valueType(f.type) .. ") = " .. value(f.value) end
        end
        say("  level " .. i .. ": " .. table.concat(parts, ", "))
      end
    end
  end
  for _, passive in ipairs(S.SkillScene.PassiveSpells(root)) do
    say("[passive] " .. passive.gameObject.name .. ": " .. #passive.Triggers .. " trigger(s)")
    for _, trigger in ipairs(passive.Triggers) do
      if trigger then
        say("  on " .. triggerType(trigger.Type) .. (trigger.Condition ~= "" and (" if " .. trigger.Condition) or "")
          .. ", cd " .. num(trigger.CD) .. " s, at most " .. trigger.Count .. (trigger.AfterDead and ", after death" or ""))
        for _, event in ipairs(trigger.Events) do
          if event then
            local target = event.Target and targetType(event.Target.Type) or "no target"
            say("    at " .. num(event.Time) .. " s on " .. target .. ": " .. named(event.Affects))
          end
        end
      end
    end
  end
  for _, affect in ipairs(S.SkillScene.SpellAffects(root)) do
    say("[effect] " .. affect.gameObject.name .. ": " .. describe(affect))
  end
  return lines
end

SkillEditor = {}

function SkillEditor.PrintSummary()
  local root = S.SkillScene.Load(SCENE)
  local lines = summary(root)
  print("Skill editor: " .. #S.SkillScene.ActiveSpells(root) .. " active, " .. #S.SkillScene.PassiveSpells(root)
    .. " passive, " .. #S.SkillScene.SpellAffects(root) .. " effect skills in " .. SCENE)
  for _, line in ipairs(lines) do print(line) end
end
