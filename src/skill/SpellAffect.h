/*
 * Plain data classes for the effects a skill can run, with the enumerations and records they use;
 * there is no behaviour here. Effects own others through shared pointers, singly, in named maps or
 * in ordered lists, so one effect can be the root of a whole tree. The member initialisers double
 * as the values a template field takes when the file leaves it out. A new member also has to be
 * listed in its class's schema, or the template code will neither read nor write it.
 */
#pragma once
// The effects of a skill. Each is a component of the editor scene and can also be held inline,
// by name or in a list, by the triggers, events and effects that run it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Math.h"
#include "skill/SkillComponent.h"

namespace Vesk::SkillEditor {

// Numbered from 1, 0 is what an unset field holds. The numbers are stored in the skill data.
enum class TargetType : int {
    NearestEnemy = 1,
    NearestFriend = 2,
    NearbyEnemy = 3,
    NearbyFriend = 4,
    AllEnemy = 5,
    AllFriend = 6,
    MostHPEnemy = 7,
    MostHPFriend = 8,
    LeastHPEnemy = 9,
    LeastHPFriend = 10,
    LeastHPRatioEnemy = 11,
    LeastHPRatioFriend = 12,
    MostPowerEnemy = 13,
    MostPowerFriend = 14,
    EnemyByRow = 15,
    FriendByRow = 16,
    SPNotFullByPowerFriend = 17,
    FilterDead = 18,
    EnemySummon = 19,
    FriendSummon = 20,
    SelfDyingSummon = 21,
    WithoutSummon = 22,
    RectangleEnemy = 23,
    ForwardMinAngle = 24,
    RingEnemy = 25,
    Target = 26,
    Self = 27,
    MostATKEnemy = 28,
    HasBuffEnemy = 29,
    OppositeEnemyByPoint = 30,
    // A new target needs an unused number; renumbering an entry would change what existing data
    // selects.
    ConditionEnemy = 31,
};

enum class PropertyOpera : int { Opera_Mul = 1, Opera_Add = 2 };

// A property an added buff changes: Value applied with Opera.
class Property {
public:
    std::string Name;
    // Together with Opera_Mul, the default of 1 leaves the property unchanged; with Opera_Add the
    // same 1 is a real change.
    float Value = 1.0f;
    PropertyOpera Opera = PropertyOpera::Opera_Mul;
};

// Adds no members, but as a common base it lets one map or list mix different effects, and the
// template code uses it to decide which classes carry a "type".
class SpellAffect : public SkillComponent {};

using AffectMap = std::map<std::string, std::shared_ptr<SpellAffect>>;
using AffectList = std::vector<std::shared_ptr<SpellAffect>>;

// A visual effect of a skill (not the effect entity of the fx folder).
class Effect : public SpellAffect {
public:
    std::string Asset;
    std::string Link = "self";
    std::string Trans = "-rt";
    Engine::Vector3 Pos{}, Euler{}, Scale{};
};

class TargetBullet : public SpellAffect {
public:
    // Declared as Effect, so unlike Affects it cannot hold a Sound or a Timer.
    std::shared_ptr<Effect> Bullet;
    float Speed = 7.0f;
    AffectMap Affects;
};

class Sound : public SpellAffect {
public:
    std::string Asset;
};

class Timer : public SpellAffect {
public:
    float EnterCD = 0.0f;
    float CD = 0.5f;
    int Count = 1;
    AffectMap Affects;
};

class Damage : public SpellAffect {
public:
    float DamageRate = 1.0f;
    // The class name is qualified because the member itself is called Effect and hides it inside
    // this class.
    std::shared_ptr<SkillEditor::Effect> Effect;
};

class RectangleDamage : public Damage {
public:
    float Length = 1.0f;
    float Width = 1.0f;
    Engine::Vector3 Pos{};
};

class AddBuff : public SpellAffect {
public:
    float Duration = 1.0f;
    int Multi = 1;
    std::string BuffName;
    std::shared_ptr<SkillEditor::Effect> Effect;
    std::vector<std::shared_ptr<SkillEditor::Property>> Property;
};

class MagicCicle : public SpellAffect {
public:
    // The underscore leaves the name DisappearWay free for the member below. The scoped enum also
    // keeps its Time apart from the float Time.
    enum class _DisappearWay : int { Time = 0, MoveOut = 1 };

    float Time = -1.0f;
    float Count = -1.0f;
    float IntervalCount = -1.0f;
    float Radius = -1.0f;
    Engine::Vector3 Center{};
    float CenterOffset = -1.0f;
    std::shared_ptr<SkillEditor::Effect> Effect;
    _DisappearWay DisappearWay = _DisappearWay::Time;
    std::shared_ptr<SkillEditor::Effect> EffectOver;
    // Starts at 0, which no TargetType has; writing it fails unless the enumeration's accepted
    // range includes 0.
    TargetType Search{};
};

class MovingShape : public SpellAffect {
public:
    enum class _ShapeType : int { Rect = 0, Ring = 1, Circle = 2 };
    enum class _PosType : int { Self = 0, FixPoint = 1 };
    enum class _MovingDir : int { Forward = 0, LeftToRight = 1, RightToLeft = 2, UpToDown = 3, DownToUp = 4 };

    // The virtual destructor makes the class polymorphic, which typeid needs to find the real
    // shape. Declaring the copy constructor removes the implicit default one, so that is requested
    // explicitly.
    class _ShapeArgs {
    public:
        _ShapeArgs() = default;
        _ShapeArgs(const _ShapeArgs&) = default;
        _ShapeArgs& operator=(const _ShapeArgs&) = default;
        virtual ~_ShapeArgs() = default;
    };
    class _Rect : public _ShapeArgs {
    public:
        float Width = 0.0f;
        float Length = 0.0f;
    };
    class _Ring : public _ShapeArgs {
    public:
        float InnerRadius = 0.0f;
        float OuterRadius = 0.0f;
        float Angle = 0.0f;
    };
    class _Circle : public _ShapeArgs {
    public:
        float Radius = 0.0f;
    };

    std::shared_ptr<SkillEditor::Effect> Effect;
    _ShapeType ShapeType = _ShapeType::Rect;
    // Separate from ShapeType: the template code reads each on its own and does not compare them,
    // so code that changes one has to keep the other in step.
    std::shared_ptr<_ShapeArgs> ShapeArgs;
    _PosType StartPosType = _PosType::Self;
    Engine::Vector3 StartPos{};
    _PosType EndPosType = _PosType::Self;
    Engine::Vector3 EndPos{};
    Engine::Vector3 Offset{};
    _MovingDir MovingDir = _MovingDir::Forward;
    float Speed = 0.0f;
    float Duration = 0.0f;
    AffectList Affects;
};

class VaringCircle : public SpellAffect {
public:
    Engine::Vector3 CirclePoint{};
    // Radius and TriggerTime are independent lists, and reading does not require equal lengths.
    std::vector<float> Radius;
    std::vector<float> TriggerTime;
    AffectList Affects;
};

class RotationAttack : public SpellAffect {
public:
    float Duration = 0.0f;
    // Number and AttackID are read as whole numbers only: 3 is accepted in a file, 3.0 is refused.
    int Number = 0;
    int AttackID = 0;
};

}  // namespace Vesk::SkillEditor
