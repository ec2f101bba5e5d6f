/*
 * Turns JSON text into a tree of GameObjects and copies that tree into scenes. Template::Parse
 * gives the document to TemplateBuilder, which walks the objects depth first and passes each
 * component entry to a reader found by type name in a process-wide registry. Readers take typed
 * values through FieldReader, which notes the keys asked for, so leftover keys can be rejected,
 * and queues references between objects. The builder resolves those once the whole tree exists.
 * Bad input ends in a TemplateError with its JSON path, never in a partial tree.
 */
#include "engine/Template.h"

#include <cmath>
#include <mutex>
#include <unordered_set>

#include "engine/AtomicFile.h"
#include "engine/Camera.h"
#include "engine/JsonInput.h"
#include "engine/Layers.h"
#include "engine/ParticleSystem.h"
#include "engine/Physics.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/Scene.h"
#include "engine/ScrollViews.h"
#include "engine/TextPro.h"
#include "engine/UI.h"

namespace Vesk::Engine {

using nlohmann::json;

// The base class is built first, from copies of the strings; only then are the parameters moved
// into the members.
TemplateError::TemplateError(std::string source, std::string jsonPath, std::string message)
    : std::runtime_error(source + ": " + jsonPath + ": " + message), m_Source(std::move(source)),
      m_JsonPath(std::move(jsonPath)), m_Message(std::move(message)) {}

namespace {
std::string TypeName(const json& v) { return v.type_name(); }

// A JSON number as a float; values a float cannot hold are errors, not undefined casts.
float ToFloat(const FieldReader& r, const std::string& key, const json& v) {
    if (!v.is_number()) r.Fail(key, "expected a number, found " + TypeName(v));
    double d = v.get<double>();
    // The bound lies a little under the largest float (about 3.4028e38), so 3.4e38 passes while
    // 3.401e38 is refused although it would fit.
    if (!std::isfinite(d) || std::fabs(d) > 3.4e38) r.Fail(key, "number out of range");
    return static_cast<float>(d);
}
}  // namespace

// Keeps a reference to the JSON, not a copy, so the document must outlive the reader.
FieldReader::FieldReader(const json& fields, std::string jsonPath, std::string source)
    : m_Fields(fields), m_Path(std::move(jsonPath)), m_Source(std::move(source)) {}

// An empty key blames the whole entry. Otherwise the key is appended: path "$.components[0]" and
// key "color[1]" give "$.components[0].color[1]".
void FieldReader::Fail(const std::string& key, const std::string& message) const {
    throw TemplateError(m_Source, key.empty() ? m_Path : m_Path + "." + key, message);
}

// Marks the key as read, which is what keeps CheckUnknown from rejecting it. Callers test Has
// first, because at() would answer an absent key with a json exception instead of a TemplateError.
const json& FieldReader::Get(const std::string& key) {
    m_Read.insert(key);
    return m_Fields.at(key);
}

// The pointer leads into the document itself. A key holding JSON null is present, so it gives a
// pointer to a null value, not nullptr.
const json* FieldReader::Raw(const std::string& key) {
    if (!Has(key)) return nullptr;
    return &Get(key);
}

// The output is assigned only after the type check, so an absent or bad value leaves it as it was.
// JSON null counts as a wrong type, not as absent.
bool FieldReader::ReadBool(const std::string& key, bool& out) {
    if (!Has(key)) return false;
    auto& v = Get(key);
    if (!v.is_boolean()) Fail(key, "expected a boolean, found " + TypeName(v));
    out = v.get<bool>();
    return true;
}

bool FieldReader::ReadInt(const std::string& key, int& out) {
    if (!Has(key)) return false;
    auto& v = Get(key);
    if (!v.is_number()) Fail(key, "expected an integer, found " + TypeName(v));
    auto i = ExactInteger<int>(v);
    // When no int results, the cause picks the message: 2.5 differs from its truncation 2 and is
    // no integer, while 3e10 equals its truncation and falls through to the range message.
    if (!i && v.is_number_float() && v.get<double>() != std::trunc(v.get<double>()))
        Fail(key, "expected an integer, found " + v.dump());
    if (!i) Fail(key, "integer out of range (" + IntegerRangeText<int>() + ")");
    out = *i;
    return true;
}

bool FieldReader::ReadFloat(const std::string& key, float& out) {
    if (!Has(key)) return false;
    auto& v = Get(key);
    out = ToFloat(*this, key, v);
    return true;
}

bool FieldReader::ReadString(const std::string& key, std::string& out) {
    if (!Has(key)) return false;
    auto& v = Get(key);
    if (!v.is_string()) Fail(key, "expected a string, found " + TypeName(v));
    out = v.get<std::string>();
    return true;
}

namespace {
// Accepts minCount to N numbers and fills only as many elements as the array has, so the caller's
// initial values serve as defaults for the optional tail.
template <size_t N>
void ReadNumbers(FieldReader& r, const std::string& key, const json& v, size_t minCount, float (&out)[N]) {
    if (!v.is_array() || v.size() < minCount || v.size() > N)
        r.Fail(key, minCount == N
                        ? "expected an array of " + std::to_string(N) + " numbers"
                        : "expected an array of " + std::to_string(minCount) + " to " + std::to_string(N) + " numbers");
    // Elements are checked under their own key, so a string in second place of "color" is reported
    // as "color[1]".
    for (size_t i = 0; i < v.size(); ++i) {
        out[i] = ToFloat(r, key + "[" + std::to_string(i) + "]", v[i]);
    }
}
}  // namespace

// The numbers go to a local array first; a bad second element therefore leaves the output
// untouched.
bool FieldReader::ReadVector2(const std::string& key, Vector2& out) {
    if (!Has(key)) return false;
    float f[2] = {};
    ReadNumbers(*this, key, Get(key), 2, f);
    out = {f[0], f[1]};
    return true;
}

bool FieldReader::ReadVector3(const std::string& key, Vector3& out) {
    if (!Has(key)) return false;
    float f[3] = {};
    ReadNumbers(*this, key, Get(key), 3, f);
    out = {f[0], f[1], f[2]};
    return true;
}

bool FieldReader::ReadColor(const std::string& key, Color& out) {
    if (!Has(key)) return false;
    // The last slot starts at 1, so [1, 0, 0] gives a color with alpha 1. Components are not
    // clamped to 0..1 here.
    float f[4] = {0, 0, 0, 1};
    ReadNumbers(*this, key, Get(key), 3, f);
    out = {f[0], f[1], f[2], f[3]};
    return true;
}

bool FieldReader::ReadLayer(const std::string& key, int& out) {
    if (!Has(key)) return false;
    auto& v = Get(key);
    // Only a JSON number is an index; the string "5" is looked up as a layer name.
    if (v.is_number()) {
        auto i = ExactInteger<int>(v);
        if (!i || *i < 0 || *i >= Layers::Count) Fail(key, "layer index out of range 0..31");
        out = *i;
        return true;
    }
    if (!v.is_string()) Fail(key, "expected a layer name or index, found " + TypeName(v));
    int l = Layers::NameToLayer(v.get<std::string>());
    if (l < 0) Fail(key, "unknown layer '" + v.get<std::string>() + "'");
    out = l;
    return true;
}

// The result is the position in the list, and callers cast it to an enum, so their names must
// stand in the enum's numeric order. The comparison is exact, including case.
bool FieldReader::ReadEnum(const std::string& key, const std::vector<std::string_view>& names, int& out) {
    if (!Has(key)) return false;
    auto& v = Get(key);
    if (!v.is_string()) Fail(key, "expected a string, found " + TypeName(v));
    auto s = v.get<std::string>();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) {
            out = static_cast<int>(i);
            return true;
        }
    std::string all;
    for (auto n : names) all += (all.empty() ? "" : ", ") + std::string(n);
    // Fail does not return, so this path needs no return value.
    Fail(key, "unknown value '" + s + "' (expected one of " + all + ")");
}

