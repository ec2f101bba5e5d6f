/*
 * Turns skill components and the values they hold into JSON and back, and makes deep copies of
 * them. All three jobs walk an object's schema fields with ForEachField and let the member's
 * static type pick the Read, Write or Deepen overload, recursing through references, lists and
 * maps. Where a reference is held as a polymorphic base, the FamilyOps table finds the concrete
 * class, by its "type" name when reading and by typeid when writing or copying. A context carries
 * the owner's name and the nesting depth, while the path string grows with each step so that an
 * error can name the exact field. RegisterTemplateTypes has to run before the loader meets a skill
 * component entry.
 */
#include "skill/SkillTemplate.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <typeindex>
#include <vector>

#include "engine/Template.h"
#include "skill/SkillSchema.h"

namespace Vesk::SkillEditor {

namespace {

using nlohmann::json;

// Deeper nesting than any skill needs; it keeps a hostile file (or a cycle built from Lua) from
// exhausting the stack.
constexpr int kMaxDepth = 64;

// An empty parent adds no dot, so a component's own field shows as "Speed" and a nested one as
// "Bullet.Asset".
std::string Join(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}
std::string Index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// "string \"abc\"": the offending value as the message shows it, cut short.
std::string Shown(const json& v) {
    // A dump of up to 40 bytes is shown whole; a longer one keeps its first 37 and gains "...", so
    // it also ends at 40.
    std::string s = v.dump();
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return std::string(v.type_name()) + " " + s;
}

// Lives for the reading of one component. Both references are borrowed, so it must not outlive the
// loader's reader or the owner's name; depth counts the objects currently open.
struct ReadContext {
    Engine::FieldReader& fields;
    const std::string& object;
    int depth = 0;

    // The checks below have no return after a failure and go straight on to use the value, so they
    // depend on this not coming back.
    [[noreturn]] void Fail(const std::string& path, const std::string& message) const {
        fields.Fail(path, "object \"" + object + "\", field \"" + path + "\": " + message);
    }
};

// There is no FieldReader to report to while writing, so failures are thrown directly as
// SkillWriteError.
struct WriteContext {
    const std::string& object;
    int depth = 0;

