#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace Vesk::Engine {

// The engine's own console outlet. The application decides where its lines go (by default
// standard error); tests and the framework log can redirect it.
class Console {
public:
    enum class Kind { Log, Warning, Error };
    using Sink = std::function<void(Kind, std::string_view)>;

    static void Log(std::string_view message) { Write(Kind::Log, message); }
    static void LogWarning(std::string_view message) { Write(Kind::Warning, message); }
    static void LogError(std::string_view message) { Write(Kind::Error, message); }
    static void Write(Kind kind, std::string_view message);

    // Replaces the sink; an empty sink restores the default.
    static void SetSink(Sink sink);
};

}  // namespace Vesk::Engine