// Only queues the request, because the target may not be built yet. The callback runs after the
// component reader has returned, so it must not hold references to the reader's locals or to this
// FieldReader. An absent key queues nothing, while an empty string is a valid path.
void FieldReader::ReadReference(const std::string& key, std::function<void(GameObject&)> apply) {
    std::string path;
    if (!ReadString(key, path)) return;
    m_Deferred.push_back({key, path, std::move(apply)});
}

// ---------------------------------------------------------------------------------------------

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, ComponentRegistry::Reader> readers;
};

void RegisterBuiltIns(std::map<std::string, ComponentRegistry::Reader>& m);

Registry& TheRegistry() {
    // Created on the first call, which C++ makes thread-safe, and never deleted, so it stays
    // usable while other statics are destroyed at exit. RegisterBuiltIns has to write to the map
    // it is given: calling ComponentRegistry::Register from there would re-enter this
    // initialisation.
    static Registry* s_Registry = [] {
        auto* r = new Registry;
        RegisterBuiltIns(r->readers);
        return r;
    }();
    return *s_Registry;
}

// The object takes over ownership, and the false argument keeps Awake from running on the
// prototype. Moving the shared_ptr does not move the component, so the reference stays valid while
// the object holds it.
template <class T>
T& Add(GameObject& go) {
    auto c = std::make_shared<T>();
    T& ref = *c;
    go.AddComponentInstance(std::move(c), false);
    return ref;
}

