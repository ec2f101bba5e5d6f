/*
 * Moves the process into a temporary directory after saving the old working directory and data
 * paths, and restores them before the base class deletes the tree.
 */
#include "support/Sandbox.h"

#include "engine/Application.h"

namespace Vesk::Test {

namespace {
// Joining an empty name would add a trailing separator, so the root is returned unchanged.
std::filesystem::path Below(const std::filesystem::path& root, const std::string& name) {
    return name.empty() ? root : root / name;
}
}  // namespace

Sandbox::Sandbox(const Layout& layout)
    : m_OldCwd(std::filesystem::current_path()), m_OldPersistent(Engine::Application::persistentDataPath),
      m_OldShipped(Engine::Application::streamingAssetsPath) {
    std::filesystem::current_path(path());
    Engine::Application::persistentDataPath = Below(path(), layout.persistent);
    Engine::Application::streamingAssetsPath = Below(path(), layout.shipped);
    std::filesystem::create_directories(Engine::Application::persistentDataPath);
}

Sandbox::~Sandbox() {
    Engine::Application::persistentDataPath = m_OldPersistent;
    Engine::Application::streamingAssetsPath = m_OldShipped;
    std::error_code ec;
    // Leaves the directory before ~TempDir removes it; the error code keeps a failure from
    // throwing here.
    std::filesystem::current_path(m_OldCwd, ec);
}

}  // namespace Vesk::Test