    [[noreturn]] void Fail(const std::string& path, const std::string& message) const {
        throw SkillWriteError("object \"" + object + "\", field \"" + path + "\": " + message);
    }
};

// The word used for a family in "missing" and "unknown" type messages: the schema name, unless a
// specialisation below supplies a plainer one.
template <class B>
struct Kind {
    static constexpr std::string_view Name = Schema<B>::Name;
};
template <>
struct Kind<SpellAffect> {
    static constexpr std::string_view Name = "effect";
};
template <>
struct Kind<BaseFieldValue> {
    static constexpr std::string_view Name = "field value";
};
template <>
struct Kind<MovingShape::_ShapeArgs> {
    static constexpr std::string_view Name = "shape";
};

// The operations on a value held as a B, by its class.
template <class B>
struct FamilyOps {
    // One row per concrete class. The read, write and copy functions downcast without a check, so
    // each may be given only an object whose class is this row's type.
    struct Entry {
        std::string_view name;
        std::type_index type;
        std::shared_ptr<B> (*make)();
        void (*read)(ReadContext&, const std::string&, const json&, B&);
        json (*write)(WriteContext&, const std::string&, const B&);
        std::shared_ptr<B> (*copy)(const B&, int depth);
    };
    static const std::vector<Entry>& All();
    // An exact, case-sensitive match. The returned pointer stays valid because the table is static
    // and not changed after it is built; null means the name is unknown.
    static const Entry* ByName(std::string_view name) {
        for (auto& e : All())
            if (e.name == name) return &e;
        return nullptr;
    }
    // Matches the exact class only: an object of a class derived from a listed one is not matched
    // to its base's row, which would lose the derived fields.
    static const Entry* ByType(std::type_index type) {
        for (auto& e : All())
            if (e.type == type) return &e;
        return nullptr;
    }
};

// ---- reading -------------------------------------------------------------------------------

void Read(ReadContext& c, const std::string& p, const json& v, bool& out);
void Read(ReadContext& c, const std::string& p, const json& v, int& out);
void Read(ReadContext& c, const std::string& p, const json& v, float& out);
void Read(ReadContext& c, const std::string& p, const json& v, std::string& out);
void Read(ReadContext& c, const std::string& p, const json& v, Engine::Vector3& out);
void Read(ReadContext& c, const std::string& p, const json& v, std::vector<float>& out);
template <class E>
requires std::is_enum_v<E>
void Read(ReadContext& c, const std::string& p, const json& v, E& out);
template <class R>
void Read(ReadContext& c, const std::string& p, const json& v, std::shared_ptr<R>& out);
template <class R>
void Read(ReadContext& c, const std::string& p, const json& v, std::vector<std::shared_ptr<R>>& out);
template <class R>
void Read(ReadContext& c, const std::string& p, const json& v, std::map<std::string, std::shared_ptr<R>>& out);

void Read(ReadContext& c, const std::string& p, const json& v, bool& out) {
    if (!v.is_boolean()) c.Fail(p, "expected a boolean, found " + Shown(v));
    out = v.get<bool>();
}

void Read(ReadContext& c, const std::string& p, const json& v, int& out) {
    // Holds for signed and unsigned storage alike, but not for 3.0, which JSON keeps as a
    // floating-point number and which is refused here.
    if (!v.is_number_integer()) c.Fail(p, "expected an integer, found " + Shown(v));
    // The parser stores non-negative literals as unsigned, and these are compared unsigned:
    // 18446744073709551615 seen as int64_t would be -1 and pass. 2147483647 is accepted,
    // 2147483648 is not.
    if (v.is_number_unsigned() ? v.get<uint64_t>() > INT32_MAX
                               : v.get<int64_t>() < INT32_MIN || v.get<int64_t>() > INT32_MAX)
        c.Fail(p, v.dump() + " is out of range for an integer");
    out = static_cast<int>(v.get<int64_t>());
}

void Read(ReadContext& c, const std::string& p, const json& v, float& out) {
    if (!v.is_number()) c.Fail(p, "expected a number, found " + Shown(v));
    // Checked as a double before narrowing, since converting a value outside float's range is
    // undefined. 1e39 is refused, while the integer 7 is accepted and becomes 7.0f.
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        c.Fail(p, v.dump() + " is out of range for a float");
    out = static_cast<float>(d);
}

void Read(ReadContext& c, const std::string& p, const json& v, std::string& out) {
    if (!v.is_string()) c.Fail(p, "expected a string, found " + Shown(v));
    out = v.get<std::string>();
}

void Read(ReadContext& c, const std::string& p, const json& v, Engine::Vector3& out) {
    if (!v.is_array() || v.size() != 3) c.Fail(p, "expected an array of 3 numbers, found " + Shown(v));
    Read(c, Index(p, 0), v[0], out.x);
    Read(c, Index(p, 1), v[1], out.y);
    Read(c, Index(p, 2), v[2], out.z);
}

void Read(ReadContext& c, const std::string& p, const json& v, std::vector<float>& out) {
    if (!v.is_array()) c.Fail(p, "expected an array of numbers, found " + Shown(v));
    // Replaces whatever the field held by default and gives it its final size, so out[i] exists
    // when each element is read. An empty array leaves an empty vector.
    out.assign(v.size(), 0.0f);
    for (size_t i = 0; i < v.size(); ++i) Read(c, Index(p, i), v[i], out[i]);
}

template <class E>
requires std::is_enum_v<E>
void Read(ReadContext& c, const std::string& p, const json& v, E& out) {
    using Info = EnumInfo<E>;
    const std::string range = " (" + std::to_string(Info::Min) + ".." + std::to_string(Info::Max) + ")";
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Names are listed in numeric order from First, so the position gives the value: with
        // First at 1, the name at index 2 becomes 3.
        for (size_t i = 0; i < Info::Names.size(); ++i)
            if (Info::Names[i] == s) {
                out = static_cast<E>(Info::First + static_cast<int>(i));
                return;
            }
        c.Fail(p, "\"" + s + "\" is no " + std::string(Info::Name) + " value");
    }
    if (!v.is_number_integer()) c.Fail(p, "expected a " + std::string(Info::Name) + " number, found " + Shown(v));
    // As with int, each storage form is compared in its own type. The unsigned branch relies on
    // Min being zero or more, because a negative Min would turn into a huge uint64_t.
    bool inRange = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(Info::Max) &&
                                                v.get<uint64_t>() >= static_cast<uint64_t>(Info::Min)
                                          : v.get<int64_t>() >= Info::Min && v.get<int64_t>() <= Info::Max;
    if (!inRange) c.Fail(p, v.dump() + " is out of range for " + std::string(Info::Name) + range);
    // Every number within Min..Max gets here, whether or not an enumerator has it.
    out = static_cast<E>(v.get<int>());
}

// Classes whose template form carries its "type": the effects, field values and shape
// arguments, wherever they are held (where only one class fits, the name is optional).
template <class R>
constexpr bool Typed = std::is_base_of_v<SpellAffect, R> || std::is_base_of_v<BaseFieldValue, R> ||
                       std::is_base_of_v<MovingShape::_ShapeArgs, R>;

// Climbs through Schema::Parent until it is void, so a key that belongs to a base class is
// accepted for the derived one too.
template <class T>
bool HasField(std::string_view key) {
    bool found = false;
    if constexpr (!std::is_void_v<typename Schema<T>::Parent>) found = HasField<typename Schema<T>::Parent>(key);
    // The visitor cannot stop early, so the result is accumulated; a plain assignment would let a
    // later field overwrite a match.
    ForEachOwnField<T>([&](const auto& d) { found = found || d.name == key; });
    return found;
}

// The fields of a T from the object `v`; "type" is the class name when `typed`.
template <class T>
void ReadFields(ReadContext& c, const std::string& p, const json& v, T& obj, bool typed) {
    // Runs before anything is assigned, so a misspelled key is an error instead of a field
    // silently left at its default. "type" is let through only for classes that carry it.
    for (auto it = v.begin(); it != v.end(); ++it)
        if (!(typed && it.key() == "type") && !HasField<T>(it.key()))
            c.Fail(Join(p, it.key()), "unknown field \"" + it.key() + "\" of " + std::string(Schema<T>::Name));
    // Goes in schema order, not file order. A field absent from the file keeps its class
    // initialiser: a Damage without DamageRate stays at 1.0.
    ForEachField<T>(obj, [&](std::string_view name, auto& member) {
        auto it = v.find(name);
        if (it != v.end()) Read(c, Join(p, name), *it, member);
    });
}

template <class R>
std::shared_ptr<R> ReadObject(ReadContext& c, const std::string& p, const json& v) {
    if (!v.is_object()) c.Fail(p, "expected an object, found " + Shown(v));
    // Counts objects only; lists and maps add no level of their own. Depths 0 to 63 pass, so 64
    // objects may be nested and the 65th fails.
    if (c.depth >= kMaxDepth) c.Fail(p, "nested more than " + std::to_string(kMaxDepth) + " levels deep");
    ++c.depth;
    std::shared_ptr<R> obj;
    if constexpr (Family<R>::Polymorphic) {
        // The static type is only a base here, so the class can come from nowhere but "type", and
        // it must be known before the object can be created.
        auto t = v.find("type");
        if (t == v.end() || !t->is_string())
            c.Fail(p, "missing \"type\" (the " + std::string(Kind<R>::Name) + " type name)");
        const auto& name = t->get_ref<const std::string&>();
        auto* entry = FamilyOps<R>::ByName(name);
        if (!entry) c.Fail(Join(p, "type"), "unknown " + std::string(Kind<R>::Name) + " type \"" + name + "\"");
        // make and read are taken from the same row, which is what makes the downcast inside read
        // valid.
        obj = entry->make();
        entry->read(c, p, v, *obj);
    } else {
        // With a single possible class "type" may be left out, but a wrong one is refused. For a
        // plain record this test is off, and ReadFields treats "type" like any other key.
        if (auto t = v.find("type"); Typed<R> && t != v.end() && *t != Schema<R>::Name)
            c.Fail(Join(p, "type"), "expected a " + std::string(Schema<R>::Name) + ", found type " + Shown(*t));
        obj = std::make_shared<R>();
        ReadFields<R>(c, p, v, *obj, Typed<R>);
    }
    // Restores the level for the next sibling; without it a long list would be mistaken for deep
    // nesting. A failure skips this, but the context is abandoned with it.
    --c.depth;
    return obj;
}

template <class R>
void Read(ReadContext& c, const std::string& p, const json& v, std::shared_ptr<R>& out) {
    // An explicit null clears the reference, unlike a missing key, which leaves the default in
    // place.
    out = v.is_null() ? nullptr : ReadObject<R>(c, p, v);
}

template <class R>
void Read(ReadContext& c, const std::string& p, const json& v, std::vector<std::shared_ptr<R>>& out) {
    if (!v.is_array()) c.Fail(p, "expected an array, found " + Shown(v));
    // A null element stays as an empty entry, so [null, {...}] gives two positions and later
    // indexes do not shift.
    out.assign(v.size(), nullptr);
    for (size_t i = 0; i < v.size(); ++i) Read(c, Index(p, i), v[i], out[i]);
}

template <class R>
void Read(ReadContext& c, const std::string& p, const json& v, std::map<std::string, std::shared_ptr<R>>& out) {
    if (!v.is_object()) c.Fail(p, "expected an object of named values, found " + Shown(v));
    // The file's map replaces the default one instead of merging with it. In the loop, out[key]
    // creates an empty slot that Read then fills.
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) Read(c, Join(p, it.key()), it.value(), out[it.key()]);
}

