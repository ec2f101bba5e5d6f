/*
 * Checks the Lua binding layer from both sides. The fixture binds a few small C++ types into a
 * fresh environment, then the cases run Lua chunks and compare their results, their error texts
 * and the state left in the C++ objects. Instance counts are static and outlive a single case, so
 * ownership checks compare with a count taken at the start and force a full collection before
 * reading it. Cases about threads join the other thread before they look at what it did. The last
 * case builds its own environment and registers the host bindings in it.
 */
#include <gtest/gtest.h>
#include <thread>

#include "boot/UpdateProcedures.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {
namespace {

// Carries one member for each kind of binding under test. Each constructor, the copying one
// included, adds to alive and the destructor takes one off, so the count balances. A copy takes
// over value alone; its label and callbacks start empty.
struct Counter {
    static inline int alive = 0;
    Counter() { ++alive; }
    explicit Counter(int start) : value(start) { ++alive; }
    Counter(const Counter& o) : value(o.value) { ++alive; }
    ~Counter() { --alive; }
    int value = 0;
    std::string label;
    // The three Add overloads differ by argument type (int or string) and by argument count, so
    // the binding has to look at both to choose.
    int Add(int n) { return value += n; }
    std::string Add(const std::string& s) { return label += s; }
    int Add(int a, int b) { return value += a * b; }
    int Get() const { return value; }
    void Set(int v) { value = v; }
    void Fail() { throw std::runtime_error("counter broke"); }
    std::function<int(int)> onChange;
    // Gives -1 when no handler is set, which tells that case apart from the 0 read from a handler
    // that returns nothing.
    int Fire(int v) { return onChange ? onChange(v) : -1; }
    std::function<void(int)> onNote;
};

// The virtual members make the type polymorphic, so the real class of an object can be found
// through a Shape pointer. Name is not virtual and is reached from Square through the base
// binding.
struct Shape {
    virtual ~Shape() = default;
    virtual double Area() const { return 0; }
    std::string Name() const { return "shape"; }
};
struct Square : Shape {
    double side = 2;
    double Area() const override { return side * side; }
};

// A component belongs to its game object, not to Lua, so Lua can still hold a handle after the
// component is gone.
struct Probe : Engine::Component {
    int hits = 0;
    void Hit() { ++hits; }
};

// The values leave a gap, so a converter that used the position in the list would be caught.
enum class Colour { Red = 1, Blue = 5 };

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The casts pick one Add each, since the bare member name is ambiguous among three
        // overloads. Doubled and Alive get a getter and no setter, which makes them read-only from
        // Lua.
        LuaClass<Counter>(env, "Vesk.Counter")
            .Constructor<>()
            .Constructor<int>()
            .Method("Add", static_cast<int (Counter::*)(int)>(&Counter::Add),
                    static_cast<std::string (Counter::*)(const std::string&)>(&Counter::Add),
                    static_cast<int (Counter::*)(int, int)>(&Counter::Add))
            .Method("Fail", &Counter::Fail)
            .Method("Fire", &Counter::Fire)
            .Property("Value", &Counter::Get, &Counter::Set)
            .Property("Doubled", [](Counter& c) { return c.value * 2; })
            .Field("label", &Counter::label)
            .Field("onChange", &Counter::onChange)
            .Field("onNote", &Counter::onNote)
            .StaticFunction("Sum", [](int a, int b) { return a + b; })
            .StaticProperty("Alive", [] { return Counter::alive; })
            .Constant("Max", 99);
        LuaClass<Shape>(env, "Vesk.Shape").Method("Area", &Shape::Area).Method("Name", &Shape::Name);
        // Area and Name are not bound again here: naming Shape as the base is what makes s:Area()
        // and s:Name() work on a Square.
        LuaClass<Square>(env, "Vesk.Square").Base<Shape>().Constructor<>().Field("side", &Square::side);
        LuaClass<Engine::Component>(env, "Vesk.Engine.Component").Field("enabled", &Engine::Component::enabled);
        LuaClass<Probe>(env, "Vesk.Probe")
            .Base<Engine::Component>()
            .Method("Hit", &Probe::Hit)
            .Field("hits", &Probe::hits);
        LuaEnum<Colour>(env, "Vesk.Colour", {{"Red", Colour::Red}, {"Blue", Colour::Blue}});
    }

    // Runs `code` and returns its first result as T.
    template <class T>
    T Eval(const std::string& code) {
        return env.DoString(code, "test").As<T>(0);
    }
    // Returns the message of the raised LuaError, or "" when the chunk ran through. Callers search
    // the result for a text, so a chunk that wrongly succeeds fails their check. Exceptions of
    // other types pass on to the test.
    std::string ErrorOf(const std::string& code) {
        try {
            env.DoString(code, "test");
        } catch (const LuaError& e) {
            return e.what();
        }
        return "";
    }

    // gtest builds a new fixture object for each test, so globals set by one case are not seen by
    // the next.
    LuaEnv env;
};

