#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Math.h"

namespace Vesk::Engine {

class Scene;

// A bad template: the file (or source name), the JSON path of the offending value
// ("$.children[1].components[0].color") and what is wrong. what() reads "file: path: message".
class TemplateError : public std::runtime_error {
public:
    TemplateError(std::string source, std::string jsonPath, std::string message);
    const std::string& source() const { return m_Source; }
    const std::string& jsonPath() const { return m_JsonPath; }
    const std::string& message() const { return m_Message; }

private:
    std::string m_Source, m_JsonPath, m_Message;
};

// Reads the fields of one component entry with type checks. Every Read* returns false when the
// key is absent (the target keeps its default) and throws TemplateError on a wrong type; keys
// never read are reported as unknown after the reader returns.
class FieldReader {
public:
    FieldReader(const nlohmann::json& fields, std::string jsonPath, std::string source);
    bool Has(const std::string& key) const { return m_Fields.contains(key); }
    bool ReadBool(const std::string& key, bool& out);
    bool ReadInt(const std::string& key, int& out);
    bool ReadFloat(const std::string& key, float& out);
    bool ReadString(const std::string& key, std::string& out);
    bool ReadVector2(const std::string& key, Vector2& out);
    bool ReadVector3(const std::string& key, Vector3& out);
    bool ReadColor(const std::string& key, Color& out);  // [r, g, b] or [r, g, b, a]
    // A layer name or index.
    bool ReadLayer(const std::string& key, int& out);
    // A name out of `names`; its index goes to out.
    bool ReadEnum(const std::string& key, const std::vector<std::string_view>& names, int& out);
    // A path of an object relative to the template root ("" is the root itself); resolved once
    // the whole tree exists, then `apply` runs with the object found.
    void ReadReference(const std::string& key, std::function<void(GameObject& target)> apply);
    // A raw value for custom readers (marks the key as read).
    const nlohmann::json* Raw(const std::string& key);
    [[noreturn]] void Fail(const std::string& key, const std::string& message) const;
    const std::string& Path() const { return m_Path; }

private:
    friend class TemplateBuilder;
    const nlohmann::json& Get(const std::string& key);
    const nlohmann::json& m_Fields;
    std::string m_Path, m_Source;
    std::set<std::string> m_Read;
    struct Deferred {
        std::string key, path;
        std::function<void(GameObject&)> apply;
    };
    std::vector<Deferred> m_Deferred;
};

// Component types a template may name. A reader adds its component to the object (usually
// without Awake: pass awake=false to AddComponentInstance) and reads its fields.
class ComponentRegistry {
public:
    using Reader = std::function<void(GameObject& go, FieldReader& fields)>;
    static void Register(const std::string& type, Reader reader);
    static bool IsRegistered(const std::string& type);
    static const Reader* Find(const std::string& type);
    static std::vector<std::string> Types();
};

// A scene-object template: a detached prototype tree (its components never run) copied into a
// scene by Instantiate. The JSON format is described in docs/templates.md.
class Template {
public:
    // Throws TemplateError; `source` names the text in messages.
    static std::shared_ptr<Template> Parse(std::string_view json, std::string source);
    static std::shared_ptr<Template> LoadFile(const std::filesystem::path& file);
    // Text known to be valid (compiled in, covered by tests), built into its tree on first use:
    // a launch that never shows the template does not pay for it. `json` must outlive it.
    static std::shared_ptr<Template> ParseOnFirstUse(std::string_view json, std::string source);

    const std::string& Source() const { return m_Source; }
    const GameObject& Root() const { return Built(); }
    // A copy under `parent`, or as a root of `scene`; Awake runs on the copied components.
    std::shared_ptr<GameObject> Instantiate(GameObject* parent) const;
    std::shared_ptr<GameObject> Instantiate(Scene& scene) const;

private:
    const GameObject& Built() const;

    std::string m_Source;
    std::string_view m_DeferredText;
    mutable std::once_flag m_Build;
    mutable std::shared_ptr<GameObject> m_Root;
};

}  // namespace Vesk::Engine
