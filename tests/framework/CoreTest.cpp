/*
 * Checks the framework's basic services: logging, pooled objects, the event queue and the
 * procedure state machine. Ping objects come from the reference pool and travel through an
 * EventPool, either queued by Fire until Update or delivered at once by FireNow. Log level and
 * pooled collections are shared beyond a single test, so the tests restore the level and compare
 * counts with a starting value. The procedure tests record each callback in a Trace and compare
 * the whole sequence.
 */
#include <gtest/gtest.h>
#include <thread>

#include "framework/CaptureLogSink.h"
#include "framework/EventPool.h"
#include "framework/Log.h"
#include "framework/ProcedureOwner.h"
#include "framework/ReferencePool.h"

using namespace Vesk::Framework;

namespace {

// The id is derived from the type, so the static and the virtual form agree. Clear puts back -1, a
// value no test here sends, so a stale or unset event stands out.
struct Ping : GameEventArgs {
    static int EventId() { return EventIdOf<Ping>(); }
    int Id() const override { return EventId(); }
    int value = -1;
    void Clear() override { value = -1; }
};

// Clear resets the value but counts itself in clears, which is left to grow so that it can be read
// after the object is reused.
struct Pooled : IReference {
    int value = 0;
    int clears = 0;
    void Clear() override {
        value = 0;
        ++clears;
    }
};

PoolRef<Ping> MakePing(int v) {
    auto p = ReferencePool::Acquire<Ping>();
    p->value = v;
    return p;
}

}  // namespace

TEST(Log, NumberedPlaceholdersAndLevels) {
    ScopedLogCapture cap;
    // The minimum level is global, so it is saved here and put back before the first fatal check,
    // which could otherwise leave the test with the level still changed.
    auto old = Log::MinLevel();
    Log::SetMinLevel(LogLevel::Info);
    Log::Debug("hidden {0}", 1);
    Log::Info("Init language settings complete, current language is '{0}'.", "English");
    // Placeholders pick arguments by number, not by order: {1} is "a" and {0} is "b".
    Log::Warning("{1} before {0}", "b", "a");
    Log::SetMinLevel(old);
    auto msgs = cap->Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], "Init language settings complete, current language is 'English'.");
    EXPECT_EQ(msgs[1], "a before b");
    EXPECT_TRUE(cap->Contains(LogLevel::Warning, "a before b"));
}

TEST(ReferencePool, ReleaseClearsAndReuses) {
    // Kept only to compare addresses; the object goes back to the pool when the inner scope ends.
    Pooled* first;
    {
        auto r = ReferencePool::Acquire<Pooled>();
        r->value = 5;
        first = r.get();
    }
    auto again = ReferencePool::Acquire<Pooled>();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->value, 0);
    // At least one, not exactly one: the object may have been pooled and cleared before this test.
    EXPECT_GE(again->clears, 1);
}

TEST(ReferencePool, ThreadSafeAcquireRelease) {
    auto& c = ReferencePool::Collection<Pooled>();
    // The collection is shared by all users of the type, so the count is compared with its
    // starting value and not with zero.
    auto usingBefore = c.UsingCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                // Goes back to the pool at the end of each pass, so every thread leaves the in-use
                // count as it found it.
                auto r = ReferencePool::Acquire<Pooled>();
                r->value = i;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.UsingCount(), usingBefore);
    EXPECT_LE(c.UnusedCount(), c.AddCount());
}

TEST(EventPool, QueuedFireIsDeliveredAtNextUpdate) {
    EventPool pool;
    std::vector<int> got;
    // The cast relies on the handler being subscribed to Ping's id alone.
    EventHandler h([&](const Sender&, GameEventArgs& e) { got.push_back(static_cast<Ping&>(e).value); });
    pool.Subscribe(Ping::EventId(), h);
    pool.Fire(Sender{}, MakePing(1));
    pool.Fire(Sender{}, MakePing(2));
    EXPECT_TRUE(got.empty());
    pool.Update();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    pool.FireNow(Sender{}, MakePing(3));
    EXPECT_EQ(got.back(), 3);
}

TEST(EventPool, SubscribeIsIdempotentAndUnsubscribeRemoves) {
    EventPool pool;
    int calls = 0;
    int key = 0;
    // The key is the handler's identity. The second handler has other code but the same key, so
    // subscribing it changes nothing: one event adds 1, not 100 or 101. It can also stand in for
    // the first when unsubscribing.
    EventHandler h([&](const Sender&, GameEventArgs&) { ++calls; }, &key);
    EventHandler same([&](const Sender&, GameEventArgs&) { calls += 100; }, &key);
    pool.Subscribe(Ping::EventId(), h);
    pool.Subscribe(Ping::EventId(), same);
    EXPECT_EQ(pool.Count(Ping::EventId()), 1u);
    pool.FireNow(Sender{}, MakePing(0));
    EXPECT_EQ(calls, 1);
    pool.Unsubscribe(Ping::EventId(), same);
    EXPECT_EQ(pool.Count(Ping::EventId()), 0u);
    pool.Unsubscribe(Ping::EventId(), same);  // unknown: ignored
}

