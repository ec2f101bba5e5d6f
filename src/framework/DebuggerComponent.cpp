#include "framework/DebuggerComponent.h"

#include "engine/GUI.h"
#include "engine/Time.h"

namespace Vesk::Framework {

bool DebuggerComponent::RegisterDebuggerWindow(const std::string& path, std::shared_ptr<IDebuggerWindow> window,
                                               const std::vector<std::any>& args) {
    if (path.empty() || !window || m_Windows.contains(path)) return false;
    window->Initialize(args);
    m_Windows.emplace(path, std::move(window));
    return true;
}

bool DebuggerComponent::UnregisterDebuggerWindow(const std::string& path) {
    auto it = m_Windows.find(path);
    if (it == m_Windows.end()) return false;
    if (m_Selected == path) {
        it->second->OnLeave();
        m_Selected.clear();
    }
    it->second->Shutdown();
    m_Windows.erase(it);
    return true;
}

IDebuggerWindow* DebuggerComponent::GetDebuggerWindow(const std::string& path) const {
    auto it = m_Windows.find(path);
    return it == m_Windows.end() ? nullptr : it->second.get();
}

bool DebuggerComponent::SelectDebuggerWindow(const std::string& path) {
    auto* next = GetDebuggerWindow(path);
    if (!next) return false;
    if (auto* cur = GetDebuggerWindow(m_Selected)) cur->OnLeave();
    m_Selected = path;
    next->OnEnter();
    return true;
}

void DebuggerComponent::DrawSelected() {
    if (auto* w = GetDebuggerWindow(m_Selected)) {
        Engine::GUI::BeginFrame();
        w->OnDraw();
    }
}

void DebuggerComponent::Update() {
    if (auto* w = GetDebuggerWindow(m_Selected)) w->OnUpdate(Engine::Time::deltaTime, Engine::Time::unscaledDeltaTime);
}

void DebuggerComponent::OnDestroy() {
    // A copy: Shutdown may unregister.
    auto windows = m_Windows;
    for (auto& [path, w] : windows) w->Shutdown();
    m_Windows.clear();
    m_Selected.clear();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk::Framework
