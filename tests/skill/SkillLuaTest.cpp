// The skill types as the skill-editor scripts see them.
#include <gtest/gtest.h>

#include "lua/HostFixture.h"
#include "skill/PassiveSpell.h"
#include "skill/SkillScene.h"
#include "skill/ValueTree.h"

using namespace Vesk;

namespace {

// Drives the skill types from Lua code run inside the host and checks what the scripts see against
// the C++ side. SetUp makes the fixture's scene active and writes a skill file into the sandbox,
// which scripts then load, walk, edit and save. Results come back as one value from Eval or as
// error text from ErrorOf. Lua arrays count from 1, while level and slot indexes passed to the C++
// methods count from 0. TearDown restores the state that outlives a test.
class SkillLua : public Test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // SkillScene.Load takes no scene argument, so its objects go to whichever scene is active.
        Engine::Scene::SetActive(&scene);
        tmp.Write("Product/Skills/All.json", Vesk::Test::ReadFile(VESK_SOURCE_DIR "/tests/skill/EveryType.json"));
    }
    void TearDown() override {
        // SpellType is a static shared by the whole process, and one test here sets it to true;
        // without this reset later tests would start with that value.
        SkillEditor::PassiveSpell::SpellType = false;
        Engine::Scene::SetActive(nullptr);
        HostFixture::TearDown();
    }
    // The error a chunk raises.
    std::string ErrorOf(const std::string& code) {
        // Only LuaError is turned into text; another exception type passes through and fails the
        // test. A chunk that succeeds yields a marker, so a search for an expected message then
        // fails.
        try {
            Run(code);
        } catch (const LuaError& e) {
            return e.what();
        }
        return "<no error>";
    }
};

}  // namespace

