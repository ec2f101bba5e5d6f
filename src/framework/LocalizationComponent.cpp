/*
 * Keeps the table of localized texts and settles the current language. Dictionary data arrives as
 * text, bytes or a loaded asset and goes to the helper, which calls back into AddRawString for
 * each entry. Lookups then read that table and fill in arguments, answering with a marked text
 * instead of throwing when a key is absent or a format doesn't fit. The language is worked out on
 * first read from the base component, the helper or the environment, and is then kept.
 */
#include "framework/LocalizationComponent.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/JsonInput.h"
#include "framework/BaseComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"

namespace Vesk::Framework {

bool ILocalizationHelper::ParseData(LocalizationComponent& manager, std::span<const uint8_t> bytes,
                                    const std::any& userData) {
    // The view borrows the caller's bytes without copying, so they must stay alive until the parse
    // returns.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return ParseData(manager, text, userData);
}

Language ILocalizationHelper::SystemLanguage() const { return LanguageFromEnvironment(); }

bool DefaultLocalizationHelper::ParseData(LocalizationComponent& manager, std::string_view text, const std::any&) {
    auto doc = Engine::ParseJsonOrDiscarded(text);
    // Text that failed to parse comes back as a discarded value, which is not an object either, so
    // one test covers bad JSON and a wrong top-level type such as an array.
    if (!doc.is_object()) {
        Log::Warning("Can not parse dictionary data: expected a JSON object of strings.");
        return false;
    }
    for (auto& [key, value] : doc.items()) {
        // Entries go straight into the manager, so those added before a refused one stay there
        // after a false return. Loading the same dictionary twice fails at its first key, because
        // AddRawString refuses duplicates.
        if (!value.is_string() || !manager.AddRawString(key, value.get<std::string>())) {
            Log::Warning("Can not add raw string with key '{0}' which may be invalid or duplicate.", key);
            return false;
        }
    }
    return true;
}

// Drops the encoding and modifier, unifies case and separator, then splits at the first
// underscore. "zh_CN.UTF-8" becomes "zh_cn", giving language "zh" and region "cn", hence
// ChineseSimplified. Chinese, Portuguese and Serbian need the region to choose a variant; the
// other languages are looked up by code alone.
Language LanguageFromLocale(std::string_view locale) {
    auto cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    std::string l;
    for (char c : locale) l += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l.empty() || l == "c" || l == "posix") return Language::Unspecified;
    auto sep = l.find('_');
    std::string lang = l.substr(0, sep);
    // The region is everything after the first separator, script included: "zh-Hant-TW" leaves
    // "hant_tw". That is why the script test below is a prefix match and not an equality.
    std::string region = sep == std::string::npos ? "" : l.substr(sep + 1);
    if (lang == "zh") {
        if (region == "tw" || region == "hk" || region == "mo" || region.rfind("hant", 0) == 0)
            return Language::ChineseTraditional;
        return Language::ChineseSimplified;
    }
    // A bare "pt" has an empty region and so reads as PortuguesePortugal.
    if (lang == "pt") return region == "br" ? Language::PortugueseBrazil : Language::PortuguesePortugal;
    // "sr-Latn-RS" leaves "latn_rs" and gives SerbianLatin; without "latn" in the region the
    // result is SerbianCyrillic.
    if (lang == "sr")
        return region.find("latn") != std::string::npos ? Language::SerbianLatin : Language::SerbianCyrillic;
    static const std::map<std::string, Language> kCodes = {
        {"af", Language::Afrikaans}, {"sq", Language::Albanian},   {"ar", Language::Arabic},
        {"eu", Language::Basque},    {"be", Language::Belarusian}, {"bg", Language::Bulgarian},
        {"ca", Language::Catalan},   {"hr", Language::Croatian},   {"cs", Language::Czech},
        {"da", Language::Danish},    {"nl", Language::Dutch},      {"en", Language::English},
        {"et", Language::Estonian},  {"fo", Language::Faroese},    {"fi", Language::Finnish},
        {"fr", Language::French},    {"ka", Language::Georgian},   {"de", Language::German},
        {"el", Language::Greek},     {"he", Language::Hebrew},     {"iw", Language::Hebrew},
        {"hu", Language::Hungarian}, {"is", Language::Icelandic},  {"id", Language::Indonesian},
        {"it", Language::Italian},   {"ja", Language::Japanese},   {"ko", Language::Korean},
        {"lv", Language::Latvian},   {"lt", Language::Lithuanian}, {"mk", Language::Macedonian},
        {"ml", Language::Malayalam}, {"nb", Language::Norwegian},  {"nn", Language::Norwegian},
        {"no", Language::Norwegian}, {"fa", Language::Persian},    {"pl", Language::Polish},
        {"ro", Language::Romanian},  {"ru", Language::Russian},    {"sh", Language::SerboCroatian},
        {"sk", Language::Slovak},    {"sl", Language::Slovenian},  {"es", Language::Spanish},
        {"sv", Language::Swedish},   {"th", Language::Thai},       {"tr", Language::Turkish},
        {"uk", Language::Ukrainian}, {"vi", Language::Vietnamese},
    };
    auto it = kCodes.find(lang);
    return it == kCodes.end() ? Language::Unspecified : it->second;
}

