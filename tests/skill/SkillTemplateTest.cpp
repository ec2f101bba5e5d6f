// Skill components in scene-object templates: read, written back unchanged, refused when wrong.
#include <cmath>
#include <gtest/gtest.h>

#include "boot/Game.h"
#include "engine/Scene.h"
#include "engine/UI.h"
#include "skill/PassiveSpell.h"
#include "skill/SkillScene.h"
#include "skill/SkillTemplate.h"
#include "support/Sandbox.h"

using namespace Vesk::SkillEditor;
using nlohmann::json;
using Vesk::Engine::GameObject;
using Vesk::Engine::TemplateError;

namespace {

// Checks that skill components in JSON templates are read into typed objects, written back with
// the same values, and refused with a precise error when wrong. Parse builds a template,
// Instantiate copies it into a scene, and ToJson turns either back into JSON, so values can be
// compared at both ends of that path. Load and Save wrap the same steps around files in the
// sandbox, and Load uses the active scene that the fixture sets. The helpers supply the shared
// sample text, a one-way JSON comparison and a small scene around a single component.
std::string EveryTypeText() { return Vesk::Test::ReadFile(VESK_SOURCE_DIR "/tests/skill/EveryType.json"); }

// Every value `part` gives is in `whole`, equal (numbers compare by value: 12 and 12.0 agree).
void ExpectContains(const json& whole, const json& part, const std::string& path) {
    if (part.is_object()) {
        ASSERT_TRUE(whole.is_object()) << path;
        // Only keys of part are visited, so whole may hold more, such as defaults the source text
        // left out. A fatal check returns from this call only; the calls above it continue with
        // their next entries.
        for (auto it = part.begin(); it != part.end(); ++it) {
            ASSERT_TRUE(whole.contains(it.key())) << path << "." << it.key() << " was not written";
            ExpectContains(whole[it.key()], it.value(), path + "." + it.key());
        }
    } else if (part.is_array()) {
        ASSERT_TRUE(whole.is_array()) << path;
        // Lengths must match exactly, because a slot's position carries meaning and an empty slot
        // is kept as null.
        ASSERT_EQ(whole.size(), part.size()) << path;
        for (size_t i = 0; i < part.size(); ++i)
            ExpectContains(whole[i], part[i], path + "[" + std::to_string(i) + "]");
    } else if (part.is_number()) {
        ASSERT_TRUE(whole.is_number()) << path;
        // The fields are floats while JSON numbers are doubles: 0.3 comes back as about
        // 0.30000001, and narrowing both sides to float makes them equal again.
        EXPECT_EQ(static_cast<float>(whole.get<double>()), static_cast<float>(part.get<double>())) << path;
    } else {
        EXPECT_EQ(whole, part) << path;
    }
}

// One component entry on one object.
std::string OneComponent(const std::string& component) {
    // The component sits on a child, so error paths start with $.children[0] and the object is
    // Bolt below Root.
    return R"({"name": "Root", "children": [{"name": "Bolt", "components": [)" + component + "]}]}";
}

class SkillTemplate : public ::testing::Test {
protected:
    void SetUp() override { Vesk::Engine::Scene::SetActive(&scene); }
    void TearDown() override {
        scene.Clear();
        Vesk::Engine::Scene::SetActive(nullptr);
    }
    Vesk::Test::Sandbox tmp;
    Vesk::Engine::Scene scene;
};

}  // namespace

TEST_F(SkillTemplate, RoundTripKeepsEveryValue) {
    const std::string text = EveryTypeText();
    auto first = SkillScene::Parse(text, "EveryType.json");
    auto* root = first->Instantiate(scene).get();
    // Writing the instance, not the template, puts Instantiate's copy under test as well.
    json saved = SkillScene::ToJson(*root);
    ExpectContains(saved, json::parse(text), "$");

    // A second pass compares with full equality: the first output already holds the defaults, so
    // reading and writing it again must change nothing.
    auto second = SkillScene::Parse(saved.dump(), "saved");
    EXPECT_EQ(SkillScene::ToJson(second->Root()), saved);
}

