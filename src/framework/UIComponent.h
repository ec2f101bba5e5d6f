#pragma once
#include <map>
#include <string>

#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's UI manager. Forms are placed in named groups ordered by depth.
class UIComponent : public FrameworkComponent {
public:
    // False for an empty name or one already present.
    bool AddUIGroup(const std::string& name, int depth = 0) {
        if (name.empty() || m_Groups.contains(name)) return false;
        m_Groups[name] = depth;
        return true;
    }
    bool HasUIGroup(const std::string& name) const { return m_Groups.contains(name); }
    size_t UIGroupCount() const { return m_Groups.size(); }
    const std::map<std::string, int>& UIGroups() const { return m_Groups; }

private:
    std::map<std::string, int> m_Groups;
};

}  // namespace Vesk::Framework
