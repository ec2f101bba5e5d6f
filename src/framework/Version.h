#pragma once
#include <string>

namespace Vesk::Framework {

// Version facts: the framework's own, and the game's as the product sets them at start-up
// (from its build information).
class Version {
public:
    static std::string FrameworkVersion() { return "1.0.0"; }
    static const std::string& GameVersion() { return s_GameVersion; }
    static int InternalGameVersion() { return s_InternalGameVersion; }
    static void SetGameVersion(std::string version) { s_GameVersion = std::move(version); }
    static void SetInternalGameVersion(int version) { s_InternalGameVersion = version; }

private:
    static inline std::string s_GameVersion = "0.0.0";
    static inline int s_InternalGameVersion = 0;
};

}  // namespace Vesk::Framework
