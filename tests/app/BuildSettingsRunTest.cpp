/*
 * Starts `vesk run` on products with a valid, a missing and a malformed settings file, each in its
 * own temporary directory, and checks the message about the script key. The key variables are
 * unset beforehand so that values from the caller's environment cannot influence the result.
 */
#include <stdlib.h>

#include <gtest/gtest.h>
#include <string>

#include "support/Support.h"

namespace Vesk {
namespace {

using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

// `vesk run` reads the product's build settings before anything else runs.
TEST(BuildSettingsRun, ProductSettingsAreReadAndKeysStayOutOfTheLog) {
    ::unsetenv("VESK_AB_PASSWORD");
    ::unsetenv("VESK_NETMSG_PASSWORD");
    struct Case {
        const char* name;
        const char* settings;
        bool fails;
        const char* message;
    };
    const Case cases[] = {
        {"valid key", R"({"ABPassWord": "run-key-16-chars"})", false, "Script key configured (from "},
        {"no file", nullptr, false, "No script key configured"},
        {"malformed file", "{\"ABPassWord\": \"run-key-16-chars\"", true, "are not valid JSON (line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir / "product");
        if (c.settings) dir.Write("product/BuildSettings.json", c.settings);
        auto r = RunVesk({"run", "product", "--frames", "1", "--fixed-dt", "0.02", "--data-dir", "data"}, dir.path());
        // These products hold no scripts, so the exit code is checked just for the malformed file.
        if (c.fails) {
            EXPECT_EQ(r.exitCode, 3) << r.output;
        }
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The malformed file contains the key as well, so the parse error may not quote it.
        EXPECT_EQ(r.output.find("run-key-16-chars"), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace Vesk