// The fields of a label, shared by Text and the rich-text label.
void ReadTextFields(FieldReader& f, Text& t) {
    f.ReadString("text", t.text);
    f.ReadColor("color", t.color);
    f.ReadInt("fontSize", t.fontSize);
    f.ReadBool("richText", t.supportRichText);
    int align = 0;
    if (f.ReadEnum("alignment",
                   {"UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter", "MiddleRight", "LowerLeft",
                    "LowerCenter", "LowerRight"},
                   align))
        t.alignment = static_cast<TextAnchor>(align);
    f.ReadBool("wrap", t.wrap);
    t.material = ReadMaterial(f, "material");
}

// The helper calls run first, so a type name they share with an assignment below ends up with the
// reader below.
void RegisterBuiltIns(std::map<std::string, ComponentRegistry::Reader>& m) {
    RegisterParticleTemplateTypes(m);
    RegisterRenderTemplateTypes(m);
    RegisterPhysicsTemplateTypes(m);
    RegisterScrollViewTemplateTypes(m);
    // The object already has its transform, so this entry edits it in place and adds no component.
    // Without "localEulerAngles" the rotation is not touched.
    m["Transform"] = [](GameObject& go, FieldReader& f) {
        auto& t = go.transform;
        f.ReadVector3("localPosition", t.localPosition);
        Vector3 euler;
        if (f.ReadVector3("localEulerAngles", euler)) t.SetLocalEulerAngles(euler);
        f.ReadVector3("localScale", t.localScale);
    };
    m["RectTransform"] = [](GameObject& go, FieldReader& f) {
        auto& r = Add<RectTransform>(go);
        f.ReadVector2("anchorMin", r.anchorMin);
        f.ReadVector2("anchorMax", r.anchorMax);
        f.ReadVector2("pivot", r.pivot);
        f.ReadVector2("anchoredPosition", r.anchoredPosition);
        f.ReadVector2("sizeDelta", r.sizeDelta);
        Vector2 v;
        // The setters run after anchors, pivot, position and size are stored, so they see the
        // final anchors, and the offsets have the last word when an entry gives both forms.
        if (f.ReadVector2("offsetMin", v)) r.SetOffsetMin(v);
        if (f.ReadVector2("offsetMax", v)) r.SetOffsetMax(v);
    };
    m["Canvas"] = [](GameObject& go, FieldReader& f) {
        auto& c = Add<Canvas>(go);
        int mode = 0;
        if (f.ReadEnum("renderMode", {"ScreenSpaceOverlay", "ScreenSpaceCamera", "WorldSpace"}, mode))
            c.renderMode = static_cast<RenderMode>(mode);
        f.ReadFloat("planeDistance", c.planeDistance);
        f.ReadInt("sortingOrder", c.sortingOrder);
        f.ReadBool("overrideSorting", c.overrideSorting);
        f.ReadString("sortingLayerName", c.sortingLayerName);
        // The callback runs after this reader has ended, so it captures a plain pointer by value.
        // The tree under construction owns the canvas and keeps it alive until then.
        Canvas* canvas = &c;
        f.ReadReference("worldCamera",
                        [canvas](GameObject& target) { canvas->worldCamera = target.GetComponent<Camera>(); });
    };
    m["Image"] = [](GameObject& go, FieldReader& f) {
        auto& i = Add<Image>(go);
        f.ReadColor("color", i.color);
        f.ReadString("sprite", i.sprite);
        f.ReadBool("raycastTarget", i.raycastTarget);
        f.ReadFloat("fillAmount", i.fillAmount);
        int type = 0;
        if (f.ReadEnum("imageType", {"Simple", "Sliced", "Filled"}, type)) i.type = static_cast<Image::Type>(type);
        i.material = ReadMaterial(f, "material");
    };
    m["Text"] = [](GameObject& go, FieldReader& f) { ReadTextFields(f, Add<Text>(go)); };
    m["TextPro"] = [](GameObject& go, FieldReader& f) { ReadTextFields(f, Add<TextPro>(go)); };
    m["Slider"] = [](GameObject& go, FieldReader& f) {
        auto& s = Add<Slider>(go);
        f.ReadFloat("minValue", s.minValue);
        f.ReadFloat("maxValue", s.maxValue);
        f.ReadBool("wholeNumbers", s.wholeNumbers);
        // The range and wholeNumbers are stored before SetValue is called, so the value meets the
        // final limits. Without "value" the slider starts at its minimum: minValue 2 leads to
        // SetValue(2).
        float v = s.minValue;
        f.ReadFloat("value", v);
        s.SetValue(v);
    };
    m["CanvasGroup"] = [](GameObject& go, FieldReader& f) {
        auto& g = Add<CanvasGroup>(go);
        f.ReadFloat("alpha", g.alpha);
        f.ReadBool("interactable", g.interactable);
        f.ReadBool("blocksRaycasts", g.blocksRaycasts);
        f.ReadBool("ignoreParentGroups", g.ignoreParentGroups);
    };
    m["GraphicRaycaster"] = [](GameObject& go, FieldReader& f) {
        auto& r = Add<GraphicRaycaster>(go);
        f.ReadBool("ignoreReversedGraphics", r.ignoreReversedGraphics);
    };
    m["Button"] = [](GameObject& go, FieldReader& f) {
        auto& b = Add<Button>(go);
        f.ReadBool("interactable", b.interactable);
    };
    m["Camera"] = [](GameObject& go, FieldReader& f) {
        auto& c = Add<Camera>(go);
        f.ReadBool("orthographic", c.orthographic);
        f.ReadFloat("orthographicSize", c.orthographicSize);
        f.ReadFloat("fieldOfView", c.fieldOfView);
        f.ReadFloat("nearClipPlane", c.nearClipPlane);
        f.ReadFloat("farClipPlane", c.farClipPlane);
        f.ReadFloat("depth", c.depth);
        f.ReadColor("backgroundColor", c.backgroundColor);
        int clear = 0;
        if (f.ReadEnum("clearFlags", {"SolidColor", "Depth", "Nothing"}, clear))
            c.clearFlags = static_cast<CameraClearFlags>(clear + 2);
        // Read raw because two JSON forms are accepted, a number or an array of names.
        if (auto* mask = f.Raw("cullingMask")) {
            if (mask->is_number()) {
                auto bits = Exact32Bits(*mask);
                if (!bits) f.Fail("cullingMask", "expected a 32-bit mask (-1 is every layer)");
                c.cullingMask.value = *bits;
            } else if (mask->is_array()) {
                // An array replaces the default mask instead of adding to it, so an empty array
                // selects no layer. Names of layers 0 and 5 give 1 | 32 = 33.
                c.cullingMask.value = 0;
                for (size_t i = 0; i < mask->size(); ++i) {
                    auto& n = (*mask)[i];
                    // Using -1 for a non-string lets one test catch both a wrong type and an
                    // unknown name, and keeps a negative count out of the shift.
                    int l = n.is_string() ? Layers::NameToLayer(n.get<std::string>()) : -1;
                    if (l < 0) f.Fail("cullingMask[" + std::to_string(i) + "]", "expected a layer name");
                    c.cullingMask.value |= 1u << l;
                }
            } else {
                f.Fail("cullingMask", "expected a mask or an array of layer names");
            }
        }
    };
}
}  // namespace