// A chunk and the text it returns, or a part of the error it raises.
struct ChunkCase {
    const char* code;
    const char* expected;
};

TEST_F(BindingTest, OverloadsChosenByCountAndType) {
    // The results follow from Counter's arithmetic: 10 + 5 is 15, 1 + 2 * 3 is 7, and a Value of 8
    // plus its double 16 is 24. Add on strings appends to label, so 'ab' and then 'abc' join to
    // "ababc". Area returns a double, hence "9.0" and not "9".
    const ChunkCase cases[] = {
        {"local c = Vesk.Counter(10) return tostring(c:Add(5))", "15"},
        {"local c = Vesk.Counter() return c:Add('ab') .. c:Add('c')", "ababc"},
        {"local c = Vesk.Counter(1) return tostring(c:Add(2, 3))", "7"},
        {"return tostring(Vesk.Counter.Sum(2, 40))", "42"},
        {"return tostring(CS.Vesk.Counter.Max)", "99"},
        {"return tostring(Vesk.Colour.Blue)", "5"},
        {"local c = Vesk.Counter.New(3) c.Value = 8 return tostring(c.Value + c.Doubled)", "24"},
        {"local c = Vesk.Counter() c.label = 'x' return c.label", "x"},
        {"local s = Vesk.Square() s.side = 3 return tostring(s:Area()) .. s:Name()", "9.0shape"},
    };
    for (auto& c : cases) EXPECT_EQ(Eval<std::string>(c.code), c.expected) << c.code;
}

TEST_F(BindingTest, BadCallsRaiseClearLuaErrors) {
    // Called with a dot, Fire(5) passes 5 as self, and Fire(s, 1) passes an object of an unrelated
    // class. Both must be refused before the member function runs on the wrong object.
    const ChunkCase cases[] = {
        {"local c = Vesk.Counter() c:Add({})", "no overload of 'Vesk.Counter:Add' takes (table)"},
        {"Vesk.Counter.Sum('x', 1)", "bad argument #1 to 'Vesk.Counter.Sum' (integer expected, got string)"},
        {"local c = Vesk.Counter() c:Fail()", "test:1: Vesk.Counter:Fail: counter broke"},
        {"local c = Vesk.Counter() c.Doubled = 3", "property 'Doubled' of Vesk.Counter is read-only"},
        {"local c = Vesk.Counter() c.nope = 3", "Vesk.Counter has no member 'nope'"},
        {"Vesk.Counter.Fire(5)", "bad self to 'Vesk.Counter:Fire'"},
        {"Vesk.Counter.Alive = 3", "static property 'Alive' of Vesk.Counter is read-only"},
        {"Vesk.Shape()", "Vesk.Shape has no constructor"},
        {"local s = Vesk.Square() Vesk.Counter.Fire(s, 1)", "Vesk.Counter expected, got Vesk.Square"},
        // A plain table dressed in a bound class's metatable is refused, not dereferenced.
        {"local t = setmetatable({}, getmetatable(Vesk.Counter())) return t.value",
         "a table with a bound object's metatable is not a bound object"},
        {"local t = setmetatable({}, getmetatable(Vesk.Counter())) t.value = 1",
         "a table with a bound object's metatable is not a bound object"},
        {"local t = setmetatable({}, getmetatable(Vesk.Counter())) t:Add(1)",
         "a table with a bound object's metatable is not a bound object"},
    };
    for (auto& c : cases)
        EXPECT_NE(ErrorOf(c.code).find(c.expected), std::string::npos) << c.code << " -> " << ErrorOf(c.code);
    // Its collection runs the class's finaliser on a table: that must find nothing to destroy.
    env.DoString("for i = 1, 10 do setmetatable({}, getmetatable(Vesk.Counter())) end collectgarbage()", "test");
}

