#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Vesk::Test {

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_Path; }
    std::filesystem::path operator/(const std::string& rel) const { return m_Path / rel; }
    // Writes a file below the directory, creating parents.
    std::filesystem::path Write(const std::string& rel, std::string_view content) const;

private:
    std::filesystem::path m_Path;
};

std::string ReadFile(const std::filesystem::path& path);

// Sets (or, given nothing, unsets) an environment variable while the object lives, for this
// process and the children it starts; the previous value comes back with the object.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name, std::optional<std::string> value = std::nullopt);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Sets the variable again; a null value unsets it.
    void Set(const char* value) const;

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};

// Polls `condition` until it holds or `timeout` passes; returns whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether `text` occurs in `output`, and how often (occurrences may not overlap).
bool Has(const std::string& output, const std::string& text);
size_t Count(const std::string& output, const std::string& text);

// Result of running the real `vesk` binary.
struct ProcessResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error, interleaved
};
// Runs `vesk` with the arguments (shell-quoted here) in `cwd`, killing it after `timeout`.
ProcessResult RunVesk(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                      std::chrono::seconds timeout = std::chrono::seconds(60));
// Like RunVesk, but once the output contains `waitFor` the process gets `signal` (SIGINT, ...).
ProcessResult RunVeskAndSignal(const std::vector<std::string>& args, const std::string& waitFor, int signal,
                               const std::filesystem::path& cwd = {},
                               std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace Vesk::Test
