/*
 * Turns a product directory into a checked description and then applies it to a scene. Load starts
 * from the defaults, overlays the members of product.json through Reader, and throws a
 * ProductError for a member it cannot accept; templates are loaded at this stage too. Apply
 * changes only the scene and the JSON adapter, not the product, and skips components the scene
 * lacks. Paths to assets and shipped data stay relative in the product and are joined to its
 * absolute directory when used. Apply has to run before the boot procedures, which read the modes,
 * languages and text assets it sets.
 */
#include "boot/Product.h"

#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>

#include "boot/GameDataComponent.h"
#include "boot/HostJsonHelper.h"
#include "boot/XmlLocalizationHelper.h"
#include "engine/AtomicFile.h"
#include "engine/Camera.h"
#include "engine/DefaultTemplates.h"
#include "engine/JsonInput.h"
#include "framework/BaseComponent.h"
#include "framework/Json.h"
#include "framework/LocalizationComponent.h"
#include "framework/Log.h"
#include "framework/ResourcePackage.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"

namespace Vesk {

namespace {
std::string ReadText(const std::filesystem::path& file) {
    auto text = Engine::AtomicFile::Read(file);
    // A failed read becomes a ProductError naming the file, so callers never get empty text in its
    // place.
    if (!text) throw ProductError("cannot read '" + file.string() + "'");
    return std::move(*text);
}

// Typed access to the members, with errors that name file and key. It keeps only a reference to
// the document, which must outlive it.
struct Reader {
    const nlohmann::json& doc;
    std::string file;
    [[noreturn]] void Fail(const std::string& key, const std::string& what) const {
        throw ProductError(file + ": '" + key + "': " + what);
    }
    std::optional<std::string> String(const std::string& key) const {
        auto it = doc.find(key);
        // A missing member and an explicit null both mean "not given", so the default stands. For
        // example, "name": null keeps the directory's name, while "name": 5 is an error.
        if (it == doc.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) Fail(key, "expected a string");
        return it->get<std::string>();
    }
    // A path relative to the product that stays inside it.
    std::optional<std::filesystem::path> Path(const std::string& key) const {
        auto s = String(key);
        if (!s) return std::nullopt;
        if (!Framework::IsSafeRelativeName(*s))
            Fail(key, "expected a relative path inside the product ('/' separators, no '..')");
        return std::filesystem::path(*s);
    }
    std::optional<Framework::Language> Lang(const std::string& key) const {
        auto s = String(key);
        if (!s) return std::nullopt;
        auto l = Framework::ParseLanguage(*s);
        // A misspelt language stops the load instead of quietly falling back to another one.
        if (!l) Fail(key, "unknown language '" + *s + "'");
        return l;
    }
};
}  // namespace

std::optional<Product::Mode> Product::ParseMode(const std::string& text) {
    // The match is exact, so "Editor" with a capital is not accepted. Load turns the empty result
    // into an error.
    if (text == "editor") return Mode::Editor;
    if (text == "package") return Mode::Package;
    if (text == "updatable") return Mode::Updatable;
    return std::nullopt;
}

std::string_view Product::ToString(Mode mode) {
    switch (mode) {
        case Mode::Editor: return "editor";
        case Mode::Package: return "package";
        case Mode::Updatable: return "updatable";
    }
    // Only reached for a value outside the enumeration.
    return "editor";
}

Product Product::Load(const std::filesystem::path& directory) {
    Product p;
    // Made absolute once, so later reads do not depend on the working directory at that time.
    p.directory = std::filesystem::absolute(directory);
    // The default name: /games/demo gives "demo" unless product.json says otherwise.
    p.name = p.directory.filename().string();
    const auto file = p.directory / "product.json";
    std::error_code ec;
    // Without a file this empty object passes through the same code below, which leaves the
    // defaults in place.
    nlohmann::json doc = nlohmann::json::object();
    // The error_code form does not throw; if the check itself fails, the file counts as absent.
    if (std::filesystem::exists(file, ec)) {
        const std::string text = ReadText(file);
        try {
            doc = Engine::ParseJson(text);
        } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number beyond a double
            throw ProductError(file.string() + ": invalid JSON: " + e.what());
        }
        // Valid JSON can still be an array or a number, which the member lookups below could not
        // use.
        if (!doc.is_object()) throw ProductError(file.string() + ": expected a JSON object");
    }
    // A member not listed here is refused, so a typing error such as "langauge" is reported and
    // not ignored. A new member has to be added to this list as well as read below.
    static const char* kKnown[] = {"name",      "entrance",    "resourceMode", "editorLanguage",
                                   "language",  "shippedData", "buildInfo",    "dictionary",
                                   "templates", "soundGroups", "uiGroups"};
    for (auto& [key, value] : doc.items()) {
        bool known = false;
        for (auto* k : kKnown) known = known || key == k;
        if (!known) throw ProductError(file.string() + ": unknown member '" + key + "'");
    }
    Reader r{doc, file.string()};
    if (auto v = r.String("name")) p.name = *v;
    if (auto v = r.String("entrance")) {
        // The two entrances that BootProcedureNames tells apart; it does not reject other names
        // itself, so the check is made here.
        if (*v != "ProcedureLaunch" && *v != "ProcedureSkillEditorLaunch")
            r.Fail("entrance", "expected \"ProcedureLaunch\" or \"ProcedureSkillEditorLaunch\"");
        p.entrance = *v;
    }
    if (auto v = r.String("resourceMode")) {
        auto m = ParseMode(*v);
        if (!m) r.Fail("resourceMode", "expected \"editor\", \"package\" or \"updatable\"");
        p.resourceMode = *m;
    }
    p.editorLanguage = r.Lang("editorLanguage");
    p.language = r.Lang("language");
    if (auto v = r.Path("shippedData")) p.shippedData = *v;
    // Text assets: named (and then required, like a named template), or the conventional file
    // when it exists.
    auto asset = [&](const char* key, const char* fallback) -> std::optional<std::filesystem::path> {
        // Tests for the key, not for a value: "buildInfo": null reaches Path, yields nothing and
        // returns, which switches the asset off even when BuildInfo.json exists. Leaving the
        // member out tries the conventional file.
        if (doc.contains(key)) {
            auto named = r.Path(key);
            if (named && !std::filesystem::is_regular_file(p.directory / *named, ec))
                r.Fail(key, "no such file '" + (p.directory / *named).string() + "'");
            return named;
        }
        if (std::filesystem::is_regular_file(p.directory / fallback, ec)) return std::filesystem::path(fallback);
        return std::nullopt;
    };
    p.buildInfo = asset("buildInfo", "BuildInfo.json");
    p.dictionary = asset("dictionary", "Dictionary.xml");

