#pragma once
#include <filesystem>
#include <string>

#include "support/Support.h"

namespace Vesk::Test {

// A temporary directory that is the working directory and holds the engine's persistent-data
// and shipped-data directories while the object lives. The working directory and data paths
// from before come back, and the directory is removed, with the object. As a fixture member it
// is set up before the members declared after it and restored after they are gone.
class Sandbox : public TempDir {
public:
    // The data directories below the sandbox; an empty name is the sandbox itself.
    struct Layout {
        std::string persistent = "persist";
        std::string shipped = "stream";
    };

    Sandbox() : Sandbox(Layout{}) {}
    explicit Sandbox(const Layout& layout);
    ~Sandbox();

private:
    std::filesystem::path m_OldCwd;
    std::filesystem::path m_OldPersistent;
    std::filesystem::path m_OldShipped;
};

}  // namespace Vesk::Test