TEST_F(SkillTemplate, ValuesArriveTyped) {
    auto t = SkillScene::Parse(EveryTypeText(), "EveryType.json");
    auto* root = t->Instantiate(scene).get();

    auto* spell = root->Find("Fireball")->GetComponent<ActiveSpell>();
    ASSERT_NE(spell, nullptr);
    ASSERT_EQ(spell->skillLevels.size(), 2u);
    EXPECT_FALSE(spell->IsHasTalbeField(1));
    auto& fields = spell->GetCurTableField()->value;
    // BOOL fields hold what their writer chose.
    EXPECT_NE(dynamic_cast<NumberField*>(fields[3]->value.get()), nullptr);
    // A reference cast throws std::bad_cast on the wrong class and so fails the test, where a
    // pointer cast would give null.
    EXPECT_EQ(dynamic_cast<StringField&>(*fields[4]->value).value, "true");
    EXPECT_EQ(TypeNameOf(*fields[5]->value), "BaseFieldValue");
    EXPECT_EQ(fields[6]->value, nullptr);
    auto& splash = dynamic_cast<TableField&>(*fields[7]->value);
    // A new TableField has isShow true, so false here shows that the flag was read from the text.
    EXPECT_FALSE(splash.isShow);
    EXPECT_EQ(splash.value[1], nullptr);

    auto* passive = root->Find("Thorns")->GetComponent<PassiveSpell>();
    ASSERT_EQ(passive->Triggers.size(), 2u);
    auto& trigger = *passive->Triggers[0];
    EXPECT_EQ(trigger.Type, TriggerType::OnHurt);
    auto& event = *trigger.Events[0];
    EXPECT_EQ(event.Target->Type, TargetType::Self);
    auto& affects = event.Affects;
    // The count comes first to separate a key with an empty effect from a missing key, for which
    // at would throw.
    EXPECT_EQ(affects.count("none"), 1u);
    EXPECT_EQ(affects.at("none"), nullptr);
    auto& bullet = dynamic_cast<TargetBullet&>(*affects.at("bullet"));
    EXPECT_EQ(dynamic_cast<Damage&>(*bullet.Affects.at("hit")).Effect->Asset, "fx/hit");
    auto& tick = dynamic_cast<Timer&>(*affects.at("tick"));
    EXPECT_EQ(dynamic_cast<RectangleDamage&>(*tick.Affects.at("burn")).DamageRate, 0.3f);
    EXPECT_EQ(TypeNameOf(*dynamic_cast<MovingShape&>(*affects.at("ring")).ShapeArgs), "_Ring");
    EXPECT_EQ(TypeNameOf(*dynamic_cast<MovingShape&>(*affects.at("rect")).ShapeArgs), "_Rect");
    EXPECT_EQ(TypeNameOf(*dynamic_cast<MovingShape&>(*affects.at("circle2")).ShapeArgs), "_Circle");
    EXPECT_EQ(TypeNameOf(*dynamic_cast<MovingShape&>(*affects.at("plain")).ShapeArgs), "_ShapeArgs");
    EXPECT_EQ(dynamic_cast<AddBuff&>(*affects.at("buff")).Property[1]->Opera, PropertyOpera::Opera_Add);
    EXPECT_EQ(dynamic_cast<MagicCicle&>(*affects.at("circle")).DisappearWay, MagicCicle::_DisappearWay::MoveOut);

    // Placed effects are components of their object, inactive objects included.
    EXPECT_EQ(SkillScene::SpellAffects(*root->Find("Placed")).size(), 12u);
    EXPECT_EQ(SkillScene::ActiveSpells(*root).size(), 2u);
}

TEST_F(SkillTemplate, EnumerationNamesAreReadAsTheirNumbers) {
    // Names are given at three depths: on the component, in its event's target and in an effect
    // inside the Affects map.
    auto t = SkillScene::Parse(OneComponent(R"({"type": "TriggerSpell", "Type": "OnTargetStun",
                  "Events": [{"Target": {"Type": "ConditionEnemy"},
                              "Affects": {"m": {"type": "MovingShape", "MovingDir": "DownToUp"}}}]})"),
                               "names");
    // The writer emits numbers, not names: OnTargetStun comes out as 28.
    json saved = SkillScene::ToJson(t->Root());
    auto& entry = saved["children"][0]["components"][0];
    EXPECT_EQ(entry["Type"], 28);
    EXPECT_EQ(entry["Events"][0]["Target"]["Type"], 31);
    EXPECT_EQ(entry["Events"][0]["Affects"]["m"]["MovingDir"], 4);
}

TEST_F(SkillTemplate, InstancesDoNotShareValues) {
    auto t = SkillScene::Parse(EveryTypeText(), "EveryType.json");
    auto* a = t->Instantiate(scene).get();
    auto* b = t->Instantiate(scene).get();
    auto* pa = a->Find("Thorns")->GetComponent<PassiveSpell>();
    auto* pb = b->Find("Thorns")->GetComponent<PassiveSpell>();
    auto& hitA = dynamic_cast<TargetBullet&>(*pa->Triggers[0]->Events[0]->Affects.at("bullet"));
    auto& hitB = dynamic_cast<TargetBullet&>(*pb->Triggers[0]->Events[0]->Affects.at("bullet"));
    EXPECT_NE(&hitA, &hitB);
    // The edit is made below the effect itself, in its nested Bullet, so copying only the outer
    // objects would not be enough.
    hitA.Bullet->Asset = "changed";
    a->Find("Fireball")->GetComponent<ActiveSpell>()->GetCurTableField()->value[0]->name = "changed";
    EXPECT_EQ(hitB.Bullet->Asset, "fx/arrow");
    // Comparing with the template also shows that editing one instance did not alter the source of
    // later ones.
    EXPECT_EQ(SkillScene::ToJson(*b), SkillScene::ToJson(t->Root()));
}