// Tracks live instances, so a skipped destructor shows.
struct Guarded {
    static inline int live = 0;
    Guarded() { ++live; }
    ~Guarded() { --live; }
};

TEST_F(BindingTest, CppExceptionsUnwindBeforeTheLuaError) {
    LuaStatics(env, "Vesk.Unwind")
        .StaticFunction("Throw",
                        [](const std::string& s) {
                            // Both locals are alive at the throw. The exception has to be caught
                            // and the C++ stack unwound before a Lua error is raised, because a
                            // Lua error that jumps with longjmp would skip their destructors.
                            Guarded g;
                            std::string copy = s + s;
                            throw std::invalid_argument("refused " + copy.substr(0, 3));
                        })
        .StaticFunction("Pair", [](std::string a, int b) { return a.size() + static_cast<size_t>(b); });
    const std::string big(200, 'x');  // heap-allocated: a skipped destructor leaks under ASan
    env.SetGlobal("big", big);
    // The message is built from a copy of 400 characters cut to its first three, so it must
    // outlive that copy.
    EXPECT_EQ(
        Eval<std::string>("local ok, e = pcall(function() local r = Vesk.Unwind.Throw(big) return r end) return e"),
        "test:1: Vesk.Unwind.Throw: refused xxx");
    // Back at 0 shows that the destructor of g ran.
    EXPECT_EQ(Guarded::live, 0);
    // The first argument converts well and the second does not, so a string already made from big
    // has to be freed on the error path too.
    EXPECT_NE(Eval<std::string>("local ok, e = pcall(Vesk.Unwind.Pair, big, 'no') return e")
                  .find("bad argument #2 to 'Vesk.Unwind.Pair' (integer expected, got string)"),
              std::string::npos);
    // Size 2 plus 3.
    EXPECT_EQ(Eval<int>("return Vesk.Unwind.Pair('ab', 3)"), 5);
}

TEST_F(BindingTest, LuaErrorsCarryChunkLineAndTraceback) {
    // The failing index of nil stands on the third line of the chunk, which is the line the
    // message must name.
    env.DoString("function Boom()\n  local x = nil\n  return x.y\nend", "game/boom");
    LuaFunction f(env.Global("Boom"));
    try {
        f.Call();
        FAIL() << "no error";
    } catch (const LuaError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("game/boom:3:"), std::string::npos) << m;
        EXPECT_NE(m.find("stack traceback"), std::string::npos) << m;
    }
    // A chunk that does not compile reports its name and line in the same way as one that fails
    // while running.
    EXPECT_NE(ErrorOf("local x = ").find("test:1:"), std::string::npos);
}

TEST_F(BindingTest, LuaOwnsWhatItCreates) {
    int before = Counter::alive;
    // The table is local to the chunk and unreachable once it returns, so of the ten counters just
    // the one also stored in the global keep survives the collection.
    env.DoString("local t = {} for i = 1, 10 do t[i] = Vesk.Counter(i) end keep = t[3]");
    env.FullGc();
    EXPECT_EQ(Counter::alive, before + 1);
    // Shares ownership of the object Lua holds, rather than copying it: alive does not rise here.
    auto kept = env.Global("keep").As<std::shared_ptr<Counter>>();
    EXPECT_EQ(kept->value, 3);
    env.DoString("keep = nil");
    env.FullGc();
    EXPECT_EQ(Counter::alive, before + 1) << "the C++ shared_ptr still holds it";
    // The last owner goes, so the object is destroyed at once, with no collection needed.
    kept.reset();
    EXPECT_EQ(Counter::alive, before);
}

// Has no destructor to run, unlike Counter, so its box in Lua needs no finaliser.
struct Point {
    int x = 0, y = 0;
    int Sum() const { return x + y; }
};