// ---- writing -------------------------------------------------------------------------------

json Write(WriteContext& c, const std::string& p, bool v);
json Write(WriteContext& c, const std::string& p, int v);
json Write(WriteContext& c, const std::string& p, float v);
json Write(WriteContext& c, const std::string& p, const std::string& v);
json Write(WriteContext& c, const std::string& p, const Engine::Vector3& v);
json Write(WriteContext& c, const std::string& p, const std::vector<float>& v);
template <class E>
requires std::is_enum_v<E> json Write(WriteContext& c, const std::string& p, E v);
template <class R>
json Write(WriteContext& c, const std::string& p, const std::shared_ptr<R>& v);
template <class R>
json Write(WriteContext& c, const std::string& p, const std::vector<std::shared_ptr<R>>& v);
template <class R>
json Write(WriteContext& c, const std::string& p, const std::map<std::string, std::shared_ptr<R>>& v);

json Write(WriteContext&, const std::string&, bool v) { return v; }
json Write(WriteContext&, const std::string&, int v) { return v; }
json Write(WriteContext&, const std::string&, const std::string& v) { return v; }

// The shortest decimal that reads back as the same float, so 0.1f is written 0.1.
json Write(WriteContext& c, const std::string& p, float v) {
    // JSON has no NaN or infinity; the library would print null, which the float reader refuses.
    if (!std::isfinite(v)) c.Fail(p, "a template cannot hold the number " + std::to_string(v));
    char buf[32];
    // to_chars does not terminate its output, hence the byte held back for the zero that strtod
    // needs.
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = '\0';
    // Going through text yields the double nearest to 0.1; converting 0.1f directly would be
    // written as 0.10000000149011612.
    return std::strtod(buf, nullptr);
}