TEST_F(SkillTemplate, WrongValuesAreRefusedNamingObjectFieldAndValue) {
    struct Case {
        const char* component;
        const char* path;     // the JSON path of the offending value
        const char* message;  // what the error says about it
    };
    // A missing type is reported at the effect itself, since there is no value to point at, while
    // an unknown type is reported at its type key. Range limits differ by enumeration: TargetType
    // takes 0 as unset, PropertyOpera starts at 1. The number 1e39 fits a double but exceeds the
    // largest float, about 3.4e38, so it must be caught before narrowing; likewise 1.5 is refused
    // rather than cut to 1.
    const Case cases[] = {
        {R"({"type": "SpellEvent", "Affects": {"hit": {"type": "Dmg"}}})", "components[0].Affects.hit.type",
         R"(object "Bolt", field "Affects.hit.type": unknown effect type "Dmg")"},
        {R"({"type": "SpellEvent", "Affects": {"hit": {"DamageRate": 2}}})", "components[0].Affects.hit",
         R"(missing "type" (the effect type name))"},
        {R"({"type": "Damage", "DamageRate": "high"})", "components[0].DamageRate",
         R"(field "DamageRate": expected a number, found string "high")"},
        {R"({"type": "TriggerSpell", "Type": 29})", "components[0].Type", "29 is out of range for TriggerType (0..28)"},
        {R"({"type": "TriggerSpell", "Events": [{"Target": {"Type": -1}}]})", "components[0].Events[0].Target.Type",
         "-1 is out of range for TargetType (0..31)"},
        {R"({"type": "AddBuff", "Property": [{"Opera": 0}]})", "components[0].Property[0].Opera",
         "0 is out of range for PropertyOpera (1..2)"},
        {R"({"type": "MovingShape", "MovingDir": 5})", "components[0].MovingDir",
         "5 is out of range for _MovingDir (0..4)"},
        {R"({"type": "MagicCicle", "DisappearWay": "Never"})", "components[0].DisappearWay",
         R"("Never" is no _DisappearWay value)"},
        {R"({"type": "MovingShape", "ShapeArgs": {"type": "_Square"}})", "components[0].ShapeArgs.type",
         R"(unknown shape type "_Square")"},
        {R"({"type": "ActiveSpell", "skillLevels": [{"type": "TableField", "value": [{"value": {"type": "BoolField"}}]}]})",
         "components[0].skillLevels[0].value[0].value.type", R"(unknown field value type "BoolField")"},
        {R"({"type": "SpellEvent", "Target": {"Typ": 1}})", "components[0].Target.Typ",
         R"(unknown field "Typ" of SpellTarget)"},
        {R"({"type": "Effect", "Pos": [1, 2]})", "components[0].Pos", "expected an array of 3 numbers"},
        {R"({"type": "Timer", "Count": 1.5})", "components[0].Count", "expected an integer, found number 1.5"},
        {R"({"type": "Timer", "CD": 1e39})", "components[0].CD", "out of range for a float"},
        {R"({"type": "TriggerSpell", "AfterDead": 1})", "components[0].AfterDead", "expected a boolean"},
        {R"({"type": "PassiveSpell", "Triggers": {"a": {}}})", "components[0].Triggers", "expected an array"},
        {R"({"type": "Sound", "Asset": null})", "components[0].Asset", "expected a string, found null"},
    };
    for (const auto& c : cases) {
        try {
            // Parse alone has to refuse the value, before there is an instance. An accepted case
            // is recorded without ending the loop, so the remaining rows still run.
            SkillScene::Parse(OneComponent(c.component), "bad.json");
            ADD_FAILURE() << "accepted: " << c.component;
        } catch (const TemplateError& e) {
            EXPECT_EQ(e.jsonPath(), std::string("$.children[0].") + c.path) << c.component;
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos);
        }
    }
}

TEST_F(SkillTemplate, DeepNestingIsRefusedNotOverflowed) {
    // The text grows from the inside out. The 70 tables take 210 JSON levels, the scene around
    // them 6 and the innermost number 1, so 217 in all, under 256.
    std::string field = R"({"type": "NumberField", "value": 1})";
    // Past the builder's limit of 64 field levels, yet within the JSON reader's 256 nesting levels
    // (each field level is three JSON levels), so the builder's own check is what refuses it.
    for (int i = 0; i < 70; ++i) field = R"({"type": "TableField", "value": [{"value": )" + field + "}]}";
    try {
        SkillScene::Parse(OneComponent(R"({"type": "ActiveSpell", "skillLevels": [)" + field + "]}"), "deep.json");
        FAIL() << "accepted";
    } catch (const TemplateError& e) {
        // Refused by the skill reader's own depth check or, deeper, by the JSON nesting limit.
        bool refused = e.message().find("levels deep") != std::string::npos ||
                       e.message().find("nesting too deep") != std::string::npos;
        EXPECT_TRUE(refused) << e.what();
    }
}