TEST_F(SkillLua, ScriptWalksASkillFromTheEditorScene) {
    // curLevelIndex counts from 0 and the Lua array from 1, hence the + 1: index 0 picks
    // levels[1]. The rows are joined with newlines so one comparison covers the whole walk.
    auto summary = Eval<std::string>(R"(
        local S = Vesk.SkillEditor
        local root = S.SkillScene.Load("Skills/All.json")
        local out = {}
        local spell = S.SkillScene.ActiveSpells(root)[1]
        local levels = spell.skillLevels
        out[#out + 1] = spell.gameObject.name .. " levels=" .. #levels .. " second=" .. tostring(levels[2])
        for _, f in ipairs(levels[spell.curLevelIndex + 1].value) do
            local v = f.value
            out[#out + 1] = f.name .. ":" .. f.type .. ":" .. (v and v.TypeName or "nil")
        end
        local passive = S.SkillScene.PassiveSpells(root)[1]
        local trigger = passive.Triggers[1]
        out[#out + 1] = "trigger " .. trigger.Type .. " " .. tostring(trigger.Type == S.TriggerType.OnHurt)
            .. " cd=" .. trigger.CD .. " slots=" .. #passive.Triggers
        local event = trigger.Events[1]
        out[#out + 1] = "target " .. event.Target.Type .. " self=" .. tostring(event.Target.Type == S.TargetType.Self)
        local bullet = event.Affects.bullet
        out[#out + 1] = bullet.TypeName .. " " .. bullet.Bullet.Asset .. " speed=" .. bullet.Speed
            .. " hit=" .. bullet.Affects.hit.DamageRate .. " none=" .. tostring(event.Affects.none)
        local ring = event.Affects.ring
        out[#out + 1] = ring.ShapeArgs.TypeName .. " " .. ring.ShapeArgs.OuterRadius .. " dir="
            .. ring.MovingDir .. " " .. ring.Affects[1].TypeName .. " " .. tostring(ring.Affects[2])
        out[#out + 1] = "buff " .. event.Affects.buff.Property[2].Opera .. " pos.z="
            .. event.Affects.tick.Affects.burn.Pos.z
        return table.concat(out, "\n")
    )");
    // An empty level, map entry or list slot reads as false, not nil, because a nil would drop the
    // key or shorten the list: two levels are counted though the second is empty. The numbers are
    // the stored ones: 9 is OnHurt, 27 is Self, 3 is UpToDown. Fields of type 2 (BOOL) may carry a
    // number, a string or a bare value.
    EXPECT_EQ(summary,
              "Fireball levels=2 second=false\n"
              "damage:1:NumberField\nelement:0:StringField\noffset:4:Vector3Field\ncrit:2:NumberField\n"
              "pierce:2:StringField\nhoming:2:BaseFieldValue\nunset:2:nil\nsplash:3:TableField\n"
              "trigger 9 true cd=2.0 slots=2\n"
              "target 27 self=true\n"
              "TargetBullet fx/arrow speed=12.0 hit=1.5 none=false\n"
              "_Ring 3.0 dir=3 Damage false\n"
              "buff 2 pos.z=1.0");
}

TEST_F(SkillLua, ScriptsBuildAndEditValues) {
    // SetFields(0, ...) fills what Lua then reads as value[1]. SetFieldAndLevelIndex both stores
    // the table at index 2 and makes 2 the current level, which is why GetCurTableField finds 42
    // right after. The false in shape.Affects keeps an empty second slot.
    auto text = Eval<std::string>(R"(
        local S = Vesk.SkillEditor
        local spell = S.ActiveSpell()
        spell:InitLevels(3)
        assert(spell:GetCurTableField() == nil and not spell:IsHasTalbeField(0))
        local t = S.TableField(3)
        assert(t.isShow and #t:GetValue() == 3 and t.value[1].type == S.ValueType.STRING)
        t:SetFields(0, S.ValueType.NUMBER, "damage", S.NumberField(42))
        t:SetFields(1, S.ValueType.BOOL, "crit", S.StringField("yes"))
        t:SetFields(2, S.ValueType.VECTOR3, "at", S.Vector3Field(Vesk.Engine.Vector3(1, 2, 3)))
        spell:SetFieldAndLevelIndex(t, 2)
        assert(spell.curLevelIndex == 2 and spell:GetCurTableField().value[1].value.value == 42)

        local event = S.SpellEvent()
        event.Target = S.SpellTarget()
        event.Target.Type = S.TargetType.AllEnemy
        local shape = S.MovingShape()
        shape.ShapeType = S.MovingShape._ShapeType.Circle
        shape.ShapeArgs = S.MovingShape._Circle()
        shape.ShapeArgs.Radius = 2
        shape.Affects = {S.Sound(), false}
        local buff = S.AddBuff()
        local p = S.Property()
        p.Opera = S.PropertyOpera.Opera_Add
        buff.Property = {p}
        event.Affects = {shape = shape, buff = buff}
        local trigger = S.TriggerSpell()
        trigger.Events = {event}
        local passive = S.PassiveSpell()
        passive.Triggers = {trigger}
        S.PassiveSpell.SpellType = true
        return #spell.skillLevels .. " " .. tostring(spell.skillLevels[1]) .. " "
            .. #passive.Triggers[1].Events[1].Affects.shape.Affects .. " "
            .. passive.Triggers[1].Events[1].Affects.buff.Property[1].Opera .. " " .. shape.ShapeArgs.TypeName
    )");
    EXPECT_EQ(text, "3 false 2 2 _Circle");
    // The script's assignment has to reach the C++ static itself, not just a value in the Lua
    // class table.
    EXPECT_TRUE(SkillEditor::PassiveSpell::SpellType);
}

TEST_F(SkillLua, EnumerationsAndFlagsAttributeAreThere) {
    EXPECT_EQ(Eval<int>("return Vesk.SkillEditor.TargetType.ConditionEnemy"), 31);
    EXPECT_EQ(Eval<int>("return Vesk.SkillEditor.TriggerType.Timer"), 23);
    EXPECT_EQ(Eval<int>("return Vesk.SkillEditor.PropertyOpera.Opera_Mul"), 1);
    EXPECT_EQ(Eval<int>("return Vesk.SkillEditor.MagicCicle._DisappearWay.MoveOut"), 1);
    EXPECT_EQ(Eval<int>("return Vesk.SkillEditor.MovingShape._PosType.FixPoint"), 1);
    EXPECT_EQ(Eval<int>("return Vesk.SkillEditor.MovingShape._MovingDir.DownToUp"), 4);
    EXPECT_EQ(Eval<int>("return Vesk.SkillEditor.ValueType.VECTOR3"), 4);
    // The names of TargetType start at 1, so the unset number 0 has none.
    EXPECT_EQ(Eval<std::string>("return tostring(Vesk.SkillEditor.TargetType[0])"), "nil");
    EXPECT_TRUE(Eval<bool>("return Vesk.EnumFlagsAttribute() ~= nil"));
    EXPECT_EQ(Eval<double>("return Vesk.SkillEditor.MagicCicle().CenterOffset"), -1.0);
    EXPECT_EQ(Eval<std::string>("return Vesk.SkillEditor.Effect().Trans"), "-rt");
}

TEST_F(SkillLua, BadValuesFromScriptsAreErrors) {
    // OnTargetStun, 28, is the highest trigger number, so 29 is the first one refused; 0 is
    // allowed and means unset.
    EXPECT_NE(ErrorOf("Vesk.SkillEditor.TriggerSpell().Type = 29").find("29 is out of range for TriggerType (0..28)"),
              std::string::npos);
    // Unlike TriggerType, PropertyOpera starts at 1, so 0 is refused.
    EXPECT_NE(ErrorOf("Vesk.SkillEditor.Property().Opera = 0").find("out of range for PropertyOpera"),
              std::string::npos);
    EXPECT_NE(ErrorOf("Vesk.SkillEditor.TableField(2):SetFields(2, 0, 'x', nil)").find("slot index 2 out of range"),
              std::string::npos);
    EXPECT_NE(ErrorOf("local s = Vesk.SkillEditor.ActiveSpell() s:InitLevels(1) s:SetFieldAndLevelIndex(nil, 1)")
                  .find("level index 1 out of range"),
              std::string::npos);
    // An ActiveSpell is a component but not an effect, so it cannot be a value in Affects.
    EXPECT_NE(ErrorOf("Vesk.SkillEditor.SpellEvent().Affects = {x = Vesk.SkillEditor.ActiveSpell()}"), "<no error>");
    auto refused = ErrorOf("Vesk.SkillEditor.SkillScene.Load('../outside.json')");
    EXPECT_NE(refused.find("must not contain '..'"), std::string::npos) << refused;
    tmp.Write("Product/Skills/Bad.json", R"({"name": "Bad", "components": [{"type": "Damage", "DamageRate": "x"}]})");
    auto bad = ErrorOf("Vesk.SkillEditor.SkillScene.Load('Skills/Bad.json')");
    EXPECT_NE(bad.find(R"(object "Bad", field "DamageRate": expected a number, found string "x")"), std::string::npos)
        << bad;
    EXPECT_TRUE(scene.roots().size() == 1u);  // only the fixture's host object
}

TEST_F(SkillLua, ScriptSavesTheSceneBack) {
    // GetCurTableField hands the script the live table, so the new name reaches Save without
    // writing the table back.
    Run(R"(
        local S = Vesk.SkillEditor
        local root = S.SkillScene.Load("Skills/All.json")
        S.SkillScene.ActiveSpells(root)[1]:GetCurTableField().value[1].name = "edited"
        S.SkillScene.Save(root, "Skills/Saved.json")
    )");
    // Reading the file afresh proves that the edit was written, not merely kept in memory. Lua's
    // value[1] is value[0] here.
    auto saved = SkillEditor::SkillScene::LoadFile(tmp / "Product/Skills/Saved.json");
    auto* spell = saved->Root().Find("Fireball")->GetComponent<SkillEditor::ActiveSpell>();
    EXPECT_EQ(spell->GetCurTableField()->value[0]->name, "edited");
}
