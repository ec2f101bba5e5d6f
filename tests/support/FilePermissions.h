#pragma once
#include <filesystem>

namespace Vesk::Test {

// Makes permission bits bind the calling thread, and the processes it starts, as they bind an
// ordinary user while the object lives. Root reads and writes through any mode bits, so a test of
// an unreadable directory or a read-only target would pass for the wrong reason when run as root:
// this puts root's override aside (its effective capabilities, and no capabilities for children
// started meanwhile) and gives it back afterwards. Not shared with other threads.
class ScopedFilePermissions {
public:
    ScopedFilePermissions();
    ~ScopedFilePermissions();
    ScopedFilePermissions(const ScopedFilePermissions&) = delete;
    ScopedFilePermissions& operator=(const ScopedFilePermissions&) = delete;
    // Whether mode bits now bind (false when the override could not be put aside).
    bool Binding() const { return m_Binding; }

private:
    bool m_Binding = false;
    bool m_Changed = false;
    unsigned m_OldEffective[2] = {0, 0};
    int m_OldSecureBits = 0;
};

// Sets a file's or directory's mode bits while the object lives (restored on the way out, so the
// temporary directory can be removed).
class ScopedMode {
public:
    ScopedMode(std::filesystem::path path, std::filesystem::perms mode);
    ~ScopedMode();
    ScopedMode(const ScopedMode&) = delete;
    ScopedMode& operator=(const ScopedMode&) = delete;

private:
    std::filesystem::path m_Path;
    std::filesystem::perms m_Old;
};

}  // namespace Vesk::Test