json Write(WriteContext& c, const std::string& p, const Engine::Vector3& v) {
    return json::array({Write(c, Index(p, 0), v.x), Write(c, Index(p, 1), v.y), Write(c, Index(p, 2), v.z)});
}

json Write(WriteContext& c, const std::string& p, const std::vector<float>& v) {
    // Starts as an explicit array so that an empty vector is written as [] and not as null, which
    // the reader would refuse.
    json out = json::array();
    for (size_t i = 0; i < v.size(); ++i) out.push_back(Write(c, Index(p, i), v[i]));
    return out;
}

template <class E>
requires std::is_enum_v<E> json Write(WriteContext& c, const std::string& p, E v) {
    // Lua and C++ callers can store any number; a file must stay loadable.
    if (!InRange<E>(static_cast<int>(v)))
        c.Fail(p, std::to_string(static_cast<int>(v)) + " is out of range for " + std::string(EnumInfo<E>::Name));
    return static_cast<int>(v);
}

template <class T>
json WriteFields(WriteContext& c, const std::string& p, const T& obj) {
    // Fields equal to their defaults are written as well, so a saved file does not depend on the
    // class initialisers staying the same.
    json out = json::object();
    ForEachField<T>(obj, [&](std::string_view name, const auto& member) {
        out[std::string(name)] = Write(c, Join(p, name), member);
    });
    return out;
}

