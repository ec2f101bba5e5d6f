#pragma once
// Triggered and passive skills: a passive skill's triggers fire events, each event picks its
// targets and runs its named effects.
#include <memory>
#include <string>
#include <vector>

#include "skill/SpellAffect.h"

namespace Vesk::SkillEditor {

// Numbered from 1, 0 is what an unset field holds. The numbers are stored in the skill data.
enum class TriggerType : int {
    OnCreated = 1,
    EnterBattle = 2,
    BeforeDamage = 3,
    OnHit = 4,
    OnHitDamage = 5,
    CriticalHit = 6,
    CriticalHurt = 7,
    OnHurtBefore = 8,
    OnHurt = 9,
    OnHurtDamage = 10,
    OnHitToDead = 11,
    OnDead = 12,
    OnBlock = 13,
    OnRevive = 14,
    OnHeal = 15,
    BeforeEnemySpell = 16,
    OnEnemySpell = 17,
    OnClickSpell = 18,
    TeamNumberChange = 19,
    PreHurtCostHP = 20,
    OnSelfHpChange = 21,
    RecoverSP = 22,
    Timer = 23,
    OnBuffApply = 24,
    OnDeBuffApply = 25,
    OnBuffRemove = 26,
    OnStopSkill = 27,
    OnTargetStun = 28,
};

class SpellTarget {
public:
    TargetType Type{};
    float Value = 0.0f;
};

class SpellEvent : public SkillComponent {
public:
    float Time = 0.0f;
    std::string Condition;
    std::shared_ptr<SpellTarget> Target;
    AffectMap Affects;
};

class TriggerSpell : public SkillComponent {
public:
    TriggerType Type{};
    std::string Condition;
    float CD = 1.0f;
    float EnterCD = 0.0f;
    int Count = 1;
    bool AfterDead = false;
    std::vector<std::shared_ptr<SpellEvent>> Events;
};

class PassiveSpell : public SkillComponent {
public:
    std::vector<std::shared_ptr<TriggerSpell>> Triggers;
    // Class-wide, not stored per skill.
    static inline bool SpellType = false;
};

}  // namespace Vesk::SkillEditor
