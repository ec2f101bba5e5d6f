/*
 * Guards every change to a spell's value tree, where a spell keeps one table per level, a table
 * keeps fields, and a field pairs a tag and a name with a shared value. Indices pass one bounds
 * check before use, so a bad one throws and leaves the tree as it was. skillLevels starts empty,
 * so it has to be sized, as InitLevels does, before a level can be set or read.
 */
#include "skill/ValueTree.h"

#include <stdexcept>

namespace Vesk::SkillEditor {

namespace {
// Indices are the calling script's responsibility; one outside is its error, never a crash.
size_t CheckIndex(int index, size_t size, const char* what) {
    // For an empty container every index fails and the message ends in 0..-1, because the wrapped
    // size - 1 is cast to a signed type.
    if (index < 0 || static_cast<size_t>(index) >= size)
        throw std::out_of_range(std::string(what) + " index " + std::to_string(index) + " out of range 0.." +
                                std::to_string(static_cast<long long>(size) - 1));
    return static_cast<size_t>(index);
}
}  // namespace

void Field::Init(ValueType t, std::string n, std::shared_ptr<BaseFieldValue> v) {
    type = t;
    name = std::move(n);
    value = std::move(v);
}

TableField::TableField(int length) {
    if (length < 0) throw std::out_of_range("TableField length " + std::to_string(length) + " is negative");
    value.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) value.push_back(std::make_shared<Field>());
}

void TableField::SetFields(int index, ValueType type, std::string name, std::shared_ptr<BaseFieldValue> v) {
    auto& slot = value[CheckIndex(index, value.size(), "slot")];
    // The vector is public and may hold null slots, so a missing field is created on demand.
    if (!slot) slot = std::make_shared<Field>();
    slot->Init(type, std::move(name), std::move(v));
}

void ActiveSpell::InitLevels(int levelCount) {
    if (levelCount < 0) throw std::out_of_range("level count " + std::to_string(levelCount) + " is negative");
    skillLevels.assign(static_cast<size_t>(levelCount), nullptr);
}

void ActiveSpell::SetFieldAndLevelIndex(std::shared_ptr<TableField> field, int index) {
    // Checked before curLevelIndex changes, so a rejected index keeps the current level.
    auto i = CheckIndex(index, skillLevels.size(), "level");
    curLevelIndex = index;
    skillLevels[i] = std::move(field);
}

std::shared_ptr<TableField> ActiveSpell::GetCurTableField() const {
    // SetCurLevel and InitLevels leave curLevelIndex unchecked, so a stale one surfaces here:
    // index 3 after InitLevels(2) throws.
    return skillLevels[CheckIndex(curLevelIndex, skillLevels.size(), "level")];
}

bool ActiveSpell::IsHasTalbeField(int index) const {
    return skillLevels[CheckIndex(index, skillLevels.size(), "level")] != nullptr;
}

}  // namespace Vesk::SkillEditor
