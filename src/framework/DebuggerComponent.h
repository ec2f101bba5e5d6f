#pragma once
#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// A window of the in-game debugger. OnDraw draws with the immediate-mode GUI (Engine::Imgui).
class IDebuggerWindow {
public:
    virtual ~IDebuggerWindow() = default;
    virtual void Initialize(const std::vector<std::any>& args) = 0;
    virtual void Shutdown() = 0;
    virtual void OnEnter() = 0;
    virtual void OnLeave() = 0;
    virtual void OnUpdate(float elapseSeconds, float realElapseSeconds) = 0;
    virtual void OnDraw() = 0;
};

// The in-game debugger: windows registered by path ("Other/Change Language"). While
// ActiveWindow is set, every Update updates the selected window and draws one GUI frame: a row
// of buttons, one per window path (pressing one selects it), then the selected window.
class DebuggerComponent : public FrameworkComponent {
public:
    bool ActiveWindow = false;

    void Update() override;
    void OnDestroy() override;

    // False for an empty path, a path in use or no window. Initialize runs with `args`; the first
    // window registered becomes the selected one.
    bool RegisterDebuggerWindow(const std::string& path, std::shared_ptr<IDebuggerWindow> window,
                                std::vector<std::any> args = {});
    // Shutdown runs (OnLeave first when it is selected).
    bool UnregisterDebuggerWindow(const std::string& path);
    IDebuggerWindow* GetDebuggerWindow(const std::string& path) const;
    // OnLeave for the old window, OnEnter for the new one.
    bool SelectDebuggerWindow(const std::string& path);
    const std::string& SelectedWindowPath() const { return m_Selected; }
    std::vector<std::string> WindowPaths() const;

private:
    std::map<std::string, std::shared_ptr<IDebuggerWindow>> m_Windows;
    std::string m_Selected;
    bool m_Entered = false;
};

}  // namespace Vesk::Framework