    std::map<std::string, std::filesystem::path> templates;
    if (auto it = doc.find("templates"); it != doc.end()) {
        // Null is not an object, so unlike the string members "templates": null is an error.
        if (!it->is_object()) r.Fail("templates", "expected an object of template paths");
        for (auto& [name, value] : it->items()) {
            if (name != Engine::DefaultTemplates::FadeFormName && name != Engine::DefaultTemplates::LoadingFormName &&
                name != Engine::DefaultTemplates::DialogFormName)
                r.Fail("templates." + name, "expected one of UIFadeForm, LoadingForm, DialogForm");
            if (!value.is_string() || !Framework::IsSafeRelativeName(value.get<std::string>()))
                r.Fail("templates." + name, "expected a relative path inside the product");
            templates[name] = value.get<std::string>();
        }
    }
    auto tmpl = [&](std::string_view name) -> std::shared_ptr<const Engine::Template> {
        // A path from product.json comes first; otherwise DefaultTemplates::Resolve gets the
        // product directory and the form's name.
        if (auto it = templates.find(std::string(name)); it != templates.end())
            return Engine::Template::LoadFile(p.directory / it->second);
        return Engine::DefaultTemplates::Resolve(p.directory, name);
    };
    // All three are loaded now, so a bad template fails in Load, before any scene has been
    // touched.
    p.fadeForm = tmpl(Engine::DefaultTemplates::FadeFormName);
    p.loadingForm = tmpl(Engine::DefaultTemplates::LoadingFormName);
    p.dialogForm = tmpl(Engine::DefaultTemplates::DialogFormName);

