/*
 * Describes the skill data types as compile-time tables that generic code can walk. Schema gives a
 * class its names, its parent and its fields as member pointers; EnumInfo gives an enumeration its
 * value names and accepted range; Family lists the concrete classes that may stand behind a base.
 * ForEachField and ForEachOwnField turn a Schema into calls on a visitor, and InRange checks a raw
 * number against an EnumInfo. Schema and EnumInfo have no general definition, so using a type
 * without an entry fails to compile, while a class without a Family entry counts as not
 * polymorphic.
 */
#pragma once
// The shape of every skill type in one place: its name, its parent and its own fields, and the
// names and valid numbers of every enumeration. The template reader and writer, the deep copy
// and the Lua bindings all walk these tables, so a field is declared once.
#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "skill/PassiveSpell.h"
#include "skill/SpellAffect.h"
#include "skill/ValueTree.h"

namespace Vesk::SkillEditor {

// Pairs a field's template name with a pointer to the member, not with a value, so one constant
// definition serves every object of class C. The name is only a view; the string literals in the
// tables below outlive it.
template <class C, class M>
struct FieldDef {
    std::string_view name;
    M C::*member;
};
// Lets the compiler deduce the class and the field type from the member pointer, so a table entry
// needs only a name and an address. A static member such as PassiveSpell::SpellType does not fit,
// because its address is an ordinary pointer.
template <class C, class M>
constexpr FieldDef<C, M> Def(std::string_view name, M C::*member) {
    return {name, member};
}

// Schema<T>: Name (the type name of templates), LuaName (below Vesk.SkillEditor), Parent (void
// for a root) and Fields (T's own fields, in the order they are written).
template <class T>
struct Schema;

// The trailing arguments are the Def entries and may be missing: make_tuple() then gives an empty
// tuple and the visitors simply make no call for that class. Their order is the order of visiting,
// so moving an entry changes the order in which fields are written.
#define VESK_SKILL_SCHEMA(T, PARENT, NAME, LUA, ...)                            \
    template <>                                                                 \
    struct Schema<T> {                                                          \
        using Parent = PARENT;                                                  \
        static constexpr std::string_view Name = NAME;                          \
        static constexpr std::string_view LuaName = LUA;                        \
        static constexpr auto Fields() { return std::make_tuple(__VA_ARGS__); } \
    };

// NAME and LUA are equal except for types nested in another class: MovingShape::_Rect is "_Rect"
// in a template but "MovingShape._Rect" in Lua. PARENT need not be the full C++ base: PassiveSpell
// derives from SkillComponent yet has void here, which ends the walk at PassiveSpell. A class that
// does extend another described class must name it, or the inherited fields are silently left out
// of ForEachField.
VESK_SKILL_SCHEMA(BaseFieldValue, void, "BaseFieldValue", "BaseFieldValue")
VESK_SKILL_SCHEMA(NumberField, BaseFieldValue, "NumberField", "NumberField", Def("value", &NumberField::value))
VESK_SKILL_SCHEMA(StringField, BaseFieldValue, "StringField", "StringField", Def("value", &StringField::value))
VESK_SKILL_SCHEMA(Vector3Field, BaseFieldValue, "Vector3Field", "Vector3Field", Def("value", &Vector3Field::value))
VESK_SKILL_SCHEMA(TableField, BaseFieldValue, "TableField", "TableField", Def("value", &TableField::value),
                  Def("isShow", &TableField::isShow))
VESK_SKILL_SCHEMA(Field, void, "Field", "Field", Def("type", &Field::type), Def("name", &Field::name),
                  Def("value", &Field::value))
VESK_SKILL_SCHEMA(ActiveSpell, void, "ActiveSpell", "ActiveSpell", Def("curLevelIndex", &ActiveSpell::curLevelIndex),
                  Def("skillLevels", &ActiveSpell::skillLevels))

VESK_SKILL_SCHEMA(PassiveSpell, void, "PassiveSpell", "PassiveSpell", Def("Triggers", &PassiveSpell::Triggers))
VESK_SKILL_SCHEMA(TriggerSpell, void, "TriggerSpell", "TriggerSpell", Def("Type", &TriggerSpell::Type),
                  Def("Condition", &TriggerSpell::Condition), Def("CD", &TriggerSpell::CD),
                  Def("EnterCD", &TriggerSpell::EnterCD), Def("Count", &TriggerSpell::Count),
                  Def("AfterDead", &TriggerSpell::AfterDead), Def("Events", &TriggerSpell::Events))
VESK_SKILL_SCHEMA(SpellEvent, void, "SpellEvent", "SpellEvent", Def("Time", &SpellEvent::Time),
                  Def("Condition", &SpellEvent::Condition), Def("Target", &SpellEvent::Target),
                  Def("Affects", &SpellEvent::Affects))
VESK_SKILL_SCHEMA(SpellTarget, void, "SpellTarget", "SpellTarget", Def("Type", &SpellTarget::Type),
                  Def("Value", &SpellTarget::Value))

VESK_SKILL_SCHEMA(Property, void, "Property", "Property", Def("Name", &Property::Name), Def("Value", &Property::Value),
                  Def("Opera", &Property::Opera))
VESK_SKILL_SCHEMA(SpellAffect, void, "SpellAffect", "SpellAffect")
VESK_SKILL_SCHEMA(Effect, SpellAffect, "Effect", "Effect", Def("Asset", &Effect::Asset), Def("Link", &Effect::Link),
                  Def("Trans", &Effect::Trans), Def("Pos", &Effect::Pos), Def("Euler", &Effect::Euler),
                  Def("Scale", &Effect::Scale))
VESK_SKILL_SCHEMA(TargetBullet, SpellAffect, "TargetBullet", "TargetBullet", Def("Bullet", &TargetBullet::Bullet),
                  Def("Speed", &TargetBullet::Speed), Def("Affects", &TargetBullet::Affects))
VESK_SKILL_SCHEMA(Sound, SpellAffect, "Sound", "Sound", Def("Asset", &Sound::Asset))
VESK_SKILL_SCHEMA(Timer, SpellAffect, "Timer", "Timer", Def("EnterCD", &Timer::EnterCD), Def("CD", &Timer::CD),
                  Def("Count", &Timer::Count), Def("Affects", &Timer::Affects))
VESK_SKILL_SCHEMA(Damage, SpellAffect, "Damage", "Damage", Def("DamageRate", &Damage::DamageRate),
                  Def("Effect", &Damage::Effect))
VESK_SKILL_SCHEMA(RectangleDamage, Damage, "RectangleDamage", "RectangleDamage",
                  Def("Length", &RectangleDamage::Length), Def("Width", &RectangleDamage::Width),
                  Def("Pos", &RectangleDamage::Pos))
VESK_SKILL_SCHEMA(AddBuff, SpellAffect, "AddBuff", "AddBuff", Def("Duration", &AddBuff::Duration),
                  Def("Multi", &AddBuff::Multi), Def("BuffName", &AddBuff::BuffName), Def("Effect", &AddBuff::Effect),
                  Def("Property", &AddBuff::Property))
VESK_SKILL_SCHEMA(MagicCicle, SpellAffect, "MagicCicle", "MagicCicle", Def("Time", &MagicCicle::Time),
                  Def("Count", &MagicCicle::Count), Def("IntervalCount", &MagicCicle::IntervalCount),
                  Def("Radius", &MagicCicle::Radius), Def("Center", &MagicCicle::Center),
                  Def("CenterOffset", &MagicCicle::CenterOffset), Def("Effect", &MagicCicle::Effect),
                  Def("DisappearWay", &MagicCicle::DisappearWay), Def("EffectOver", &MagicCicle::EffectOver),
                  Def("Search", &MagicCicle::Search))
VESK_SKILL_SCHEMA(MovingShape, SpellAffect, "MovingShape", "MovingShape", Def("Effect", &MovingShape::Effect),
                  Def("ShapeType", &MovingShape::ShapeType), Def("ShapeArgs", &MovingShape::ShapeArgs),
                  Def("StartPosType", &MovingShape::StartPosType), Def("StartPos", &MovingShape::StartPos),
                  Def("EndPosType", &MovingShape::EndPosType), Def("EndPos", &MovingShape::EndPos),
                  Def("Offset", &MovingShape::Offset), Def("MovingDir", &MovingShape::MovingDir),
                  Def("Speed", &MovingShape::Speed), Def("Duration", &MovingShape::Duration),
                  Def("Affects", &MovingShape::Affects))
VESK_SKILL_SCHEMA(MovingShape::_ShapeArgs, void, "_ShapeArgs", "MovingShape._ShapeArgs")
VESK_SKILL_SCHEMA(MovingShape::_Rect, MovingShape::_ShapeArgs, "_Rect", "MovingShape._Rect",
                  Def("Width", &MovingShape::_Rect::Width), Def("Length", &MovingShape::_Rect::Length))
VESK_SKILL_SCHEMA(MovingShape::_Ring, MovingShape::_ShapeArgs, "_Ring", "MovingShape._Ring",
                  Def("InnerRadius", &MovingShape::_Ring::InnerRadius),
                  Def("OuterRadius", &MovingShape::_Ring::OuterRadius), Def("Angle", &MovingShape::_Ring::Angle))
VESK_SKILL_SCHEMA(MovingShape::_Circle, MovingShape::_ShapeArgs, "_Circle", "MovingShape._Circle",
                  Def("Radius", &MovingShape::_Circle::Radius))
VESK_SKILL_SCHEMA(VaringCircle, SpellAffect, "VaringCircle", "VaringCircle",
                  Def("CirclePoint", &VaringCircle::CirclePoint), Def("Radius", &VaringCircle::Radius),
                  Def("TriggerTime", &VaringCircle::TriggerTime), Def("Affects", &VaringCircle::Affects))
VESK_SKILL_SCHEMA(RotationAttack, SpellAffect, "RotationAttack", "RotationAttack",
                  Def("Duration", &RotationAttack::Duration), Def("Number", &RotationAttack::Number),
                  Def("AttackID", &RotationAttack::AttackID))
#undef VESK_SKILL_SCHEMA

// Calls f(name, member) for every field of T, the parents' fields first.
template <class T, class Obj, class F>
void ForEachField(Obj& obj, F&& f) {
    using Parent = typename Schema<T>::Parent;
    // Recurses to the root before visiting T's own fields. For RectangleDamage the order is
    // SpellAffect (no fields), Damage (DamageRate, Effect), then Length, Width and Pos. f is
    // passed on as an lvalue so that the same visitor, with any state it has gathered, serves each
    // level.
    if constexpr (!std::is_void_v<Parent>) ForEachField<Parent>(obj, f);
    // The fold over the comma operator runs from left to right, which keeps the table's order. f
    // receives a reference to the member itself, so a visitor can fill in a mutable object, while
    // a const Obj gives it const fields.
    std::apply([&](const auto&... d) { (f(d.name, obj.*(d.member)), ...); }, Schema<T>::Fields());
}
// Calls f(def) for each of T's own field definitions.
template <class T, class F>
void ForEachOwnField(F&& f) {
    // Works without an object: f gets the FieldDef, with name and member pointer, and parents are
    // not visited. For RectangleDamage that means Length, Width and Pos only, so a caller that
    // wants the inherited fields has to handle Parent itself.
    std::apply([&](const auto&... d) { (f(d), ...); }, Schema<T>::Fields());
}

// ---- enumerations --------------------------------------------------------------------------

// EnumInfo<E>: Names[i] is the value First + i; Min..Max are the numbers a stored value may
// hold (Min is 0 below First for the enumerations whose unset value is 0).
template <class E>
struct EnumInfo;

// Names carry no numbers of their own; the position alone decides the value. The list must
// therefore follow the enumeration without gaps, and a name inserted in the middle shifts all
// later ones. Max follows from the count: the 28 names of TriggerType starting at 1 give 1 + 28 -
// 1 = 28. to_array needs at least one name.
#define VESK_SKILL_ENUM(E, NAME, LUA, MIN, FIRST, ...)                                      \
    template <>                                                                             \
    struct EnumInfo<E> {                                                                    \
        static constexpr std::string_view Name = NAME;                                      \
        static constexpr std::string_view LuaName = LUA;                                    \
        static constexpr std::array Names = std::to_array<std::string_view>({__VA_ARGS__}); \
        static constexpr int Min = MIN;                                                     \
        static constexpr int First = FIRST;                                                 \
        static constexpr int Max = FIRST + static_cast<int>(Names.size()) - 1;              \
    };

// MIN and FIRST differ only for TargetType and TriggerType, where 0 is accepted as unset but has
// no name. PropertyOpera also starts at 1 but has MIN 1, so a stored 0 is out of range there. When
// an enumerator is added to one of these enumerations, its name must be added here too, or Max
// stays too low and the new value is rejected.
VESK_SKILL_ENUM(ValueType, "ValueType", "ValueType", 0, 0, "STRING", "NUMBER", "BOOL", "TABLE", "VECTOR3")
VESK_SKILL_ENUM(PropertyOpera, "PropertyOpera", "PropertyOpera", 1, 1, "Opera_Mul", "Opera_Add")
VESK_SKILL_ENUM(MagicCicle::_DisappearWay, "_DisappearWay", "MagicCicle._DisappearWay", 0, 0, "Time", "MoveOut")
VESK_SKILL_ENUM(MovingShape::_ShapeType, "_ShapeType", "MovingShape._ShapeType", 0, 0, "Rect", "Ring", "Circle")
VESK_SKILL_ENUM(MovingShape::_PosType, "_PosType", "MovingShape._PosType", 0, 0, "Self", "FixPoint")
VESK_SKILL_ENUM(MovingShape::_MovingDir, "_MovingDir", "MovingShape._MovingDir", 0, 0, "Forward", "LeftToRight",
                "RightToLeft", "UpToDown", "DownToUp")
VESK_SKILL_ENUM(TargetType, "TargetType", "TargetType", 0, 1, "NearestEnemy", "NearestFriend", "NearbyEnemy",
                "NearbyFriend", "AllEnemy", "AllFriend", "MostHPEnemy", "MostHPFriend", "LeastHPEnemy", "LeastHPFriend",
                "LeastHPRatioEnemy", "LeastHPRatioFriend", "MostPowerEnemy", "MostPowerFriend", "EnemyByRow",
                "FriendByRow", "SPNotFullByPowerFriend", "FilterDead", "EnemySummon", "FriendSummon", "SelfDyingSummon",
                "WithoutSummon", "RectangleEnemy", "ForwardMinAngle", "RingEnemy", "Target", "Self", "MostATKEnemy",
                "HasBuffEnemy", "OppositeEnemyByPoint", "ConditionEnemy")
VESK_SKILL_ENUM(TriggerType, "TriggerType", "TriggerType", 0, 1, "OnCreated", "EnterBattle", "BeforeDamage", "OnHit",
                "OnHitDamage", "CriticalHit", "CriticalHurt", "OnHurtBefore", "OnHurt", "OnHurtDamage", "OnHitToDead",
                "OnDead", "OnBlock", "OnRevive", "OnHeal", "BeforeEnemySpell", "OnEnemySpell", "OnClickSpell",
                "TeamNumberChange", "PreHurtCostHP", "OnSelfHpChange", "RecoverSP", "Timer", "OnBuffApply",
                "OnDeBuffApply", "OnBuffRemove", "OnStopSkill", "OnTargetStun")
#undef VESK_SKILL_ENUM

template <class E>
constexpr bool InRange(int v) {
    // Both ends count as valid: for TriggerType 0 and 28 pass, -1 and 29 do not. Passing does not
    // mean the value has a name: 0 would give index 0 - First = -1 into Names, so a lookup must
    // treat values below First separately.
    return v >= EnumInfo<E>::Min && v <= EnumInfo<E>::Max;
}

// ---- polymorphic families ------------------------------------------------------------------

template <class... T>
struct TypeList {};

// Family<B>: the classes a value held as a B may be, named by "type" in a template. Holders of
// other classes hold exactly that class.
template <class B>
struct Family {
    // The general case has no Types member, so generic code must test Polymorphic at compile time
    // before it mentions Types. SpellTarget falls here: the Target of a SpellEvent is exactly a
    // SpellTarget.
    static constexpr bool Polymorphic = false;
};
// The match is on the declared class alone. Family<NumberField> is still the general case,
// although NumberField appears in this list.
template <>
struct Family<BaseFieldValue> {
    // The base is listed as well, so a plain BaseFieldValue, which has no fields, is itself a
    // permitted value.
    static constexpr bool Polymorphic = true;
    using Types = TypeList<BaseFieldValue, NumberField, StringField, Vector3Field, TableField>;
};
// A new effect class needs a Schema and an entry in this list, and also one in the SkillComponent
// list below if it may be placed on an object. Family<Damage> is not specialised, so a holder
// declared as Damage does not accept a RectangleDamage, although that class extends it.
template <>
struct Family<SpellAffect> {
    static constexpr bool Polymorphic = true;
    using Types = TypeList<SpellAffect, TargetBullet, Sound, Effect, Timer, Damage, RectangleDamage, AddBuff,
                           MagicCicle, MovingShape, VaringCircle, RotationAttack>;
};
// These are plain argument records rather than components, so they are missing from the
// SkillComponent list and are named by their short Schema names, such as "_Ring".
template <>
struct Family<MovingShape::_ShapeArgs> {
    static constexpr bool Polymorphic = true;
    using Types = TypeList<MovingShape::_ShapeArgs, MovingShape::_Rect, MovingShape::_Ring, MovingShape::_Circle>;
};
// Every component a template may place on a scene object.
template <>
struct Family<SkillComponent> {
    // Unlike the other families, the base is not in its own list: SkillComponent has no Schema and
    // its constructors are protected. The effects are repeated from the SpellAffect family because
    // they can stand on an object as well as inside a field. SpellTarget and Property are left
    // out, as they exist only as values inside other types.
    static constexpr bool Polymorphic = true;
    using Types =
        TypeList<ActiveSpell, PassiveSpell, TriggerSpell, SpellEvent, SpellAffect, TargetBullet, Sound, Effect, Timer,
                 Damage, RectangleDamage, AddBuff, MagicCicle, MovingShape, VaringCircle, RotationAttack>;
};

}  // namespace Vesk::SkillEditor
