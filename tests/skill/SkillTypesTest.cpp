// The skill types as constructed: defaults, the fixed enumeration numbers, the value-tree
// operations the editor scripts use.
#include <gtest/gtest.h>

#include "skill/PassiveSpell.h"
#include "skill/SkillTemplate.h"
#include "skill/SpellAffect.h"
#include "skill/ValueTree.h"

using namespace Vesk::SkillEditor;
using nlohmann::json;

namespace {

// Pins down the skill types as they are before data is loaded: enumeration numbers, the fields of
// newly built components and records, and the operations on tables and levels. Enumerations and
// components are checked from tables of expected values, the latter by writing each component to
// JSON and comparing whole objects. Tables and levels are checked by changing one object step by
// step, so later statements depend on the indexes and contents that earlier ones left. Indexes
// count from 0, and a bad one throws when a slot is read or filled.
struct EnumRow {
    const char* enumeration;
    const char* name;
    int actual;
    int expected;
};

// Every named value with the number the stored skill data depends on.
const EnumRow kEnums[] = {
    {"ValueType", "STRING", static_cast<int>(ValueType::STRING), 0},
    {"ValueType", "NUMBER", static_cast<int>(ValueType::NUMBER), 1},
    {"ValueType", "BOOL", static_cast<int>(ValueType::BOOL), 2},
    {"ValueType", "TABLE", static_cast<int>(ValueType::TABLE), 3},
    {"ValueType", "VECTOR3", static_cast<int>(ValueType::VECTOR3), 4},
    {"PropertyOpera", "Opera_Mul", static_cast<int>(PropertyOpera::Opera_Mul), 1},
    {"PropertyOpera", "Opera_Add", static_cast<int>(PropertyOpera::Opera_Add), 2},
    {"MagicCicle._DisappearWay", "Time", static_cast<int>(MagicCicle::_DisappearWay::Time), 0},
    {"MagicCicle._DisappearWay", "MoveOut", static_cast<int>(MagicCicle::_DisappearWay::MoveOut), 1},
    {"MovingShape._ShapeType", "Rect", static_cast<int>(MovingShape::_ShapeType::Rect), 0},
    {"MovingShape._ShapeType", "Ring", static_cast<int>(MovingShape::_ShapeType::Ring), 1},
    {"MovingShape._ShapeType", "Circle", static_cast<int>(MovingShape::_ShapeType::Circle), 2},
    {"MovingShape._PosType", "Self", static_cast<int>(MovingShape::_PosType::Self), 0},
    {"MovingShape._PosType", "FixPoint", static_cast<int>(MovingShape::_PosType::FixPoint), 1},
    {"MovingShape._MovingDir", "Forward", static_cast<int>(MovingShape::_MovingDir::Forward), 0},
    {"MovingShape._MovingDir", "LeftToRight", static_cast<int>(MovingShape::_MovingDir::LeftToRight), 1},
    {"MovingShape._MovingDir", "RightToLeft", static_cast<int>(MovingShape::_MovingDir::RightToLeft), 2},
    {"MovingShape._MovingDir", "UpToDown", static_cast<int>(MovingShape::_MovingDir::UpToDown), 3},
    {"MovingShape._MovingDir", "DownToUp", static_cast<int>(MovingShape::_MovingDir::DownToUp), 4},
    {"TargetType", "NearestEnemy", static_cast<int>(TargetType::NearestEnemy), 1},
    {"TargetType", "NearestFriend", static_cast<int>(TargetType::NearestFriend), 2},
    {"TargetType", "NearbyEnemy", static_cast<int>(TargetType::NearbyEnemy), 3},
    {"TargetType", "NearbyFriend", static_cast<int>(TargetType::NearbyFriend), 4},
    {"TargetType", "AllEnemy", static_cast<int>(TargetType::AllEnemy), 5},
    {"TargetType", "AllFriend", static_cast<int>(TargetType::AllFriend), 6},
    {"TargetType", "MostHPEnemy", static_cast<int>(TargetType::MostHPEnemy), 7},
    {"TargetType", "MostHPFriend", static_cast<int>(TargetType::MostHPFriend), 8},
    {"TargetType", "LeastHPEnemy", static_cast<int>(TargetType::LeastHPEnemy), 9},
    {"TargetType", "LeastHPFriend", static_cast<int>(TargetType::LeastHPFriend), 10},
    {"TargetType", "LeastHPRatioEnemy", static_cast<int>(TargetType::LeastHPRatioEnemy), 11},
    {"TargetType", "LeastHPRatioFriend", static_cast<int>(TargetType::LeastHPRatioFriend), 12},
    {"TargetType", "MostPowerEnemy", static_cast<int>(TargetType::MostPowerEnemy), 13},
    {"TargetType", "MostPowerFriend", static_cast<int>(TargetType::MostPowerFriend), 14},
    {"TargetType", "EnemyByRow", static_cast<int>(TargetType::EnemyByRow), 15},
    {"TargetType", "FriendByRow", static_cast<int>(TargetType::FriendByRow), 16},
    {"TargetType", "SPNotFullByPowerFriend", static_cast<int>(TargetType::SPNotFullByPowerFriend), 17},
    {"TargetType", "FilterDead", static_cast<int>(TargetType::FilterDead), 18},
    {"TargetType", "EnemySummon", static_cast<int>(TargetType::EnemySummon), 19},
    {"TargetType", "FriendSummon", static_cast<int>(TargetType::FriendSummon), 20},
    {"TargetType", "SelfDyingSummon", static_cast<int>(TargetType::SelfDyingSummon), 21},
    {"TargetType", "WithoutSummon", static_cast<int>(TargetType::WithoutSummon), 22},
    {"TargetType", "RectangleEnemy", static_cast<int>(TargetType::RectangleEnemy), 23},
    {"TargetType", "ForwardMinAngle", static_cast<int>(TargetType::ForwardMinAngle), 24},
    {"TargetType", "RingEnemy", static_cast<int>(TargetType::RingEnemy), 25},
    {"TargetType", "Target", static_cast<int>(TargetType::Target), 26},
    {"TargetType", "Self", static_cast<int>(TargetType::Self), 27},
    {"TargetType", "MostATKEnemy", static_cast<int>(TargetType::MostATKEnemy), 28},
    {"TargetType", "HasBuffEnemy", static_cast<int>(TargetType::HasBuffEnemy), 29},
    {"TargetType", "OppositeEnemyByPoint", static_cast<int>(TargetType::OppositeEnemyByPoint), 30},
    {"TargetType", "ConditionEnemy", static_cast<int>(TargetType::ConditionEnemy), 31},
    {"TriggerType", "OnCreated", static_cast<int>(TriggerType::OnCreated), 1},
    {"TriggerType", "EnterBattle", static_cast<int>(TriggerType::EnterBattle), 2},
    {"TriggerType", "BeforeDamage", static_cast<int>(TriggerType::BeforeDamage), 3},
    {"TriggerType", "OnHit", static_cast<int>(TriggerType::OnHit), 4},
    {"TriggerType", "OnHitDamage", static_cast<int>(TriggerType::OnHitDamage), 5},
    {"TriggerType", "CriticalHit", static_cast<int>(TriggerType::CriticalHit), 6},
    {"TriggerType", "CriticalHurt", static_cast<int>(TriggerType::CriticalHurt), 7},
    {"TriggerType", "OnHurtBefore", static_cast<int>(TriggerType::OnHurtBefore), 8},
    {"TriggerType", "OnHurt", static_cast<int>(TriggerType::OnHurt), 9},
    {"TriggerType", "OnHurtDamage", static_cast<int>(TriggerType::OnHurtDamage), 10},
    {"TriggerType", "OnHitToDead", static_cast<int>(TriggerType::OnHitToDead), 11},
    {"TriggerType", "OnDead", static_cast<int>(TriggerType::OnDead), 12},
    {"TriggerType", "OnBlock", static_cast<int>(TriggerType::OnBlock), 13},
    {"TriggerType", "OnRevive", static_cast<int>(TriggerType::OnRevive), 14},
    {"TriggerType", "OnHeal", static_cast<int>(TriggerType::OnHeal), 15},
    {"TriggerType", "BeforeEnemySpell", static_cast<int>(TriggerType::BeforeEnemySpell), 16},
    {"TriggerType", "OnEnemySpell", static_cast<int>(TriggerType::OnEnemySpell), 17},
    {"TriggerType", "OnClickSpell", static_cast<int>(TriggerType::OnClickSpell), 18},
    {"TriggerType", "TeamNumberChange", static_cast<int>(TriggerType::TeamNumberChange), 19},
    {"TriggerType", "PreHurtCostHP", static_cast<int>(TriggerType::PreHurtCostHP), 20},
    {"TriggerType", "OnSelfHpChange", static_cast<int>(TriggerType::OnSelfHpChange), 21},
    {"TriggerType", "RecoverSP", static_cast<int>(TriggerType::RecoverSP), 22},
    {"TriggerType", "Timer", static_cast<int>(TriggerType::Timer), 23},
    {"TriggerType", "OnBuffApply", static_cast<int>(TriggerType::OnBuffApply), 24},
    {"TriggerType", "OnDeBuffApply", static_cast<int>(TriggerType::OnDeBuffApply), 25},
    {"TriggerType", "OnBuffRemove", static_cast<int>(TriggerType::OnBuffRemove), 26},
    {"TriggerType", "OnStopSkill", static_cast<int>(TriggerType::OnStopSkill), 27},
    {"TriggerType", "OnTargetStun", static_cast<int>(TriggerType::OnTargetStun), 28},
};

}  // namespace