Language LanguageFromEnvironment() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first non-empty variable decides even when it names no language: LC_ALL=C hides
        // LANG=de_DE and gives Unspecified.
        if (v && *v) return LanguageFromLocale(v);
    }
    return Language::Unspecified;
}

LocalizationComponent::LocalizationComponent() : m_Helper(std::make_shared<DefaultLocalizationHelper>()) {}

void LocalizationComponent::Awake() { FrameworkComponent::Awake(); }

Language LocalizationComponent::GetLanguage() const {
    // A separate flag, not a comparison with Unspecified, marks the choice as made, so a
    // SetLanguage(Unspecified) is kept as well. Once settled, later changes to the base component
    // or the helper no longer affect the result.
    if (!m_LanguageSettled) {
        m_LanguageSettled = true;
        auto* base = GameEntry::GetComponent<BaseComponent>();
        if (base && base->EditorResourceMode && base->EditorLanguage != Language::Unspecified)
            m_Language = base->EditorLanguage;
        else
            m_Language = SystemLanguage();
        // A machine without a language (the "C" locale) reads as English.
        if (m_Language == Language::Unspecified) m_Language = Language::English;
    }
    return m_Language;
}

Language LocalizationComponent::SystemLanguage() const {
    return m_Helper ? m_Helper->SystemLanguage() : LanguageFromEnvironment();
}

void LocalizationComponent::SetLocalizationHelper(std::shared_ptr<ILocalizationHelper> helper) {
    // Null is ignored and the previous helper stays. Together with the constructor's default this
    // keeps m_Helper non-null, which both ParseData overloads rely on.
    if (helper) m_Helper = std::move(helper);
}

bool LocalizationComponent::ParseData(std::string_view text, const std::any& userData) {
    return m_Helper->ParseData(*this, text, userData);
}

bool LocalizationComponent::ParseData(std::span<const uint8_t> bytes, const std::any& userData) {
    return m_Helper->ParseData(*this, bytes, userData);
}

void LocalizationComponent::ReadData(const std::string& assetName, std::function<void(bool, const std::string&)> done,
                                     const std::any& userData) {
    auto* resource = GameEntry::GetComponent<ResourceComponent>();
    if (!resource) {
        Log::Warning("Can not read dictionary '{0}': no resource manager.", assetName);
        // Here the callback runs before ReadData returns, so callers can't count on it coming
        // later.
        if (done) done(false, "no resource manager");
        return;
    }
    LoadAssetCallbacks callbacks;
    std::weak_ptr<Engine::Component> self = weak_from_this();  // the load may outlive this component
    callbacks.success = [this, self, done, userData](const std::string& name, const Asset& asset, float,
                                                     const std::any&) {
        auto alive = self.lock();
        // The raw `this` may be used only after this check, and `alive` keeps the component in
        // existence until the parse is over. When the component is gone or destroyed, `done` is
        // not called at all. The lock can succeed only for a component owned by a shared_ptr.
        if (!alive || alive->IsDestroyed()) return;
        bool ok = ParseData(asset.Text(), userData);
        if (!ok) Log::Warning("Can not parse dictionary '{0}'.", name);
        if (done) done(ok, ok ? "" : "parse failure");
    };
    // Captures nothing of the component, so a failed load is reported even after the component is
    // gone.
    callbacks.failure = [done](const std::string& name, LoadResourceStatus, const std::string& error, const std::any&) {
        Log::Warning("Can not load dictionary '{0}' with error message '{1}'.", name, error);
        if (done) done(false, error);
    };
    resource->LoadAsset(assetName, std::move(callbacks), userData);
}

std::string LocalizationComponent::GetRawString(const std::string& key) const {
    auto it = m_Strings.find(key);
    return it == m_Strings.end() ? "<NoKey>" + key : it->second;
}

bool LocalizationComponent::AddRawString(const std::string& key, const std::string& value) {
    // Refusing duplicates makes the first text win; replacing one takes a RemoveRawString first.
    if (key.empty() || m_Strings.contains(key)) return false;
    m_Strings.emplace(key, value);
    return true;
}

std::string LocalizationComponent::GetStringWithArgs(const std::string& key,
                                                     const std::vector<std::string>& args) const {
    auto it = m_Strings.find(key);
    if (it == m_Strings.end()) return "<NoKey>" + key;
    if (args.empty()) return it->second;  // no arguments: the text as it stands, braces and all
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    // Arguments are already strings here, so a numeric specifier such as {0:d} is a format error
    // even if the caller passed a number to GetString.
    for (auto& a : args) store.push_back(a);
    try {
        return fmt::vformat(it->second, store);
    } catch (const fmt::format_error&) {
        // With key "Greet", text "Hi {0} {1}" and the single argument "Bob", the result is
        // "<Error>Greet,Hi {0} {1},Bob". Surplus arguments are not an error; fmt ignores them.
        std::string out = "<Error>" + key + "," + it->second;
        for (auto& a : args) out += "," + a;
        return out;
    }
}

}  // namespace Vesk::Framework
