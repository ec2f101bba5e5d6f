/*
 * Exposes the skill data types, their enumerations and the scene functions to Lua. The fields of a
 * type come from its Schema: Class visits them and hands each to BindField, which picks a
 * conversion from the member's C++ type at compile time. Component adds what skill components
 * share, and the small Bind functions add constructors and methods by hand. BindSkill runs them
 * all on one environment. Values coming from Lua are converted and checked before they are stored,
 * so a bad enumeration number or table entry throws and leaves the target unchanged.
 */
#include "skill/bind/BindSkill.h"

#include <any>
#include <stdexcept>

#include "lua/runtime/Lua.h"
#include "skill/EnumFlagsAttribute.h"
#include "skill/SkillScene.h"
#include "skill/SkillSchema.h"
#include "skill/SkillTemplate.h"

namespace Vesk {

using namespace SkillEditor;

namespace {

// Ends with a dot because class and enumeration names are appended to it directly.
const std::string kNs = "Vesk.SkillEditor.";

// Sorts member types at compile time. This general case matches whatever is neither a vector nor a
// string-keyed map of shared pointers; it has no Element, so Element may only be named inside a
// List or Map branch.
template <class M>
struct Held {
    static constexpr bool List = false, Map = false;
};
template <class R>
struct Held<std::vector<std::shared_ptr<R>>> {
    static constexpr bool List = true, Map = false;
    using Element = R;
};
template <class R>
struct Held<std::map<std::string, std::shared_ptr<R>>> {
    static constexpr bool List = false, Map = true;
    using Element = R;
};

// Lists and dictionaries reach Lua as tables; an empty slot reads as false so that a sequence
// keeps its length (a nil would end it) and is written back as an empty slot.
template <class R>
std::any ToSlot(const std::shared_ptr<R>& p) {
    return p ? std::any(p) : std::any(false);
}
template <class R>
std::shared_ptr<R> FromSlot(const std::any& a) {
    if (!a.has_value()) return nullptr;
    // Only false means an empty slot. A true passes this line, is not a LuaRef either, and ends in
    // the LuaTypeError below.
    if (auto* b = std::any_cast<bool>(&a); b && !*b) return nullptr;
    if (auto* r = std::any_cast<LuaRef>(&a)) return r->As<std::shared_ptr<R>>();
    throw LuaTypeError("expected a " + std::string(Schema<R>::Name) + " or false in the table");
}
// Builds a new vector on each call: adding or removing slots in the result does not touch the
// member, but the objects in the slots are shared with it.
template <class R>
std::vector<std::any> ToSlots(const std::vector<std::shared_ptr<R>>& v) {
    std::vector<std::any> out;
    out.reserve(v.size());
    for (auto& p : v) out.push_back(ToSlot(p));
    return out;
}

// Tests the range only, so a number between Min and Max that has no enumerator of its own would
// still pass. The parameter is 64 bits wide so that a large script number is compared before it is
// narrowed.
template <class E>
E CheckedEnum(int64_t v) {
    if (v < EnumInfo<E>::Min || v > EnumInfo<E>::Max)
        throw std::out_of_range(std::to_string(v) + " is out of range for " + std::string(EnumInfo<E>::Name) + " (" +
                                std::to_string(EnumInfo<E>::Min) + ".." + std::to_string(EnumInfo<E>::Max) + ")");
    return static_cast<E>(v);
}

template <class T, class M>
void BindField(LuaClass<T>& cls, const FieldDef<T, M>& def) {
    const std::string name(def.name);
    // The accessors below capture this member pointer by value, so they do not depend on def,
    // which is only a reference, after this function returns.
    M T::*m = def.member;
    if constexpr (std::is_enum_v<M>) {
        cls.Property(
            name, [m](T& o) { return static_cast<int64_t>(o.*m); }, [m](T& o, int64_t v) { o.*m = CheckedEnum<M>(v); });
    } else if constexpr (Held<M>::List) {
        using R = typename Held<M>::Element;
        cls.Property(
            name, [m](T& o) { return ToSlots(o.*m); },
            [m](T& o, const std::vector<std::any>& v) {
                // Filled completely before it replaces the member. Entries {a, false, b} give
                // three slots with null in the middle; if the third were a string, FromSlot would
                // throw and the object would keep its old list.
                M out;
                for (auto& a : v) out.push_back(FromSlot<R>(a));
                o.*m = std::move(out);
            });
    } else if constexpr (Held<M>::Map) {
        using R = typename Held<M>::Element;
        cls.Property(
            name,
            [m](T& o) {
                // A key whose pointer is null stays in the result with the value false, so scripts
                // can still see that the key exists.
                std::map<std::string, std::any> out;
                for (auto& [k, p] : o.*m) out.emplace(k, ToSlot(p));
                return out;
            },
            [m](T& o, const std::map<std::string, std::any>& v) {
                // Replaces the whole map, as with lists: keys absent from the script's table
                // disappear, a key set to false stays with a null pointer, and a failed conversion
                // changes nothing.
                M out;
                for (auto& [k, a] : v) out.emplace(k, FromSlot<R>(a));
                o.*m = std::move(out);
            });
    } else {
        cls.Field(name, m);
    }
}

// The class at Vesk.SkillEditor.<LuaName> with its own fields; bases bring theirs.
template <class T>
LuaClass<T> Class(LuaEnv& env) {
    LuaClass<T> cls(env, kNs + std::string(Schema<T>::LuaName));
    // Visits only the fields T declares itself. A derived class therefore needs its Base call to
    // offer the inherited ones.
    ForEachOwnField<T>([&](const auto& def) { BindField(cls, def); });
    return cls;
}

// A skill component: Lua may create one (a value held by another) and read its type name.
template <class T, class B = Engine::Component>
LuaClass<T> Component(LuaEnv& env) {
    auto cls = Class<T>(env);
    cls.template Base<B>().template Constructor<>();
    // Defined once at the root of each component family. Classes bound with another base, such as
    // Damage on SpellAffect, get TypeName through that base.
    if constexpr (std::is_same_v<B, Engine::Component>)
        cls.Property("TypeName", [](T& c) { return std::string(c.TypeName()); });
    return cls;
}

// Values are computed from the position in Names, so Names must follow the enumerators in order
// and without gaps. With First at 0, the name at index 3 becomes 3, which is TABLE in ValueType.
template <class E>
void BindEnum(LuaEnv& env) {
    using Info = EnumInfo<E>;
    LuaStatics statics(env, kNs + std::string(Info::LuaName));
    for (size_t i = 0; i < Info::Names.size(); ++i)
        statics.Constant(std::string(Info::Names[i]), static_cast<int64_t>(Info::First + static_cast<int>(i)));
}

void BindEnums(LuaEnv& env) {
    BindEnum<ValueType>(env);
    BindEnum<PropertyOpera>(env);
    BindEnum<TargetType>(env);
    BindEnum<TriggerType>(env);
    BindEnum<MagicCicle::_DisappearWay>(env);
    BindEnum<MovingShape::_ShapeType>(env);
    BindEnum<MovingShape::_PosType>(env);
    BindEnum<MovingShape::_MovingDir>(env);
}

void BindEnumFlagsAttribute(LuaEnv& env) {
    // Sits directly under Vesk, outside the kNs prefix, so it names its class in full instead of
    // going through Class.
    LuaClass<EnumFlagsAttribute>(env, "Vesk.EnumFlagsAttribute").Constructor<>();
}

// ---- value tree ----------------------------------------------------------------------------

void BindBaseFieldValue(LuaEnv& env) {
    // TypeName is registered on the base alone; the value classes below reach it through Base. It
    // lets a script tell which kind of value a field holds, since the field itself only knows a
    // BaseFieldValue.
    Class<BaseFieldValue>(env).Constructor<>().Property("TypeName",
                                                        [](BaseFieldValue& v) { return std::string(TypeNameOf(v)); });
}
void BindNumberField(LuaEnv& env) { Class<NumberField>(env).Base<BaseFieldValue>().Constructor<float>(); }
void BindStringField(LuaEnv& env) { Class<StringField>(env).Base<BaseFieldValue>().Constructor<std::string>(); }
void BindVector3Field(LuaEnv& env) { Class<Vector3Field>(env).Base<BaseFieldValue>().Constructor<Engine::Vector3>(); }

// GetValue returns a reference in C++ but a fresh list of slots here, so a script that replaces an
// entry of that list does not change the table; SetFields does. The fields in the list are the
// real ones, and edits to them are seen by the table.
void BindTableField(LuaEnv& env) {
    Class<TableField>(env)
        .Base<BaseFieldValue>()
        .Constructor<int>()
        .Method("SetFields",
                [](TableField& t, int index, int64_t type, std::string name, std::shared_ptr<BaseFieldValue> v) {
                    // The tag is checked before SetFields checks the index, so either failure
                    // happens before the slot is modified.
                    t.SetFields(index, CheckedEnum<ValueType>(type), std::move(name), std::move(v));
                })
        .Method("GetValue", [](TableField& t) { return ToSlots(t.GetValue()); });
}

// An overload for the class named Field. It shares its name with the member-binding template above
// but takes only the environment.
void BindField(LuaEnv& env) {
    Class<Field>(env).Constructor<>().Method(
        "Init", [](Field& f, int64_t type, std::string name, std::shared_ptr<BaseFieldValue> v) {
            f.Init(CheckedEnum<ValueType>(type), std::move(name), std::move(v));
        });
}

void BindActiveSpell(LuaEnv& env) {
    // The quoted names are what scripts call, so their spelling is part of the script interface
    // even where it looks odd. Index errors arrive from the C++ methods as std::out_of_range,
    // except that SetCurLevel accepts any number and the error appears on the next
    // GetCurTableField.
    Component<ActiveSpell>(env)
        .Method("InitLevels", &ActiveSpell::InitLevels)
        .Method("SetFieldAndLevelIndex", &ActiveSpell::SetFieldAndLevelIndex)
        .Method("SetCurLevel", &ActiveSpell::SetCurLevel)
        .Method("GetCurTableField", &ActiveSpell::GetCurTableField)
        .Method("IsHasTalbeField", &ActiveSpell::IsHasTalbeField);
}

// ---- triggered and passive skills ----------------------------------------------------------

void BindPassiveSpell(LuaEnv& env) {
    // SpellType is a static member: a script that sets it changes the one value shared by all
    // passive spells.
    Component<PassiveSpell>(env).StaticProperty(
        "SpellType", [] { return PassiveSpell::SpellType; }, [](bool v) { PassiveSpell::SpellType = v; });
}
void BindTriggerSpell(LuaEnv& env) { Component<TriggerSpell>(env); }
void BindSpellEvent(LuaEnv& env) { Component<SpellEvent>(env); }
// Bound with Class rather than Component, so it has neither the component base nor a TypeName
// property.
void BindSpellTarget(LuaEnv& env) { Class<SpellTarget>(env).Constructor<>(); }

// ---- effects -------------------------------------------------------------------------------

void BindProperty(LuaEnv& env) { Class<Property>(env).Constructor<>(); }
void BindSpellAffect(LuaEnv& env) { Component<SpellAffect>(env); }
void BindEffect(LuaEnv& env) { Component<Effect, SpellAffect>(env); }
void BindTargetBullet(LuaEnv& env) { Component<TargetBullet, SpellAffect>(env); }
void BindSound(LuaEnv& env) { Component<Sound, SpellAffect>(env); }
void BindTimer(LuaEnv& env) { Component<Timer, SpellAffect>(env); }
void BindDamage(LuaEnv& env) { Component<Damage, SpellAffect>(env); }
// The second argument must be the direct base, here Damage, since own fields stop at each class
// and Damage's would otherwise be left out.
void BindRectangleDamage(LuaEnv& env) { Component<RectangleDamage, Damage>(env); }
void BindAddBuff(LuaEnv& env) { Component<AddBuff, SpellAffect>(env); }
void BindMagicCicle(LuaEnv& env) { Component<MagicCicle, SpellAffect>(env); }
void BindMovingShape(LuaEnv& env) { Component<MovingShape, SpellAffect>(env); }
void BindVaringCircle(LuaEnv& env) { Component<VaringCircle, SpellAffect>(env); }
void BindRotationAttack(LuaEnv& env) { Component<RotationAttack, SpellAffect>(env); }

void BindShapeArgs(LuaEnv& env) {
    Class<MovingShape::_ShapeArgs>(env).Constructor<>().Property(
        "TypeName", [](MovingShape::_ShapeArgs& a) { return std::string(TypeNameOf(a)); });
}
void BindRect(LuaEnv& env) { Class<MovingShape::_Rect>(env).Base<MovingShape::_ShapeArgs>().Constructor<>(); }
void BindRing(LuaEnv& env) { Class<MovingShape::_Ring>(env).Base<MovingShape::_ShapeArgs>().Constructor<>(); }
void BindCircle(LuaEnv& env) { Class<MovingShape::_Circle>(env).Base<MovingShape::_ShapeArgs>().Constructor<>(); }

// ---- the editor scene ----------------------------------------------------------------------

void BindSkillScene(LuaEnv& env) {
    using S = SkillScene;
    // A set of static functions with no constructor. Apart from Load, each goes through a lambda
    // that fixes the arguments a script passes.
    LuaStatics(env, kNs + "SkillScene")
        .StaticFunction("Load", &S::Load)
        .StaticFunction("Save", [](Engine::GameObject& root, const std::string& name) { S::Save(root, name); })
        .StaticFunction("ToText", [](Engine::GameObject& root) { return S::ToText(root); })
        .StaticFunction("ActiveSpells", [](Engine::GameObject& root) { return S::ActiveSpells(root); })
        .StaticFunction("PassiveSpells", [](Engine::GameObject& root) { return S::PassiveSpells(root); })
        .StaticFunction("TriggerSpells", [](Engine::GameObject& root) { return S::TriggerSpells(root); })
        .StaticFunction("SpellEvents", [](Engine::GameObject& root) { return S::SpellEvents(root); })
        .StaticFunction("SpellAffects", [](Engine::GameObject& root) { return S::SpellAffects(root); });
}

}  // namespace

void BindSkill(LuaEnv& env) {
    RegisterTemplateTypes();
    // A new Bind function takes effect only once it is listed here. Classes whose base is bound in
    // this list stand after that base; keep that order when adding one.
    RegisterAll(env, {BindEnums,
                      BindEnumFlagsAttribute,
                      BindBaseFieldValue,
                      BindNumberField,
                      BindStringField,
                      BindVector3Field,
                      BindTableField,
                      BindField,
                      BindActiveSpell,
                      BindPassiveSpell,
                      BindTriggerSpell,
                      BindSpellEvent,
                      BindSpellTarget,
                      BindProperty,
                      BindSpellAffect,
                      BindEffect,
                      BindTargetBullet,
                      BindSound,
                      BindTimer,
                      BindDamage,
                      BindRectangleDamage,
                      BindAddBuff,
                      BindMagicCicle,
                      BindMovingShape,
                      BindVaringCircle,
                      BindRotationAttack,
                      BindShapeArgs,
                      BindRect,
                      BindRing,
                      BindCircle,
                      BindSkillScene});
}

}  // namespace Vesk