TEST(EventPool, HandlerMayUnsubscribeDuringDelivery) {
    EventPool pool;
    int a = 0, b = 0;
    int ka = 0, kb = 0;
    EventHandler hb([&](const Sender&, GameEventArgs&) { ++b; }, &kb);
    // Removes hb while an event is being delivered. hb still gets that first event but not the
    // second, hence two calls for a and one for b.
    EventHandler ha(
        [&](const Sender&, GameEventArgs&) {
            ++a;
            pool.Unsubscribe(Ping::EventId(), hb);
        },
        &ka);
    pool.Subscribe(Ping::EventId(), ha);
    pool.Subscribe(Ping::EventId(), hb);
    pool.FireNow(Sender{}, MakePing(0));
    pool.FireNow(Sender{}, MakePing(0));
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

TEST(EventPool, FireFromOtherThreadsIsSafe) {
    EventPool pool;
    int got = 0;
    // A plain int is enough: the workers only queue events, and the handler runs in Update on this
    // thread after they have joined. Four threads of 500 events make 2000.
    pool.Subscribe(Ping::EventId(), EventHandler([&](const Sender&, GameEventArgs&) { ++got; }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) pool.Fire(Sender{}, MakePing(i));
        });
    for (auto& t : threads) t.join();
    pool.Update();
    EXPECT_EQ(got, 2000);
}

TEST(EventPool, ThrowingHandlerKeepsTheRestQueued) {
    EventPool pool;
    std::vector<int> got;
    pool.Subscribe(Ping::EventId(), EventHandler([&](const Sender&, GameEventArgs& e) {
                       int v = static_cast<Ping&>(e).value;
                       got.push_back(v);
                       if (v == 1) throw std::runtime_error("handler failed");
                   }));
    pool.Fire(Sender{}, MakePing(1));
    pool.Fire(Sender{}, MakePing(2));
    // The exception leaves Update. The event that caused it is used up and not delivered again,
    // while the second stays queued for the next Update.
    EXPECT_THROW(pool.Update(), std::runtime_error);
    pool.Update();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

namespace {
struct Trace {
    std::vector<std::string> log;
};
// Writes each callback to the shared trace under its own name, such as "P1.enter". The instance
// with N = 1 asks for a change to P<2> from within its update.
template <int N>
struct P : ProcedureBase {
    Trace* t;
    explicit P(Trace* tr) : t(tr) {}
    static std::string_view StaticName() {
        // Static because the function returns a view, which needs a string that outlives the call.
        static const std::string n = "P" + std::to_string(N);
        return n;
    }
    std::string_view Name() const override { return StaticName(); }
    std::string tag() const { return std::string(Name()); }
    void OnInit(ProcedureOwner&) override { t->log.push_back(tag() + ".init"); }
    void OnEnter(ProcedureOwner&) override { t->log.push_back(tag() + ".enter"); }
    void OnUpdate(ProcedureOwner& o, float, float) override {
        t->log.push_back(tag() + ".update");
        if (N == 1) ChangeState<P<2>>(o);
    }
    void OnLeave(ProcedureOwner&, bool shutdown) override {
        t->log.push_back(tag() + (shutdown ? ".leave(true)" : ".leave(false)"));
    }
    void OnDestroy(ProcedureOwner&) override { t->log.push_back(tag() + ".destroy"); }
};
}  // namespace

TEST(Procedures, ChangeStateAndShutdownOrder) {
    // Declared outside the block so that it outlives the owner, whose procedures write to it
    // through a plain pointer.
    Trace t;
    {
        ProcedureOwner owner;
        std::vector<std::unique_ptr<ProcedureBase>> ps;
        ps.push_back(std::make_unique<P<1>>(&t));
        ps.push_back(std::make_unique<P<2>>(&t));
        owner.Initialize(std::move(ps));
        ASSERT_TRUE(owner.Start("P1"));
        owner.Update(0.1f, 0.1f);
        EXPECT_EQ(owner.CurrentProcedureName(), "P2");
        owner.Shutdown();
    }
    // All procedures are initialised in the order given before the first is entered. The old one
    // is left before the new one is entered, and P2 gets no update in the Update call that
    // switched to it. Shutdown leaves only the current procedure, with true, and then destroys
    // them in the same order.
    std::vector<std::string> expected = {"P1.init",  "P2.init",        "P1.enter",   "P1.update", "P1.leave(false)",
                                         "P2.enter", "P2.leave(true)", "P1.destroy", "P2.destroy"};
    EXPECT_EQ(t.log, expected);
}

TEST(Procedures, NamedVariables) {
    ProcedureOwner owner;
    owner.SetData("a", int32_t{7});
    // 2^40 does not fit in 32 bits, so a value cut short on the way would show.
    owner.SetData("b", int64_t{1} << 40);
    EXPECT_TRUE(owner.HasData("a"));
    EXPECT_EQ(owner.GetInt32("a"), 7);
    EXPECT_EQ(owner.GetInt64("b"), int64_t{1} << 40);
    EXPECT_TRUE(owner.RemoveData("a"));
    EXPECT_FALSE(owner.HasData("a"));
    // Reading a variable that is gone gives 0, so HasData is needed to tell it from a stored 0.
    EXPECT_EQ(owner.GetInt32("a"), 0);
}

TEST(Procedures, UnknownStateIsLoggedNotEntered) {
    ScopedLogCapture cap;
    Trace t;
    ProcedureOwner owner;
    std::vector<std::unique_ptr<ProcedureBase>> ps;
    ps.push_back(std::make_unique<P<2>>(&t));
    owner.Initialize(std::move(ps));
    EXPECT_FALSE(owner.Start("Nope"));
    owner.Start("P2");
    // An unknown name must not leave the current procedure: P2 stays current and the name appears
    // in an error message.
    owner.ChangeState("Nope");
    EXPECT_EQ(owner.CurrentProcedureName(), "P2");
    EXPECT_TRUE(cap->Contains(LogLevel::Error, "Nope"));
}
