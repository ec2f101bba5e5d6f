/*
 * Checks object pools: when an object may be spawned again, which of several free ones is handed
 * out, and when and in what order unused ones are released. A test registers Item objects whose
 * targets are ints, spawns by name and gives back by target address, then reads the released names
 * from a shared vector. Time moves only through Update, so expiry and the auto-release interval
 * are exact. The vector and the ints must outlive the pool, because items hold plain pointers to
 * both.
 */
#include <gtest/gtest.h>

#include "framework/CaptureLogSink.h"
#include "framework/ObjectPoolComponent.h"

namespace Vesk::Test {
namespace {

using Framework::ObjectBase;
using Framework::ObjectPool;

// A pooled object whose target is an int; releases are recorded.
struct Item : ObjectBase {
    Item(std::string name, int* target, std::vector<std::string>* released, int priority = 0) : m_Released(released) {
        Name = std::move(name);
        Target = target;
        Priority = priority;
    }
    bool refuse = false;
    bool CustomCanReleaseFlag() const override { return !refuse; }
    // A name alone means a normal release, a name with "!" one during shutdown, so one vector
    // tells both cases apart.
    void Release(bool isShutdown) override { m_Released->push_back(Name + (isShutdown ? "!" : "")); }
    std::vector<std::string>* m_Released;
};

struct PoolTest : ::testing::Test {
    int targets[8]{};
    std::vector<std::string> released;
    // i must be 0 to 7. Two items made with the same i share a target, which a pool refuses to
    // register twice even when the names differ.
    std::unique_ptr<Item> Make(const std::string& name, int i, int priority = 0) {
        return std::make_unique<Item>(name, &targets[i], &released, priority);
    }
};

TEST_F(PoolTest, SingleSpawnReuseAndUnknownTargets) {
    Framework::ScopedLogCapture log;
    // After the multi-spawn flag come the auto-release interval, the capacity and the expire time:
    // here 10, 4 and 100.
    ObjectPool<Item> pool("items", false, 10, 4, 100, 0);
    pool.Register(Make("a", 0), true);
    EXPECT_FALSE(pool.CanSpawn("a"));  // the one "a" is out
    EXPECT_EQ(pool.Spawn("a"), nullptr);
    EXPECT_TRUE(pool.Unspawn(&targets[0]));
    EXPECT_TRUE(pool.CanSpawn("a"));
    EXPECT_EQ(pool.Spawn("a")->Target, &targets[0]);
    EXPECT_FALSE(pool.Unspawn(&targets[5]));
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "Can not find target in object pool 'items'."));
    EXPECT_THROW(pool.Register(Make("dup", 0), false), std::invalid_argument);
    EXPECT_THROW(pool.SetCapacity(-1), std::invalid_argument);
}

TEST_F(PoolTest, MultiSpawnHandsOutTheSameObject) {
    ObjectPool<Item> pool("shared", true, 10, 4, 100, 0);
    pool.Register(Make("a", 0), true);
    EXPECT_TRUE(pool.CanSpawn("a"));
    EXPECT_EQ(pool.Spawn("a")->Target, &targets[0]);
    // One use comes from registering with true and one from Spawn, so the count is 2 and
    // ReleaseAllUnused has to leave the object alone.
    EXPECT_EQ(pool.GetAllObjectInfos()[0].SpawnCount, 2);
    pool.ReleaseAllUnused();
    EXPECT_TRUE(released.empty());
}

// Single-spawn pools hand out the earliest-registered free object of the name, across pools
// bigger than a machine word and after releases shift the ones behind.
TEST(ObjectPool, SpawnsTheEarliestFreeOfTheName) {
    std::vector<int> targets(200);
    std::vector<std::string> released;
    ObjectPool<Item> pool("many", false, 1000, 1000, -1, 0);
    // The pointer difference gives back the target's index, whatever place the object has in the
    // pool by now; -1 stands for a null spawn.
    auto index = [&](const ObjectBase* o) {
        return o ? static_cast<int>(static_cast<const int*>(o->Target) - targets.data()) : -1;
    };
    for (int i = 0; i < 200; ++i)
        pool.Register(std::make_unique<Item>(i % 3 == 2 ? "b" : "a", &targets[i], &released), true);
    // Freed out of order, so a pool that handed objects out in the order of their return would
    // start with 150 instead of 0.
    for (int i : {150, 7, 64, 63, 130, 127, 0, 149}) pool.Unspawn(&targets[i]);  // all "a" but 149 ("b")
    ASSERT_TRUE(pool.ReleaseObject(&targets[7]));  // everything behind it moves down one place
    ASSERT_TRUE(pool.ReleaseObject(&targets[64]));
    std::string got;
    while (ObjectBase* o = pool.Spawn("a")) got += std::to_string(index(o)) + " ";
    EXPECT_EQ(got, "0 63 127 130 150 ");
    EXPECT_EQ(index(pool.Spawn("b")), 149);
    EXPECT_EQ(pool.Spawn("b"), nullptr);
    EXPECT_FALSE(pool.CanSpawn("a"));
    pool.Unspawn(&targets[199]);  // "a" again, the last place
    pool.Unspawn(&targets[3]);
    EXPECT_EQ(index(pool.Spawn("a")), 3);
    EXPECT_EQ(index(pool.Spawn("a")), 199);
    EXPECT_EQ(pool.Count(), 198);
}

