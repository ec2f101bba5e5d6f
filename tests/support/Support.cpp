/*
 * Gives tests temporary files, scoped environment variables, polling, text search and a way to run
 * the real binary. A run forks, sends both output streams of the child into one pipe, and collects
 * them in the parent until the pipe closes or the deadline passes. Only then is the child reaped
 * and its status turned into an exit code.
 */
#include "support/Support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace Vesk::Test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto p = base / ("vesk-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        // False means the name is already taken, so another random number is drawn; other failures
        // throw.
        if (std::filesystem::create_directory(p)) {
            m_Path = p;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
}

std::filesystem::path TempDir::Write(const std::string& rel, std::string_view content) const {
    auto p = m_Path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

std::string ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_Name(name) {
    // Copied before Set changes the environment, which may invalidate the pointer. m_Old stays
    // empty for a variable that was not set, so the destructor unsets it instead of leaving an
    // empty value.
    if (const char* old = std::getenv(name)) m_Old = old;
    Set(value ? value->c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { Set(m_Old ? m_Old->c_str() : nullptr); }

void ScopedEnv::Set(const char* value) const {
    if (value)
        ::setenv(m_Name, value, 1);
    else
        ::unsetenv(m_Name);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is tried at least once even with a zero
    // timeout, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

size_t Count(const std::string& output, const std::string& text) {
    size_t n = 0;
    // Continues after the whole match: "aa" is counted twice in "aaaa", not three times.
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++n;
    return n;
}

ProcessResult RunVesk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      std::chrono::seconds timeout) {
    // Signal 0 turns the signalling off.
    return RunVeskAndSignal(args, "", 0, cwd, timeout);
}

ProcessResult RunVeskAndSignal(const std::vector<std::string>& args, const std::string& waitFor, int signal,
                               const std::filesystem::path& cwd, std::chrono::seconds timeout) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::dup2(pipefd[1], 2);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        // 127 reports a child that could not enter the directory or start the binary.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        std::string bin = VESK_BINARY;
        argv.push_back(bin.data());
        // execv wants mutable strings, and argv only points into bin and copy, so both must live
        // until the call.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    ProcessResult r;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            r.output += "\n[test harness: killed after timeout]\n";
            break;
        }
        pollfd pfd{pipefd[0], POLLIN, 0};
        // Waits at most a second at a time; an empty slice goes back to recompute the time left.
        int pr = ::poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (pr < 0) break;
        if (pr == 0) continue;
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        r.output.append(buf, static_cast<size_t>(n));
        // Searches all the output so far, so text split between two reads is still found. Clearing
        // signal afterwards makes it a single delivery.
        if (signal != 0 && !waitFor.empty() && r.output.find(waitFor) != std::string::npos) {
            ::kill(pid, signal);
            signal = 0;
        }
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Follows the shell convention for a child ended by a signal: SIGINT (2) gives 130, the
    // timeout's SIGKILL (9) gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace Vesk::Test