// Templates are written with these numbers, not the names, so inserting or reordering a value
// would change the meaning of data already stored. TargetType, TriggerType and PropertyOpera start
// at 1, the others at 0. The table is kept by hand: a new value is covered only once a row is
// added.
TEST(SkillEnums, NumbersAreFixed) {
    for (const auto& row : kEnums) EXPECT_EQ(row.actual, row.expected) << row.enumeration << "." << row.name;
}

// Every component's fields after construction, in their template form.
TEST(SkillDefaults, EveryComponentType) {
    // Three plain numbers in braces become a JSON array, the written form of a Vector3.
    const json zero = {0.0, 0.0, 0.0};
    // Braces of name and value pairs become a JSON object. Empty containers are spelled
    // json::array() and json::object() because an empty brace list does not say which is meant.
    // How an unset member is written is part of the expectation: references such as Effect and
    // Target are null, while lists and maps are empty. MagicCicle's -1 values are written out too,
    // so a reader of saved data can meet them.
    const std::pair<std::shared_ptr<SkillComponent>, json> cases[] = {
        {std::make_shared<ActiveSpell>(), {{"curLevelIndex", 0}, {"skillLevels", json::array()}}},
        {std::make_shared<PassiveSpell>(), {{"Triggers", json::array()}}},
        {std::make_shared<TriggerSpell>(),
         {{"Type", 0},
          {"Condition", ""},
          {"CD", 1.0},
          {"EnterCD", 0.0},
          {"Count", 1},
          {"AfterDead", false},
          {"Events", json::array()}}},
        {std::make_shared<SpellEvent>(),
         {{"Time", 0.0}, {"Condition", ""}, {"Target", nullptr}, {"Affects", json::object()}}},
        {std::make_shared<SpellAffect>(), json::object()},
        {std::make_shared<TargetBullet>(), {{"Bullet", nullptr}, {"Speed", 7.0}, {"Affects", json::object()}}},
        {std::make_shared<Sound>(), {{"Asset", ""}}},
        {std::make_shared<Effect>(),
         {{"Asset", ""}, {"Link", "self"}, {"Trans", "-rt"}, {"Pos", zero}, {"Euler", zero}, {"Scale", zero}}},
        {std::make_shared<Timer>(), {{"EnterCD", 0.0}, {"CD", 0.5}, {"Count", 1}, {"Affects", json::object()}}},
        {std::make_shared<Damage>(), {{"DamageRate", 1.0}, {"Effect", nullptr}}},
        {std::make_shared<RectangleDamage>(),
         {{"DamageRate", 1.0}, {"Effect", nullptr}, {"Length", 1.0}, {"Width", 1.0}, {"Pos", zero}}},
        {std::make_shared<AddBuff>(),
         {{"Duration", 1.0}, {"Multi", 1}, {"BuffName", ""}, {"Effect", nullptr}, {"Property", json::array()}}},
        {std::make_shared<MagicCicle>(),
         {{"Time", -1.0},
          {"Count", -1.0},
          {"IntervalCount", -1.0},
          {"Radius", -1.0},
          {"Center", zero},
          {"CenterOffset", -1.0},
          {"Effect", nullptr},
          {"DisappearWay", 0},
          {"EffectOver", nullptr},
          {"Search", 0}}},
        {std::make_shared<MovingShape>(),
         {{"Effect", nullptr},
          {"ShapeType", 0},
          {"ShapeArgs", nullptr},
          {"StartPosType", 0},
          {"StartPos", zero},
          {"EndPosType", 0},
          {"EndPos", zero},
          {"Offset", zero},
          {"MovingDir", 0},
          {"Speed", 0.0},
          {"Duration", 0.0},
          {"Affects", json::array()}}},
        {std::make_shared<VaringCircle>(),
         {{"CirclePoint", zero},
          {"Radius", json::array()},
          {"TriggerTime", json::array()},
          {"Affects", json::array()}}},
        {std::make_shared<RotationAttack>(), {{"Duration", 0.0}, {"Number", 0}, {"AttackID", 0}}},
    };
    for (const auto& [component, fields] : cases) {
        json expected = fields;
        // The type entry is added from the component itself, so the rows list only fields.
        expected["type"] = std::string(component->TypeName());
        // Whole objects are compared, so a field that is added, renamed or dropped fails here
        // until its row follows. JSON numbers compare by value, so 0 and 0.0 count as equal.
        EXPECT_EQ(WriteComponent(*component, "x"), expected) << component->TypeName();
    }
    // SpellType is static and not part of the written fields, so the table above cannot cover it.
    // A test in the same process that sets it has to reset it, or this check fails.
    EXPECT_FALSE(PassiveSpell::SpellType);
}

