/*
 * Checks when components hear OnEnable and OnDisable as game objects are switched on and off.
 * Listeners append a tag with "+" or "-" to one shared log, and each test compares that log,
 * joined by spaces, with the expected order. The log grows through a whole test, so later
 * expectations repeat the earlier entries as a prefix.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/RectTransform.h"

using namespace Vesk::Engine;

namespace {

// Shared by the listeners of both tests, so SetUp must empty it or entries from the previous test
// would lead the next comparison.
std::vector<std::string> g_Heard;

// Records its hooks; optionally adds a sibling or destroys one from inside OnDisable.
class Listener : public Component {
public:
    explicit Listener(std::string tag = "l") : m_Tag(std::move(tag)) {}
    void OnEnable() override { g_Heard.push_back(m_Tag + "+"); }
    void OnDisable() override {
        g_Heard.push_back(m_Tag + "-");
        // The object is already going inactive here, so the new listener logs nothing until the
        // next activation.
        if (addOnDisable) gameObject()->AddComponent<Listener>("added");
        if (destroyOnDisable) gameObject()->DestroyComponentNow(destroyOnDisable);
    }
    bool addOnDisable = false;
    Component* destroyOnDisable = nullptr;

private:
    std::string m_Tag;
};

// A type that keeps the base hooks, and one derived from it that hears them.
class Quiet : public Component {};
class LoudRect : public RectTransform {
public:
    void OnEnable() override { g_Heard.push_back("rect+"); }
};

class ActivityHooks : public ::testing::Test {
protected:
    void SetUp() override { g_Heard.clear(); }
    std::string Heard() const {
        std::string s;
        for (auto& h : g_Heard) s += (s.empty() ? "" : " ") + h;
        return s;
    }
    std::shared_ptr<GameObject> root = std::make_shared<GameObject>("Root");
};

TEST_F(ActivityHooks, OnlyTransitionsOfActivityInTheHierarchyAreHeard) {
    root->AddComponent<Quiet>();
    root->AddComponent<Listener>("root");
    auto child = root->CreateChild("Child");
    child->AddComponent<Quiet>();
    child->AddComponent<Listener>("child");
    child->AddComponent<LoudRect>();
    auto* off = child->AddComponent<Listener>("off");
    // Switched off before the first SetActive call, so neither "off-" nor "off+" may appear in the
    // log.
    off->enabled = false;
    // Types whose component list is not known at compile time hear the hooks too.
    child->AddComponentInstance(std::make_shared<Listener>("instance"));

    root->SetActive(false);
    EXPECT_EQ(Heard(), "root- child- instance-") << "disabled components are not told";
    // The child is already inactive through its parent, so this logs nothing but keeps it silent
    // when the root returns.
    child->SetActive(false);
    root->SetActive(true);
    EXPECT_EQ(Heard(), "root- child- instance- root+") << "the child stays inactive";
    child->SetActive(true);
    EXPECT_EQ(Heard(), "root- child- instance- root+ child+ rect+ instance+");
    child->SetActive(true);
    EXPECT_EQ(g_Heard.size(), 7u) << "no transition, nothing heard";
}

TEST_F(ActivityHooks, AHookChangingTheComponentsSeesTheListAsItWas) {
    auto* first = root->AddComponent<Listener>("first");
    auto* second = root->AddComponent<Listener>("second");
    root->AddComponent<Listener>("third");
    first->addOnDisable = true;
    // The first listener removes the second before its turn, so "second-" is never logged.
    first->destroyOnDisable = second;
    root->SetActive(false);
    EXPECT_EQ(Heard(), "first- third-") << "the destroyed one is skipped, the added one not yet told";
    root->SetActive(true);
    EXPECT_EQ(Heard(), "first- third- first+ third+ added+");
}

}  // namespace