    if (auto it = doc.find("soundGroups"); it != doc.end()) {
        if (!it->is_array()) r.Fail("soundGroups", "expected an array of names");
        // A given list replaces the default groups and does not add to them; an empty array leaves
        // none.
        p.soundGroups.clear();
        for (auto& g : *it) {
            if (!g.is_string() || g.get<std::string>().empty()) r.Fail("soundGroups", "expected non-empty names");
            p.soundGroups.push_back(g.get<std::string>());
        }
    }
    if (auto it = doc.find("uiGroups"); it != doc.end()) {
        if (!it->is_array()) r.Fail("uiGroups", "expected an array of {\"name\", \"depth\"}");
        // Replaces the default group too, so a product that still wants "Default" has to list it.
        p.uiGroups.clear();
        for (auto& g : *it) {
            if (!g.is_object() || !g.contains("name") || !g["name"].is_string())
                r.Fail("uiGroups", "expected objects with a \"name\" string");
            // A group without a "depth" member gets 0.
            UIGroup ug{g["name"].get<std::string>(), 0};
            if (g.contains("depth")) {
                // A group sorts its canvases at depth x 10000: the range keeps every order in 32 bits.
                auto depth = Engine::ExactInteger<int>(g["depth"]);
                // At the limit, 100000 x 10000 is 1,000,000,000, well below the 2,147,483,647 a
                // signed 32-bit integer holds, which leaves room for orders within the group. An
                // empty result covers values that are not whole numbers or do not fit an int.
                if (!depth || *depth < -MaxUIGroupDepth || *depth > MaxUIGroupDepth)
                    r.Fail("uiGroups",
                           fmt::format("\"depth\" must be an integer of {0}..{1}", -MaxUIGroupDepth, MaxUIGroupDepth));
                ug.depth = *depth;
            }
            p.uiGroups.push_back(ug);
        }
    }
    return p;
}

void Product::Apply(Engine::Scene& scene) const {
    using namespace Framework;
    // Installed without going through the scene, so it takes effect whichever components are found
    // below.
    Utility::Json::SetJsonHelper(std::make_shared<HostJsonHelper>());
    const bool editor = resourceMode == Mode::Editor;
    if (auto* base = scene.FindObjectOfType<BaseComponent>()) {
        base->EditorResourceMode = editor;
        // Stored in every mode, but InitLanguageSettings heeds it only together with
        // EditorResourceMode.
        if (editorLanguage) base->EditorLanguage = *editorLanguage;
    }
    if (auto* resource = scene.FindObjectOfType<ResourceComponent>()) {
        resource->EditorResourceMode = editor;
        // Editor mode maps to Unspecified, because the EditorResourceMode flag carries that choice
        // and ProcedureSplash tests the flag first.
        resource->SetResourceMode(resourceMode == Mode::Package     ? ResourceMode::Package
                                  : resourceMode == Mode::Updatable ? ResourceMode::Updatable
                                                                    : ResourceMode::Unspecified);
        resource->SetReadOnlyPath(directory / shippedData);
    }
    if (auto* l = scene.FindObjectOfType<LocalizationComponent>()) {
        l->SetLocalizationHelper(std::make_shared<XmlLocalizationHelper>());
        // The last call wins. With language English and editor language Korean, editor mode ends
        // with Korean and package mode with English. With neither set, the component keeps its own
        // language.
        if (language) l->SetLanguage(*language);
        // In editor mode with an editor language set, that language is the one the game sees.
        if (editor && editorLanguage) l->SetLanguage(*editorLanguage);
    }
    if (auto* sound = scene.FindObjectOfType<SoundComponent>()) {
        const auto defaults = SoundComponent::DefaultSoundGroups();
        for (auto& g : soundGroups) {
            SoundComponent::GroupConfig config{g, 4};
            // A name known to the framework takes its whole default configuration; one of the
            // product's own keeps the configuration built above.
            for (auto& d : defaults)
                if (d.name == g) config = d;
            sound->AddSoundGroup(config);
        }
    }
    if (auto* ui = scene.FindObjectOfType<UIComponent>())
        for (auto& g : uiGroups) ui->AddUIGroup(g.name, g.depth);
    if (auto* data = scene.FindObjectOfType<GameDataComponent>()) {
        data->mFadeFormAsset = fadeForm;
        data->mLoadingFormAsset = loadingForm;
        data->mDialogFormAsset = dialogForm;
        auto text = [this](const std::optional<std::filesystem::path>& rel) -> std::optional<std::string> {
            if (!rel) return std::nullopt;
            std::error_code ec;
            // Checked again because the file may have gone since Load: a missing file then gives
            // no text, while one that exists but cannot be read still throws.
            if (!std::filesystem::is_regular_file(directory / *rel, ec)) return std::nullopt;
            return ReadText(directory / *rel);
        };
        data->mDataTextAsset = text(buildInfo);
        data->mDefaultDictionaryTextAsset = text(dictionary);
        // The full path is recorded even when the text could not be found.
        if (buildInfo) data->mDataTextAssetName = (directory / *buildInfo).string();
        if (dictionary) data->mDefaultDictionaryTextAssetName = (directory / *dictionary).string();
        // The camera is created only when there is a game data component to receive it.
        auto cam = scene.CreateGameObject("UICamera");
        cam->layer = 5;
        auto* camera = cam->AddComponent<Engine::Camera>();
        camera->orthographic = true;
        data->UICamera = camera;
    }
}

}  // namespace Vesk