// Replaces a reader already stored under the name, built-ins included, since TheRegistry has
// filled those in before the assignment.
void ComponentRegistry::Register(const std::string& type, Reader reader) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.readers[type] = std::move(reader);
}

bool ComponentRegistry::IsRegistered(const std::string& type) { return Find(type) != nullptr; }

// The pointer outlives the lock because std::map elements stay in place when others are added, and
// no entry is erased here. The lock covers the lookup, not a later call through the pointer.
const ComponentRegistry::Reader* ComponentRegistry::Find(const std::string& type) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.readers.find(type);
    return it == r.readers.end() ? nullptr : &it->second;
}

// Copies the names under the lock; the map's order makes the list sorted.
std::vector<std::string> ComponentRegistry::Types() {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> out;
    for (auto& [k, v] : r.readers) out.push_back(k);
    return out;
}

// ---------------------------------------------------------------------------------------------

class TemplateBuilder {
public:
    // Use one builder per document: the queued references are not cleared after Build.
    explicit TemplateBuilder(std::string source) : m_Source(std::move(source)) {}

    // Works in two passes, first the tree and then the references in queue order, so a reference
    // may name an object that stands later in the document. If either pass throws, the tree built
    // so far is released with its shared pointers.
    std::shared_ptr<GameObject> Build(const json& doc) {
        auto root = BuildObject(doc, "$");
        for (auto& d : m_Deferred) {
            GameObject* target = d.path.empty() ? root.get() : root->Find(d.path);
            if (!target)
                throw TemplateError(m_Source, d.jsonPath, "no object at path '" + d.path + "' in the template");
            d.apply(*target);
        }
        return root;
    }

private:
    struct Pending {
        std::string jsonPath, path;
        std::function<void(GameObject&)> apply;
    };

