/*
 * Checks the device facts, the network reachability setting and the log of opened URLs. Device
 * values are read from the running system and can be replaced by text overrides, which are
 * validated by key and value before they take effect. These settings are static and outlive a
 * test, so the tests put back or clear what they change.
 */
#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/Console.h"
#include "engine/SystemInfo.h"

namespace Vesk::Engine {
namespace {

class DeviceInfoTest : public ::testing::Test {
protected:
    // Runs even when an assertion ends the test early, so no override leaks into the next one.
    void TearDown() override { SystemInfo::ClearOverrides(); }
};

TEST_F(DeviceInfoTest, ReadsTheSystem) {
    auto& d = SystemInfo::System();
    EXPECT_FALSE(d.deviceModel.empty());
    EXPECT_FALSE(d.deviceName.empty());
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(d.operatingSystem.rfind("Linux", 0), 0u) << d.operatingSystem;
    EXPECT_EQ(d.deviceUniqueIdentifier.size(), 32u);
    EXPECT_EQ(d.deviceUniqueIdentifier.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_GT(d.systemMemorySize, 0);
    EXPECT_GE(d.processorCount, 1);
    EXPECT_FALSE(d.processorType.empty());
    EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), d.deviceUniqueIdentifier);  // stable
}

TEST_F(DeviceInfoTest, OverridesReplaceSystemValuesUntilCleared) {
    struct Case {
        std::string key, value;
        bool accepted;
        // Kept as a function so that the same getter is called anew before the override, after it
        // and after clearing.
        std::function<std::string()> read;
    } cases[] = {
        {"deviceModel", "Pixel 7", true, [] { return SystemInfo::deviceModel(); }},
        {"deviceName", "Tom's phone", true, [] { return SystemInfo::deviceName(); }},
        {"operatingSystem", "Android OS 13 / API-33", true, [] { return SystemInfo::operatingSystem(); }},
        {"deviceUniqueIdentifier", "abc123", true, [] { return SystemInfo::deviceUniqueIdentifier(); }},
        {"processorType", "ARM64 FP ASIMD AES", true, [] { return SystemInfo::processorType(); }},
        {"systemMemorySize", "5724", true, [] { return std::to_string(SystemInfo::systemMemorySize()); }},
        {"processorCount", "8", true, [] { return std::to_string(SystemInfo::processorCount()); }},
        {"processorCount", "eight", false, [] { return std::to_string(SystemInfo::processorCount()); }},
        {"systemMemorySize", "-1", false, [] { return std::to_string(SystemInfo::systemMemorySize()); }},
        {"systemMemorySize", "12x", false, [] { return std::to_string(SystemInfo::systemMemorySize()); }},
    };
    for (auto& c : cases) {
        SystemInfo::ClearOverrides();
        // The real value differs between machines, so it is read here and compared later instead
        // of being written into the table.
        auto before = c.read();
        EXPECT_EQ(SystemInfo::SetOverride(c.key, c.value), c.accepted) << c.key << "=" << c.value;
        // A refused value must leave the reading untouched: "12x" is rejected whole and not taken
        // as 12.
        EXPECT_EQ(c.read(), c.accepted ? c.value : before) << c.key;
        SystemInfo::ClearOverride(c.key);
        EXPECT_EQ(c.read(), before) << c.key;
    }
    // An unknown key is refused too, not stored.
    EXPECT_FALSE(SystemInfo::SetOverride("colour", "red"));
}

TEST(Application, ReachabilityIsSettableAndNamed) {
    auto saved = Application::internetReachability;
    struct Case {
        NetworkReachability value;
        int number;
        std::string_view name;
    } cases[] = {
        {NetworkReachability::NotReachable, 0, "NotReachable"},
        {NetworkReachability::ReachableViaCarrierDataNetwork, 1, "ReachableViaCarrierDataNetwork"},
        {NetworkReachability::ReachableViaLocalAreaNetwork, 2, "ReachableViaLocalAreaNetwork"},
    };
    for (auto& c : cases) {
        Application::internetReachability = c.value;
        EXPECT_EQ(static_cast<int>(Application::internetReachability), c.number);
        EXPECT_EQ(ToString(Application::internetReachability), c.name);
    }
    Application::internetReachability = saved;
}

TEST(Application, OpenUrlIsLoggedOnOneLineAndNeverExecuted) {
    std::vector<std::string> lines;
    // The sink holds a reference to the local list, so it must be replaced before the test returns
    // and before the hundred calls below.
    Console::SetSink([&](Console::Kind, std::string_view m) { lines.emplace_back(m); });
    Application::openedURLs.clear();
    Application::OpenURL("https://example.com/app?x=1");
    Application::OpenURL("https://evil/\nFAKE LOG LINE");
    Console::SetSink({});
    ASSERT_EQ(Application::openedURLs.size(), 2u);
    EXPECT_EQ(Application::openedURLs[0], "https://example.com/app?x=1");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("https://example.com/app?x=1"), std::string::npos);
    EXPECT_EQ(lines[1].find('\n'), std::string::npos);
    // The line break is logged as %0A, so the text after it cannot pass for a separate log entry.
    EXPECT_NE(lines[1].find("%0AFAKE LOG LINE"), std::string::npos);
    for (int i = 0; i < 100; ++i) Application::OpenURL("u" + std::to_string(i));
    // By now 102 URLs were opened, but the list stops at 64 with u99 last, so older entries give
    // way to newer ones.
    EXPECT_EQ(Application::openedURLs.size(), 64u);
    EXPECT_EQ(Application::openedURLs.back(), "u99");
    Application::openedURLs.clear();
}

}  // namespace
}  // namespace Vesk::Engine
