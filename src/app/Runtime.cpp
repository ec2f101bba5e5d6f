#include "app/Runtime.h"

#include <cstdlib>
#include <iostream>

#include "engine/Console.h"
#include "framework/Log.h"

namespace Vesk::App {

bool SetUpLogging(const RunOptions& options) {
    using Framework::Log;
    using Framework::LogLevel;
    static const std::pair<const char*, LogLevel> kLevels[] = {{"debug", LogLevel::Debug},
                                                               {"info", LogLevel::Info},
                                                               {"warning", LogLevel::Warning},
                                                               {"error", LogLevel::Error},
                                                               {"fatal", LogLevel::Fatal}};
    bool found = false;
    for (auto& [name, level] : kLevels)
        if (options.logLevel == name) {
            Log::SetMinLevel(level);
            found = true;
        }
    if (!found) {
        std::cerr << "vesk: unknown log level '" << options.logLevel << "'\n";
        return false;
    }
    Log::ClearSinks();
    Log::AddSink(std::make_shared<Framework::TerminalLogSink>());
    if (!options.logFile.empty()) {
        auto file = std::make_shared<Framework::FileLogSink>(options.logFile);
        if (!file->IsOpen()) {
            std::cerr << "vesk: cannot open log file '" << options.logFile << "'\n";
            return false;
        }
        Log::AddSink(file);
    }
    // The engine console is a second outlet of the same log.
    Engine::Console::SetSink([](Engine::Console::Kind kind, std::string_view message) {
        auto level = kind == Engine::Console::Kind::Error     ? LogLevel::Error
                     : kind == Engine::Console::Kind::Warning ? LogLevel::Warning
                                                              : LogLevel::Info;
        Log::Write(level, message);
    });
    return true;
}

std::filesystem::path DefaultDataDir(const std::filesystem::path& productDirectory) {
    namespace fs = std::filesystem;
    // Relative data homes are ignored, as the XDG rules say: they would move with the working directory.
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute())
        base = fs::path(home) / ".local/share";
    else
        base = fs::temp_directory_path();
    // The name of the directory itself, resolved: "vesk run .", "game/" and ".." name a real
    // directory, never "", "." or "..", which would share <data home>/vesk or leave it.
    std::error_code ec;
    auto dir = fs::weakly_canonical(fs::absolute(productDirectory, ec), ec);
    if (ec) dir = (fs::current_path(ec) / productDirectory).lexically_normal();
    if (dir.filename().empty()) dir = dir.parent_path();  // "game/"
    auto name = dir.filename();
    if (name.empty() || name == "." || name == "..") name = "root";  // the file system's root
    return base / "vesk" / name;
}

Engine::PlayerOptions ToPlayerOptions(const RunOptions& o) {
    Engine::PlayerOptions p;
    p.targetFrameRate = o.fps;
    p.fixedDeltaTime = o.fixedDt;
    p.maxFrames = o.frames;
    p.maxSeconds = o.seconds;
    p.timeScale = o.timeScale;
    return p;
}

}  // namespace Vesk::App