TEST(SkillDefaults, Records) {
    Field f;
    EXPECT_EQ(f.type, ValueType::STRING);
    EXPECT_EQ(f.name, "");
    // A null value is the empty state: type STRING does not mean that a StringField is present.
    EXPECT_EQ(f.value, nullptr);

    SpellTarget target;
    EXPECT_EQ(static_cast<int>(target.Type), 0);  // unset: no named value
    EXPECT_EQ(target.Value, 0.0f);

    Property p;  // multiplies by 1
    EXPECT_EQ(p.Opera, PropertyOpera::Opera_Mul);
    EXPECT_EQ(p.Value, 1.0f);
    EXPECT_EQ(p.Name, "");

    EXPECT_EQ(NumberField(2.5f).value, 2.5f);
    EXPECT_EQ(StringField("s").value, "s");
    // The inner parentheses keep the commas of the braces from splitting the macro's arguments.
    EXPECT_EQ(Vector3Field({1, 2, 3}).value, (Vesk::Engine::Vector3{1, 2, 3}));
    MovingShape::_Rect rect;
    MovingShape::_Ring ring;
    MovingShape::_Circle circle;
    // One sum stands for the six measures, which start at 0.
    EXPECT_EQ(rect.Width + rect.Length + ring.InnerRadius + ring.OuterRadius + ring.Angle + circle.Radius, 0.0f);
    // The leading underscore belongs to the name; templates use the same text in the type entry of
    // ShapeArgs.
    EXPECT_EQ(TypeNameOf(ring), "_Ring");
    EXPECT_EQ(TypeNameOf(NumberField()), "NumberField");
}

