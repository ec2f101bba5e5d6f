#pragma once
#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// A window of the in-game debugger. The debugger draws the selected window with the engine's
// immediate-mode GUI.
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

// The framework's debugger: named windows, one of them selected. Headless, the selected window
// is updated every frame and drawn when DrawSelected is called (a terminal command or a test).
class DebuggerComponent : public FrameworkComponent {
public:
    // Registers `window` under `path` ("Other/Language") and initialises it; false when the
    // path is taken or empty.
    bool RegisterDebuggerWindow(const std::string& path, std::shared_ptr<IDebuggerWindow> window,
                                const std::vector<std::any>& args = {});
    bool UnregisterDebuggerWindow(const std::string& path);
    IDebuggerWindow* GetDebuggerWindow(const std::string& path) const;
    // Leaves the selected window and enters `path`; false when unknown.
    bool SelectDebuggerWindow(const std::string& path);
    const std::string& SelectedPath() const { return m_Selected; }
    void DrawSelected();

    void Update() override;
    void OnDestroy() override;

private:
    std::map<std::string, std::shared_ptr<IDebuggerWindow>> m_Windows;
    std::string m_Selected;
};

}  // namespace Vesk::Framework