TEST_F(SkillTemplate, RefusedSceneLeavesNothingBehind) {
    // The valid object comes first, so the failure happens after part of the scene has been read,
    // and that part must not stay in the scene.
    tmp.Write("Product/Skills/Bad.json",
              R"({"name": "Bad", "children": [
                   {"name": "Good", "components": [{"type": "ActiveSpell"}]},
                   {"name": "Broken", "components": [{"type": "Damage", "DamageRate": true}]}]})");
    tmp.Write("Product/Skills/Good.json", OneComponent(R"({"type": "Sound", "Asset": "a"})"));
    EXPECT_THROW(SkillScene::Load("Skills/Bad.json"), TemplateError);
    EXPECT_TRUE(scene.roots().empty());
    EXPECT_EQ(scene.FindObjectOfType<ActiveSpell>(), nullptr);

    auto* root = SkillScene::Load("Skills/Good.json");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(scene.roots().size(), 1u);
    EXPECT_EQ(scene.Find("Root/Bolt")->GetComponent<Sound>()->Asset, "a");
}

TEST_F(SkillTemplate, SaveWritesWhatLoadReads) {
    tmp.Write("Product/Skills/All.json", EveryTypeText());
    auto* root = SkillScene::Load("Skills/All.json");
    root->Find("Placed")->GetComponent<Sound>()->Asset = "edited";
    // Nothing in this test creates the Out directory, so Save has to.
    SkillScene::Save(*root, "Skills/Out/All.json");
    auto again = SkillScene::LoadFile(tmp / "Product/Skills/Out/All.json");
    EXPECT_EQ(again->Root().Find("Placed")->GetComponent<Sound>()->Asset, "edited");
    EXPECT_EQ(SkillScene::ToJson(again->Root()), SkillScene::ToJson(*root));

    // File names are relative to Product and may not leave it: a/../../b.json goes down one level
    // and up two, ending one above. These are argument errors, so the type is
    // std::invalid_argument and not TemplateError.
    for (const char* name : {"../All.json", "/tmp/All.json", "a/../../b.json", ""}) {
        EXPECT_THROW(SkillScene::Save(*root, name), std::invalid_argument) << name;
        EXPECT_THROW(SkillScene::Load(name), std::invalid_argument) << name;
    }
}

TEST_F(SkillTemplate, WhatATemplateCannotHoldIsRefusedOnSave) {
    auto root = scene.CreateGameObject("Root");
    auto* go = root->CreateChild("Bolt").get();
    auto* damage = go->AddComponent<Damage>();

    damage->DamageRate = std::nanf("");
    // JSON has no number for NaN. The inner catch checks the message and rethrows, so that the
    // outer macro still sees the exception and checks its type.
    EXPECT_THROW(
        {
            try {
                SkillScene::ToJson(*root);
            } catch (const SkillWriteError& e) {
                EXPECT_NE(std::string(e.what()).find(R"(object "Root/Bolt", field "DamageRate")"), std::string::npos)
                    << e.what();
                throw;
            }
        },
        SkillWriteError);
    // Each fault is repaired before the next is planted; otherwise the earlier one could cause the
    // next exception.
    damage->DamageRate = 1;

    auto* event = go->AddComponent<SpellEvent>();
    event->Target = std::make_shared<SpellTarget>();
    // A cast can store a number outside 0 to 31, so the writer has to check the range itself.
    event->Target->Type = static_cast<TargetType>(99);
    EXPECT_THROW(SkillScene::ToJson(*root), SkillWriteError);
    event->Target->Type = TargetType::Self;

    auto timer = std::make_shared<Timer>();
    timer->Affects["again"] = timer;  // a cycle built by a script
    // The writer has to stop instead of following the timer into itself forever.
    event->Affects["loop"] = timer;
    EXPECT_THROW(SkillScene::ToJson(*root), SkillWriteError);
    // Clearing the map breaks the cycle. Without it the timer would hold a reference to itself and
    // not be freed.
    timer->Affects.clear();
    EXPECT_NO_THROW(SkillScene::ToJson(*root));

    // Image is an engine component with no skill template form; it is refused rather than silently
    // left out of the output.
    go->AddComponent<Vesk::Engine::Image>();
    EXPECT_THROW(SkillScene::ToJson(*root), SkillWriteError);
}