TEST(ValueTree, NewTableHasEmptyFields) {
    TableField t(3);
    EXPECT_TRUE(t.isShow);
    ASSERT_EQ(t.value.size(), 3u);
    for (auto& f : t.value) {
        // Slots hold Field objects from the start, so callers may write to a slot without creating
        // one; the emptiness lies in the null value inside. Tables read from a template may differ
        // and contain null slots.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type, ValueType::STRING);
        EXPECT_EQ(f->name, "");
        EXPECT_EQ(f->value, nullptr);
    }
    EXPECT_NE(t.value[0], t.value[1]);  // each slot its own field
    // The addresses match, so GetValue gives a reference to the table's own list, and changes made
    // through it are changes to the table.
    EXPECT_EQ(&t.GetValue(), &t.value);

    auto n = std::make_shared<NumberField>(5.0f);
    // SetFields sets type, name and value of one slot together. Index 2 is the last of three.
    t.SetFields(2, ValueType::NUMBER, "damage", n);
    EXPECT_EQ(t.value[2]->type, ValueType::NUMBER);
    EXPECT_EQ(t.value[2]->name, "damage");
    // Pointers are compared: the table shares the caller's NumberField rather than copying it, so
    // a later change to n shows in the table.
    EXPECT_EQ(t.value[2]->value, n);

    // Valid indexes run from 0 to 2, so 3 is the first too high, and a negative index is refused
    // instead of wrapping to a huge unsigned number.
    EXPECT_THROW(t.SetFields(3, ValueType::NUMBER, "x", n), std::out_of_range);
    EXPECT_THROW(t.SetFields(-1, ValueType::NUMBER, "x", n), std::out_of_range);
    EXPECT_THROW(TableField(-1), std::out_of_range);
}

