-- The game's main script as the skill-editor build runs it: the skill editor's own script
-- (../skilleditor/init) runs right after this one, then ClientInit.

function ClientInit()
  SkillEditor.PrintSummary()
end

function ClientEnter(procedure, owner)
  -- The example only reports the skills; an editor session would stay here.
  Vesk.Game.Quit()
end

function ClientUpdate(owner, elapsed, realElapsed) end
function ClientLeave(owner, isShutdown) end
function ClientDestroy() end
