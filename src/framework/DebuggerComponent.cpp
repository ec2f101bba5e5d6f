/*
 * Keeps debugger windows in a map ordered by path and drives their callbacks. m_Selected names the
 * current window, while m_Entered records whether its OnEnter has run. Registration only picks a
 * selection; the first active Update enters it.
 */
#include "framework/DebuggerComponent.h"

#include "engine/Imgui.h"
#include "engine/Time.h"

namespace Vesk::Framework {

bool DebuggerComponent::RegisterDebuggerWindow(const std::string& path, std::shared_ptr<IDebuggerWindow> window,
                                               std::vector<std::any> args) {
    if (path.empty() || !window || m_Windows.contains(path)) return false;
    // Runs before the insertion, so an Initialize that throws leaves nothing registered.
    window->Initialize(args);
    m_Windows.emplace(path, window);
    if (m_Selected.empty()) m_Selected = path;
    return true;
}

bool DebuggerComponent::UnregisterDebuggerWindow(const std::string& path) {
    auto it = m_Windows.find(path);
    if (it == m_Windows.end()) return false;
    // This copy keeps the window alive past the erase, so Shutdown can still run on it.
    auto window = it->second;
    if (m_Selected == path) {
        if (m_Entered) window->OnLeave();
        m_Entered = false;
        m_Selected.clear();
    }
    m_Windows.erase(it);
    window->Shutdown();
    if (m_Selected.empty() && !m_Windows.empty()) m_Selected = m_Windows.begin()->first;
    return true;
}

IDebuggerWindow* DebuggerComponent::GetDebuggerWindow(const std::string& path) const {
    auto it = m_Windows.find(path);
    return it == m_Windows.end() ? nullptr : it->second.get();
}

bool DebuggerComponent::SelectDebuggerWindow(const std::string& path) {
    auto it = m_Windows.find(path);
    if (it == m_Windows.end()) return false;
    // With m_Entered false the selected path falls through, which is how Update enters a window
    // chosen by registration.
    if (path == m_Selected && m_Entered) return true;
    if (m_Entered)
        if (auto* old = GetDebuggerWindow(m_Selected)) old->OnLeave();
    m_Selected = path;
    m_Entered = true;
    it->second->OnEnter();
    return true;
}

std::vector<std::string> DebuggerComponent::WindowPaths() const {
    std::vector<std::string> out;
    for (auto& [p, w] : m_Windows) out.push_back(p);
    return out;
}

void DebuggerComponent::Update() {
    // Clearing ActiveWindow pauses the window without OnLeave, so it later resumes without another
    // OnEnter.
    if (!ActiveWindow || m_Windows.empty()) return;
    if (!m_Entered && !m_Selected.empty()) SelectDebuggerWindow(m_Selected);
    // The lookup comes first because operator[] would insert a null window for a missing path.
    auto keep = m_Windows.find(m_Selected) != m_Windows.end() ? m_Windows[m_Selected] : nullptr;
    if (keep) keep->OnUpdate(Engine::Time::deltaTime, Engine::Time::unscaledDeltaTime);
    Engine::Imgui::BeginFrame();
    std::string chosen;
    Engine::Imgui::BeginHorizontal();
    for (auto& [path, w] : m_Windows)
        if (Engine::Imgui::Button(path)) chosen = path;
    Engine::Imgui::EndHorizontal();
    try {
        if (keep) keep->OnDraw();
    } catch (...) {
        Engine::Imgui::EndFrame();  // never leave a frame open for the next draw
        throw;
    }
    Engine::Imgui::EndFrame();
    // Switching waits until the frame is closed, so the window just updated is also the one drawn.
    if (!chosen.empty()) SelectDebuggerWindow(chosen);
}

void DebuggerComponent::OnDestroy() {
    if (m_Entered)
        if (auto* w = GetDebuggerWindow(m_Selected)) w->OnLeave();
    m_Entered = false;
    // Emptying the member first means a Shutdown that unregisters a path can't disturb this loop.
    auto windows = std::move(m_Windows);
    m_Windows.clear();
    for (auto& [p, w] : windows) w->Shutdown();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk::Framework