TEST_F(BindingTest, PlainValuesLiveInsideTheirBoxes) {
    Point origin{1, 2};
    LuaClass<Point>(env, "Vesk.Point")
        .Field("x", &Point::x)
        .Field("y", &Point::y)
        .Method("Sum", &Point::Sum)
        .StaticFunction("Make",
                        [](int x, int y) {
                            return Point{x, y};
                        })
        .StaticFunction("Origin", [&origin] { return origin; });
    // Equality goes by box, not by content: p holds (3, 10) after the assignment and still differs
    // from a new Point of 3 and 10. Writing o.x changes Lua's copy, so the captured origin stays
    // (1, 2). The absent __gc shows that collecting such a box runs no C++ code.
    env.DoString(R"(
        local p = Vesk.Point.Make(3, 4)
        assert(p.x == 3 and p.y == 4 and p:Sum() == 7)
        p.y = 10
        assert(p:Sum() == 13)
        assert(not p:IsNull() and tostring(p):match("^Vesk.Point: "))
        assert(p == p and p ~= Vesk.Point.Make(3, 10) and rawequal(p, p))
        local o = Vesk.Point.Origin()
        o.x = 50
        assert(Vesk.Point.Origin().x == 1, "a pushed value is a copy")
        assert(getmetatable(p).__gc == nil and getmetatable(p).__name == "Vesk.Point")
        keep = Vesk.Point.Make(5, 6)
    )",
                 "test");
    EXPECT_EQ(origin.x, 1);
    // The value lives inside a box that Lua will free, so the pointer must not refer into it.
    // After the collection it still reads 5 + 6 = 11.
    auto kept = env.Global("keep").As<std::shared_ptr<Point>>();
    env.DoString("keep = nil");
    env.FullGc();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Sum(), 11) << "the shared_ptr holds its own copy";
    EXPECT_NE(ErrorOf("local p = Vesk.Point.Make(1, 2) p.z = 1").find("Vesk.Point has no member 'z'"),
              std::string::npos);
}

TEST_F(BindingTest, DynamicTypeAndIdentity) {
    auto sq = std::make_shared<Square>();
    sq->side = 4;
    std::shared_ptr<Shape> base = sq;
    // One object is pushed twice, once as a shared pointer and once as a raw pointer, both typed
    // as the base. Lua must get the same box for both, and the class of that box must come from
    // the real type.
    env.SetGlobal("a", base);
    env.SetGlobal("b", static_cast<Shape*>(sq.get()));
    EXPECT_EQ(Eval<double>("return a:Area()"), 16.0);
    // rawequal ignores metamethods, so it proves a single Lua object. Reading side proves the
    // Square binding, since Shape has no such field.
    EXPECT_TRUE(Eval<bool>("return rawequal(a, b) and a.side == 4"));
    EXPECT_EQ(Eval<std::string>("return tostring(a):match('^[%w.]+')"), "Vesk.Square");
}

TEST_F(BindingTest, DestroyedWeakHandlesReadAsNull) {
    Engine::Scene scene;
    auto go = scene.CreateGameObject("Holder");
    Probe* probe = go->AddComponent<Probe>();
    // Pushed as a raw pointer: Lua gets a handle that follows the component's life and does not
    // extend it.
    env.SetGlobal("p", probe);
    env.DoString("p:Hit() p:Hit()");
    EXPECT_EQ(probe->hits, 2);
    EXPECT_FALSE(Eval<bool>("return IsNull(p) or p:IsNull()"));
    // The C++ pointer probe dangles from here on, so what follows goes through the Lua handle
    // alone.
    go->DestroyNow();
    EXPECT_TRUE(Eval<bool>("return IsNull(p) and p:IsNull() and IsNull(nil)"));
    // A method call, a field read and a write to a field inherited from the base each have to
    // check the handle.
    EXPECT_NE(ErrorOf("p:Hit()").find("attempt to use a destroyed Vesk.Probe"), std::string::npos);
    EXPECT_NE(ErrorOf("return p.hits").find("attempt to use a destroyed Vesk.Probe"), std::string::npos);
    EXPECT_NE(ErrorOf("p.enabled = false").find("attempt to use a destroyed Vesk.Probe"), std::string::npos);
    // An object that Lua owns reads as not null.
    EXPECT_FALSE(Eval<bool>("return IsNull(Vesk.Counter())"));
}

TEST_F(BindingTest, CallbackFieldsTakeLuaFunctions) {
    env.DoString("c = Vesk.Counter() c.onChange = function(v) return v * 3 end");
    // Points at the very object in the Lua global c, so each handler assigned from Lua below is
    // the one Fire calls next.
    auto c = env.Global("c").As<std::shared_ptr<Counter>>();
    EXPECT_EQ(c->Fire(4), 12);
    env.DoString("c.onChange = function(v) end");
    EXPECT_EQ(c->Fire(4), 0) << "no result reads as 0";
    env.DoString("c.onChange = function(v) error('bad handler') end");
    EXPECT_THROW(c->Fire(1), LuaError);
    // Assigning nil empties the std::function, so Fire takes its -1 branch.
    env.DoString("c.onChange = nil");
    EXPECT_EQ(c->Fire(1), -1);
    // Off the main thread a value-returning Lua callback refuses instead of entering Lua.
    env.DoString("c.onChange = function(v) return v end");
    std::string error;
    // The error is caught inside the thread, because an exception that leaves a thread function
    // ends the process. The join makes error readable afterwards.
    std::thread([&] {
        try {
            c->Fire(1);
        } catch (const LuaError& e) {
            error = e.what();
        }
    }).join();
    EXPECT_NE(error.find("off the main thread"), std::string::npos);
}