TEST_F(PoolTest, ReleaseOrder) {
    struct Case {
        const char* what;
        int capacity;
        float expire;
        float elapse;  // time passed after the unspawns
        std::string expected;
    } cases[] = {
        {"within capacity, nothing expired", 4, 100, 1, ""},
        {"over capacity: lowest priority, then least recent", 2, 100, 1, "low,old"},
        {"expired go whatever the capacity", 10, 5, 6, "low,old,new,high"},
        {"never expires with a negative time", 10, -1, 1000, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        released.clear();
        ObjectPool<Item> pool("p", false, 1000, 10, c.expire, 0);
        pool.Register(Make("low", 0, -5), false);
        // The clock steps give low, old and new different last-use times of 0, 1 and 2; new and
        // high share 2 and differ by priority.
        pool.Update(1);
        pool.Register(Make("old", 1), false);
        pool.Update(1);
        pool.Register(Make("new", 2), false);
        pool.Register(Make("high", 3, 5), false);
        pool.Register(Make("busy", 4, -10), true);  // spawned: never released
        auto locked = Make("locked", 5, -10);
        locked->Locked = true;
        pool.Register(std::move(locked), false);
        auto refusing = Make("refusing", 6, -10);
        refusing->refuse = true;
        pool.Register(std::move(refusing), false);
        released.clear();
        pool.Update(c.elapse);
        // Capacity counts every object; the three that cannot go stay whatever it is.
        pool.SetCapacity(c.capacity + 3);
        // Traced for the second case: the capacity is 2 + 3 = 5 and there are seven objects, so
        // two go: low for its priority of -5, then old, which was last used before new.
        pool.Release();
        std::string got;
        for (auto& r : released) got += (got.empty() ? "" : ",") + r;
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(PoolTest, AutoReleaseIntervalAndShutdown) {
    ObjectPool<Item> pool("p", false, 2, 0, 100, 0);
    pool.Register(Make("a", 0), true);
    pool.Register(Make("b", 1), true);
    pool.Unspawn(&targets[0]);  // over a capacity of 0: released at once
    EXPECT_EQ(released, std::vector<std::string>{"a"});
    pool.SetCapacity(5);
    pool.Unspawn(&targets[1]);
    pool.SetCapacity(0);  // changing the capacity releases too
    EXPECT_EQ(released, (std::vector<std::string>{"a", "b"}));
    pool.SetCapacity(5);
    pool.Register(Make("c", 2), false);
    pool.SetExpireTime(1);
    // 1.5 is past the expire time of 1 but short of the interval of 2; the next step brings the
    // sum to 2.5 and the release pass runs.
    pool.Update(1.5f);  // not yet the interval
    EXPECT_EQ(released.size(), 2u);
    pool.Update(1.0f);
    EXPECT_EQ(released.back(), "c");
    // Registered as spawned, so it shows that shutdown releases objects still in use too, marked
    // with "!".
    pool.Register(Make("d", 3), true);
    pool.Shutdown();
    EXPECT_EQ(released.back(), "d!");
}

TEST(ObjectPoolComponent, NamedPools) {
    Framework::ObjectPoolComponent c;
    auto* a = c.CreateSingleSpawnObjectPool<Item>("a");
    auto* b = c.CreateMultiSpawnObjectPool<Item>("b", 1, 2, 3, 4);
    EXPECT_EQ(c.GetObjectPool<Item>("a"), a);
    EXPECT_TRUE(b->AllowMultiSpawn());
    EXPECT_EQ(b->Capacity(), 2);
    EXPECT_THROW(c.CreateSingleSpawnObjectPool<Item>("a"), std::invalid_argument);
    EXPECT_TRUE(c.DestroyObjectPool("a"));
    EXPECT_FALSE(c.HasObjectPool("a"));
    EXPECT_EQ(c.Count(), 1u);
}

}  // namespace
}  // namespace Vesk::Test