    [[noreturn]] void Fail(const std::string& path, const std::string& msg) const {
        throw TemplateError(m_Source, path, msg);
    }

    // Builds one object with its components, then recurses into its children. The path grows by
    // ".children[i]" per level, so errors deep in the tree can be located.
    std::shared_ptr<GameObject> BuildObject(const json& o, const std::string& path) {
        if (!o.is_object()) Fail(path, "expected an object, found " + TypeName(o));
        FieldReader f(o, path, m_Source);
        std::string name;
        if (!f.ReadString("name", name)) Fail(path, "missing \"name\"");
        // Reference paths are made of these names and the empty path means the root, so neither an
        // empty name nor one with a slash could be addressed clearly.
        if (name.empty() || name.find('/') != std::string::npos)
            Fail(path + ".name", "a name must be non-empty and without '/'");
        auto go = std::make_shared<GameObject>(name);
        bool active = true;
        f.ReadBool("active", active);
        go->SetActive(active);
        f.ReadLayer("layer", go->layer);
        if (auto* comps = f.Raw("components")) {
            if (!comps->is_array()) Fail(path + ".components", "expected an array, found " + TypeName(*comps));
            for (size_t i = 0; i < comps->size(); ++i)
                BuildComponent(*go, (*comps)[i], path + ".components[" + std::to_string(i) + "]");
        }
        if (auto* kids = f.Raw("children")) {
            if (!kids->is_array()) Fail(path + ".children", "expected an array, found " + TypeName(*kids));
            // A set, not a search of the children added so far: many siblings stay linear.
            std::unordered_set<std::string> names;
            for (size_t i = 0; i < kids->size(); ++i) {
                auto child = BuildObject((*kids)[i], path + ".children[" + std::to_string(i) + "]");
                // The second member is false when the name was already in the set. Only siblings
                // must differ; the same name may occur under another parent.
                if (!names.insert(child->name).second)
                    Fail(path + ".children[" + std::to_string(i) + "].name",
                         "duplicate child name '" + child->name + "'");
                go->AddChild(child);
            }
        }
        // Must follow all reads above, since a key not yet asked for counts as unknown.
        CheckUnknown(o, f);
        return go;
    }