TEST(ValueTree, LevelsOfAnActiveSpell) {
    ActiveSpell spell;
    // SetCurLevel accepts an index before there are levels; the range is checked only when the
    // level is read.
    spell.SetCurLevel(1);
    // InitLevels makes three null slots, so the count is right while no level has a table yet.
    spell.InitLevels(3);
    EXPECT_EQ(spell.curLevelIndex, 1);  // unchanged by InitLevels
    // Index 1 is in range but empty, which gives null; only an index outside the list throws.
    EXPECT_EQ(spell.GetCurTableField(), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(spell.IsHasTalbeField(i));

    auto t = std::make_shared<TableField>(1);
    // The table is stored at index 2 and the current level moves there with it, from 1.
    spell.SetFieldAndLevelIndex(t, 2);
    EXPECT_EQ(spell.curLevelIndex, 2);
    EXPECT_EQ(spell.GetCurTableField(), t);
    EXPECT_TRUE(spell.IsHasTalbeField(2));
    // Moving the current level away leaves the table at index 2; level 0 is still empty.
    spell.SetCurLevel(0);
    EXPECT_EQ(spell.GetCurTableField(), nullptr);

    // With three levels, 3 is one past the end. The range has to be checked before the level index
    // is assigned, or curLevelIndex would be left at 3.
    EXPECT_THROW(spell.SetFieldAndLevelIndex(t, 3), std::out_of_range);
    EXPECT_EQ(spell.curLevelIndex, 0);  // a refused call changes nothing
    EXPECT_THROW(spell.IsHasTalbeField(-1), std::out_of_range);
    spell.SetCurLevel(7);
    EXPECT_THROW(spell.GetCurTableField(), std::out_of_range);

    spell.InitLevels(1);  // the old tables are dropped
    // InitLevels keeps the current index, still 7 here, so it has to be set back to 0 before the
    // single level can be read.
    spell.SetCurLevel(0);
    EXPECT_EQ(spell.GetCurTableField(), nullptr);
}