TEST_F(BindingTest, VoidCallbacksFromOtherThreadsAreQueuedToTheMainThread) {
    // Declared before the player that refers to it, so it is destroyed after it.
    Engine::Scene scene;
    Engine::Player player(scene);
    env.DoString("notes = {} c = Vesk.Counter() c.onNote = function(v) notes[#notes + 1] = v end");
    auto c = env.Global("c").As<std::shared_ptr<Counter>>();
    // The join makes sure the call is queued before the main thread checks that nothing ran and
    // then steps.
    std::thread([&] { c->onNote(7); }).join();
    EXPECT_EQ(Eval<int>("return #notes"), 0) << "not entered from the other thread";
    // The step runs the queued call, with the argument 7 kept since it was posted.
    player.Step(0.0f);
    EXPECT_EQ(Eval<int>("return notes[1]"), 7);
    c->onNote(8);
    EXPECT_EQ(Eval<int>("return notes[2]"), 8) << "on the main thread it calls at once";
}

TEST_F(BindingTest, ConvertersRoundTrip) {
    // Hands its arguments straight back, so each line below tests one conversion into Lua and the
    // matching one out of it.
    env.DoString("function echo(...) return ... end");
    LuaFunction echo(env.Global("echo"));
    EXPECT_EQ(echo.Call<int64_t>(int64_t{1} << 53), int64_t{1} << 53);
    // The length is given, as the text holds a zero byte that must not end it.
    EXPECT_EQ(echo.Call<std::string>(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(echo.Call<std::vector<uint8_t>>(std::vector<uint8_t>{0, 255, 7}), (std::vector<uint8_t>{0, 255, 7}));
    EXPECT_EQ(echo.Call<std::optional<int>>(std::optional<int>{}), std::nullopt);
    EXPECT_EQ((echo.Call<std::vector<int>>(std::vector<int>{3, 1, 2})), (std::vector<int>{3, 1, 2}));
    std::map<std::string, int> m{{"a", 1}, {"b", 2}};
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((echo.Call<std::map<std::string, int>>(m)), m);
    // An int comes back as int64_t, the width of a Lua integer, and any_cast needs the exact type.
    EXPECT_EQ(std::any_cast<int64_t>(echo.Call<std::any>(std::any(5))), 5);
    EXPECT_EQ(std::any_cast<std::string>(echo.Call<std::any>(std::any(std::string("s")))), "s");
    EXPECT_FALSE(echo.Call<std::any>(std::any()).has_value());
    // LuaValues gathers all results, where the other types take one.
    EXPECT_EQ(echo.Call<LuaValues>(1, "two", 3.5).size(), 3u);
    // A number that does not fit the asked type is refused, not cut: 2^40 exceeds 32 bits, and 1.5
    // is no integer.
    EXPECT_THROW(echo.Call<int32_t>(int64_t{1} << 40), LuaTypeError);
    EXPECT_THROW(echo.Call<int>(1.5), LuaTypeError);
    EXPECT_EQ(echo.Call<Colour>(Colour::Blue), Colour::Blue);
}

TEST_F(BindingTest, HandlesSurviveTheEnvironment) {
    // A second environment, so that it can be destroyed while handles into it remain.
    auto env2 = std::make_unique<LuaEnv>();
    env2->DoString("function f() return 1 end t = {x = 1}");
    LuaFunction f(env2->Global("f"));
    LuaTable t(env2->Global("t"));
    LuaFunction copy = f;
    EXPECT_EQ(copy.Call<int>(), 1);
    EXPECT_TRUE(copy == f);
    // From here f, copy and t refer to a closed state. Asking about them answers as for nil, and
    // using them throws instead of touching that state.
    env2.reset();
    EXPECT_FALSE(f.IsAlive());
    EXPECT_TRUE(f.IsNil());
    EXPECT_THROW(f.Call(), LuaError);
    EXPECT_THROW(t.Get<int>("x"), LuaError);
    LuaFunction moved = std::move(copy);  // destructors run later on a dead environment
}

TEST_F(BindingTest, TablesPathsAndMetamethods) {
    // The literals join into one line; Lua needs no separator between the statements.
    env.DoString(
        "UIClass = { Bag = { OnShow = function(self) return 'shown' end } }"
        "Derived = setmetatable({}, {__index = UIClass.Bag})"
        "Broken = setmetatable({}, {__index = function() error('no way') end})");
    LuaFunction show(env.GetPath("UIClass.Bag.OnShow"));
    EXPECT_EQ(show.Call<std::string>(LuaRef()), "shown");
    // Nope is missing, so the walk ends in nil and does not raise by indexing it for Deeper.
    EXPECT_TRUE(env.GetPath("UIClass.Nope.Deeper").IsNil());
    LuaTable derived(env.Global("Derived"));
    // Derived has no OnShow of its own: Get honours __index and finds the one in Bag.
    EXPECT_EQ(derived.Get<LuaFunction>("OnShow").Call<std::string>(derived), "shown");
    // Since a lookup can run Lua code, an error raised in __index has to arrive as a C++
    // exception.
    EXPECT_THROW(LuaTable(env.Global("Broken")).Get<LuaRef>("x"), LuaError);
    derived.Set("n", 7);
    EXPECT_EQ(derived.Get<int>("n"), 7);
    EXPECT_EQ(LuaTable(env.Global("UIClass")).Pairs().size(), 1u);
}

TEST_F(BindingTest, DisposeWhileLuaRunsWaitsForTheCall) {
    auto* envp = &env;
    // Dispose is called from inside a running Lua function. Closing the state at once would pull
    // it from under that call, so f still returns 5, and the environment counts as disposed when
    // control is back here.
    LuaStatics(env, "Vesk.Test").StaticFunction("Dispose", [envp] { envp->Dispose(); });
    env.DoString("function f() Vesk.Test.Dispose() return 5 end");
    LuaFunction f(env.Global("f"));
    EXPECT_EQ(f.Call<int>(), 5);
    EXPECT_TRUE(env.IsDisposed());
    EXPECT_THROW(f.Call(), LuaError);
}

TEST_F(BindingTest, HandlesDroppedOffThreadAreReleasedAtTick) {
    env.DoString("t = {}");
    // On the heap, so that another thread can run its destructor. A Lua state must not be used
    // from two threads at once, so the reference waits for Tick on the main thread.
    auto* ref = new LuaRef(env.Global("t"));
    std::thread([ref] { delete ref; }).join();
    env.Tick();
    EXPECT_EQ(env.TickCount(), 1u);
}

// VersionData's one field list gives both its JSON and its Lua face: each JSON key reads back
// from Lua under the same name with the same value.
TEST(HostBindings, VersionDataJsonKeysAreItsLuaFields) {
    LuaEnv env;
    RegisterHostBindings(env);
    auto v = std::make_shared<VersionData>();
    v->ForceGameUpdate = true;
    v->GameUpdateUrl = "http://update";
    v->LatestGameVersion = "1.2.3";
    v->InternalGameVersion = 7;
    // A negative value also shows that the sign survives on both sides.
    v->VersionListZipHashCode = -9;
    env.SetGlobal("v", v);
    // Taken before the writes below, so it keeps the values set above.
    const nlohmann::json json = *v;
    // The count has to change along with the field list.
    ASSERT_EQ(json.size(), 12u);
    for (const auto& [key, value] : json.items()) {
        // dump would put quotes around a string, so strings are taken as they are. Numbers and
        // booleans dump as Lua prints them, such as 7 and true.
        const std::string expected = value.is_string() ? value.get<std::string>() : value.dump();
        EXPECT_EQ(env.DoString("return tostring(v." + key + ")", "test").As<std::string>(0), expected) << key;
    }
    // The other direction: Lua writes into the same object the shared pointer holds.
    env.DoString("v.InternalResourceVersion = 11 v.IosAppUrl = 'ios'", "test");
    EXPECT_EQ(v->InternalResourceVersion, 11);
    EXPECT_EQ(v->IosAppUrl, "ios");
}

}  // namespace
}  // namespace Vesk