    void BuildComponent(GameObject& go, const json& c, const std::string& path) {
        if (!c.is_object()) Fail(path, "expected an object, found " + TypeName(c));
        auto t = c.find("type");
        if (t == c.end() || !t->is_string()) Fail(path, "missing \"type\" (a component type name)");
        auto type = t->get<std::string>();
        auto* reader = ComponentRegistry::Find(type);
        if (!reader) Fail(path + ".type", "unknown component type '" + type + "'");
        FieldReader f(c, path, m_Source);
        // The type was taken straight from the JSON, past the FieldReader, so it is marked by
        // hand; otherwise CheckUnknown would reject every component.
        f.m_Read.insert("type");
        (*reader)(go, f);
        CheckUnknown(c, f);
        // The FieldReader ends with this function, so its references move to the builder, with
        // keys widened to full paths such as "$.children[0].components[1].worldCamera".
        for (auto& d : f.m_Deferred) m_Deferred.push_back({path + "." + d.key, d.path, std::move(d.apply)});
    }

    // Stops at the first key that was never read. A reader that skips a key on some branch
    // therefore makes that key an error there. Keys inside nested values are not examined.
    void CheckUnknown(const json& o, const FieldReader& f) const {
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!f.m_Read.contains(it.key())) Fail(f.m_Path + "." + it.key(), "unknown field \"" + it.key() + "\"");
    }

    std::string m_Source;
    std::vector<Pending> m_Deferred;
};

// The parse_error handler has to stand before the one for json::exception, its base class, or line
// and column would be lost.
std::shared_ptr<Template> Template::Parse(std::string_view text, std::string source) {
    json doc;
    try {
        doc = ParseJson(text);
    } catch (const json::parse_error& e) {
        // Byte offset to line and column for a readable message.
        size_t line = 1, col = 1;
        for (size_t i = 0; i + 1 < e.byte && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        throw TemplateError(
            source, "$",
            "invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + e.what());
    } catch (const json::exception& e) {
        // Not a syntax error but still bad text, e.g. a number too large to hold.
        throw TemplateError(source, "$", std::string("invalid JSON: ") + e.what());
    }
    auto t = std::make_shared<Template>();
    // Copied here because the next line moves the string away.
    t->m_Source = source;
    t->m_Root = TemplateBuilder(std::move(source)).Build(doc);
    return t;
}

std::shared_ptr<Template> Template::LoadFile(const std::filesystem::path& file) {
    auto text = AtomicFile::Read(file);
    if (!text) throw TemplateError(file.string(), "$", "cannot open the file");
    return Parse(*text, file.string());
}

// Stores only a view of the text, so errors in it surface at the first Root or Instantiate call,
// not here.
std::shared_ptr<Template> Template::ParseOnFirstUse(std::string_view text, std::string source) {
    auto t = std::make_shared<Template>();
    t->m_Source = std::move(source);
    t->m_DeferredText = text;
    return t;
}

const GameObject& Template::Built() const {
    // With several threads, one parses while the others wait. If Parse throws, the flag stays
    // unset and the next call tries again. The temporary Template is dropped once its tree is
    // shared. Templates made by Parse have no deferred text and skip this step.
    if (!m_DeferredText.empty()) std::call_once(m_Build, [this] { m_Root = Parse(m_DeferredText, m_Source)->m_Root; });
    return *m_Root;
}

// The prototype is passed as const and stays in the template, so one template can be instantiated
// repeatedly.
std::shared_ptr<GameObject> Template::Instantiate(GameObject* parent) const {
    return GameObject::Instantiate(Built(), parent, nullptr);
}

std::shared_ptr<GameObject> Template::Instantiate(Scene& scene) const {
    return GameObject::Instantiate(Built(), nullptr, &scene);
}

}  // namespace Vesk::Engine
