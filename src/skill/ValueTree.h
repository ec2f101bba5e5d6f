#pragma once
// The value tree of an active skill: typed, named values per skill level.
#include <memory>
#include <string>
#include <vector>

#include "engine/Math.h"
#include "skill/SkillComponent.h"

namespace Vesk::SkillEditor {

// The tag of a Field. The numbers are stored in the skill data.
enum class ValueType : int { STRING = 0, NUMBER = 1, BOOL = 2, TABLE = 3, VECTOR3 = 4 };

class BaseFieldValue {
public:
    BaseFieldValue() = default;
    BaseFieldValue(const BaseFieldValue&) = default;
    BaseFieldValue& operator=(const BaseFieldValue&) = default;
    virtual ~BaseFieldValue() = default;
};

class NumberField : public BaseFieldValue {
public:
    NumberField() = default;
    explicit NumberField(float v) : value(v) {}
    float value = 0.0f;
};

class StringField : public BaseFieldValue {
public:
    StringField() = default;
    explicit StringField(std::string v) : value(std::move(v)) {}
    std::string value;
};

class Vector3Field : public BaseFieldValue {
public:
    Vector3Field() = default;
    explicit Vector3Field(Engine::Vector3 v) : value(v) {}
    Engine::Vector3 value{};
};

// One named value. A field tagged BOOL has no value class of its own: it holds whatever value
// object its writer chose, and nothing checks the tag against the value.
class Field {
public:
    ValueType type = ValueType::STRING;
    std::string name;
    std::shared_ptr<BaseFieldValue> value;

    void Init(ValueType t, std::string n, std::shared_ptr<BaseFieldValue> v);
};

class TableField : public BaseFieldValue {
public:
    // `length` new empty fields. A negative length is an error.
    explicit TableField(int length = 0);

    std::vector<std::shared_ptr<Field>> value;
    bool isShow = true;

    // value[index].Init(...); an index outside the table is an error (std::out_of_range).
    void SetFields(int index, ValueType type, std::string name, std::shared_ptr<BaseFieldValue> v);
    // The fields themselves, not a copy.
    std::vector<std::shared_ptr<Field>>& GetValue() { return value; }
};

// One table of values per skill level; curLevelIndex selects the current level.
class ActiveSpell : public SkillComponent {
public:
    int curLevelIndex = 0;
    std::vector<std::shared_ptr<TableField>> skillLevels;

    // levelCount empty levels (the old tables are dropped; the current index stays).
    void InitLevels(int levelCount);
    void SetFieldAndLevelIndex(std::shared_ptr<TableField> field, int index);
    void SetCurLevel(int level) { curLevelIndex = level; }
    // The current level's table, or null when it has none yet.
    std::shared_ptr<TableField> GetCurTableField() const;
    bool IsHasTalbeField(int index) const;
};

}  // namespace Vesk::SkillEditor