// Mirrors ReadObject, including its depth limit. An object held in two places is written out
// twice, so reading it back gives two separate objects.
template <class R>
json WriteObject(WriteContext& c, const std::string& p, const R& obj) {
    if (c.depth >= kMaxDepth) c.Fail(p, "nested more than " + std::to_string(kMaxDepth) + " levels deep (a cycle?)");
    ++c.depth;
    json out;
    if constexpr (Family<R>::Polymorphic) {
        // typeid on a reference to a polymorphic class gives the object's real class, not R.
        auto* entry = FamilyOps<R>::ByType(typeid(obj));
        if (!entry) c.Fail(p, "a value of an unknown class");
        out = entry->write(c, p, obj);
    } else {
        out = WriteFields<R>(c, p, obj);
        if constexpr (Typed<R>) out["type"] = Schema<R>::Name;
    }
    --c.depth;
    return out;
}

template <class R>
json Write(WriteContext& c, const std::string& p, const std::shared_ptr<R>& v) {
    return v ? WriteObject<R>(c, p, *v) : json(nullptr);
}

template <class R>
json Write(WriteContext& c, const std::string& p, const std::vector<std::shared_ptr<R>>& v) {
    json out = json::array();
    for (size_t i = 0; i < v.size(); ++i) out.push_back(Write(c, Index(p, i), v[i]));
    return out;
}

template <class R>
json Write(WriteContext& c, const std::string& p, const std::map<std::string, std::shared_ptr<R>>& v) {
    json out = json::object();
    for (auto& [k, value] : v) out[k] = Write(c, Join(p, k), value);
    return out;
}

// ---- deep copy -----------------------------------------------------------------------------

template <class R>
std::shared_ptr<R> CopyObject(const R& obj, int depth);

// The fallback for members that hold no references, which the copy constructor has already
// duplicated. The overloads for references, lists and maps must stay above CopyOf: one declared
// later would not be found, and this empty one would quietly leave the copy sharing its values
// with the source.
template <class V>
void Deepen(V&, int) {}
template <class R>
void Deepen(std::shared_ptr<R>& p, int depth) {
    // Only the copy's pointer is changed; the source keeps its own object. Sharing is not
    // preserved, so one object held twice becomes two.
    if (p) p = CopyObject<R>(*p, depth);
}
template <class R>
void Deepen(std::vector<std::shared_ptr<R>>& v, int depth) {
    for (auto& p : v) Deepen(p, depth);
}
template <class R>
void Deepen(std::map<std::string, std::shared_ptr<R>>& m, int depth) {
    for (auto& [k, p] : m) Deepen(p, depth);
}

// A member-wise copy whose held values are copies too.
template <class T>
std::shared_ptr<T> CopyOf(const T& src, int depth) {
    // At this point the copy still points at the source's held values; the walk below replaces
    // them one by one.
    auto copy = std::make_shared<T>(src);
    ForEachField<T>(*copy, [&](std::string_view, auto& member) { Deepen(member, depth + 1); });
    return copy;
}

template <class R>
std::shared_ptr<R> CopyObject(const R& obj, int depth) {
    // Depth is passed by value, so nothing has to be restored on return. Clone starts the
    // component at 0, which leaves levels 1 to 63 for what it holds.
    if (depth >= kMaxDepth)
        throw SkillWriteError("cannot copy a " + std::string(Schema<R>::Name) + ": nested more than " +
                              std::to_string(kMaxDepth) + " levels deep (a cycle?)");
    if constexpr (Family<R>::Polymorphic) {
        auto* entry = FamilyOps<R>::ByType(typeid(obj));
        if (!entry) throw SkillWriteError("cannot copy a value of an unknown class");
        return entry->copy(obj, depth);
    } else {
        return CopyOf<R>(obj, depth);
    }
}

// ---- the family tables ---------------------------------------------------------------------

template <class B, class T>
typename FamilyOps<B>::Entry MakeEntry() {
    // The order must follow Entry's members. The lambdas capture nothing, which lets them convert
    // to plain function pointers.
    return {
        Schema<T>::Name,
        typeid(T),
        []() -> std::shared_ptr<B> { return std::make_shared<T>(); },
        [](ReadContext& c, const std::string& p, const json& v, B& o) {
            // Passes true because "type" is still among the keys of v, and the unknown-field check
            // would otherwise reject it.
            ReadFields<T>(c, p, v, static_cast<T&>(o), true);
        },
        [](WriteContext& c, const std::string& p, const B& o) {
            json out = WriteFields<T>(c, p, static_cast<const T&>(o));
            out["type"] = Schema<T>::Name;
            return out;
        },
        [](const B& o, int depth) -> std::shared_ptr<B> { return CopyOf<T>(static_cast<const T&>(o), depth); },
    };
}

template <class B, class... T>
std::vector<typename FamilyOps<B>::Entry> MakeEntries(TypeList<T...>) {
    return {MakeEntry<B, T>()...};
}

template <class B>
const std::vector<typename FamilyOps<B>::Entry>& FamilyOps<B>::All() {
    // Built on first use, which C++ makes thread-safe, so the lookups do not depend on the
    // initialisation order of other statics.
    static const std::vector<Entry> s_All = MakeEntries<B>(typename Family<B>::Types{});
    return s_All;
}

template <class... T>
void RegisterComponents(TypeList<T...>) {
    // The pointer argument only carries the type C into the lambda; it is null and is not
    // dereferenced.
    auto one = []<class C>(C*) {
        Engine::ComponentRegistry::Register(std::string(Schema<C>::Name),
                                            [](Engine::GameObject& go, Engine::FieldReader& f) {
                                                auto component = std::make_shared<C>();
                                                // The loader hands over fields one at a time, so
                                                // ReadObject is bypassed and a value held directly
                                                // by the component starts at depth 0.
                                                ReadContext c{f, go.name};
                                                ForEachField<C>(*component, [&](std::string_view name, auto& member) {
                                                    if (const json* v = f.Raw(std::string(name)))
                                                        Read(c, std::string(name), *v, member);
                                                });
                                                // Added only once every field is read: a refused entry leaves nothing
                                                // behind.
                                                go.AddComponentInstance(std::move(component), false);
                                            });
    };
    (one(static_cast<T*>(nullptr)), ...);
}

// The shared lookup behind writing, cloning and naming a component. It throws for a class missing
// from the family list, so its callers need no null check.
const FamilyOps<SkillComponent>::Entry& ComponentEntry(const SkillComponent& c) {
    auto* entry = FamilyOps<SkillComponent>::ByType(typeid(c));
    if (!entry) throw SkillWriteError("not a skill component type: " + std::string(typeid(c).name()));
    return *entry;
}

}  // namespace

void RegisterTemplateTypes() {
    static std::once_flag s_Once;
    // Repeated or simultaneous calls register the types once; if registration throws, the next
    // call tries again.
    std::call_once(s_Once, [] { RegisterComponents(Family<SkillComponent>::Types{}); });
}

json WriteComponent(const SkillComponent& component, const std::string& object) {
    // The empty starting path makes errors name top-level fields without a prefix.
    WriteContext c{object};
    return ComponentEntry(component).write(c, "", component);
}

// Dispatches on the real class, so a listed component type needs no Clone of its own. Throws
// SkillWriteError when the held values nest too deeply, as a cycle does.
std::shared_ptr<Engine::Component> SkillComponent::Clone() const { return ComponentEntry(*this).copy(*this, 0); }

std::string_view SkillComponent::TypeName() const { return ComponentEntry(*this).name; }

// Unlike a component's TypeName, an unlisted class gives an empty view here instead of an
// exception, so callers have to allow for it.
std::string_view TypeNameOf(const BaseFieldValue& value) {
    auto* entry = FamilyOps<BaseFieldValue>::ByType(typeid(value));
    return entry ? entry->name : std::string_view{};
}

std::string_view TypeNameOf(const MovingShape::_ShapeArgs& value) {
    auto* entry = FamilyOps<MovingShape::_ShapeArgs>::ByType(typeid(value));
    return entry ? entry->name : std::string_view{};
}

}  // namespace Vesk::SkillEditor
