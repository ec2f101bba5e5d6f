#pragma once
#include <any>
#include <cstdint>
#include <fmt/args.h>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "framework/Language.h"

namespace Vesk::Framework {

class LocalizationComponent;

// Turns dictionary text into raw strings of a localization manager. The host installs its own
// (an XML dictionary reader); the default one reads a JSON object of key → text.
class ILocalizationHelper {
public:
    virtual ~ILocalizationHelper() = default;
    // Adds the entries of `dictionaryString`; false when the text is bad or an entry is refused.
    virtual bool ParseData(LocalizationComponent& manager, std::string_view dictionaryString,
                           const std::any& userData) = 0;
    // Bytes are UTF-8 text (a leading byte-order mark is dropped).
    virtual bool ParseData(LocalizationComponent& manager, std::span<const uint8_t> dictionaryBytes,
                           const std::any& userData);
    // The language of the environment (see LanguageFromLocale).
    virtual Language SystemLanguage() const;
};

// Reads {"Key": "Text", ...}; a non-string value or a refused key fails the parse.
class DefaultLocalizationHelper : public ILocalizationHelper {
public:
    using ILocalizationHelper::ParseData;
    bool ParseData(LocalizationComponent& manager, std::string_view dictionaryString,
                   const std::any& userData) override;
};

// A locale name ("zh_CN.UTF-8", "en_US", "ko", "zh-Hant") to the framework's language;
// Unspecified for "C", "POSIX", "" and unknown codes.
Language LanguageFromLocale(std::string_view locale);
// The first non-empty of LC_ALL, LC_MESSAGES and LANG, through LanguageFromLocale.
Language LanguageFromEnvironment();

// The localization service: current language and a table of raw strings (key → format text).
// GetString fills {0}, {1} … with its arguments (without arguments the text is returned as it
// stands). A missing key reads "<NoKey>key"; a format
// that does not fit its arguments reads "<Error>key,format,arg0,arg1,…".
class LocalizationComponent : public FrameworkComponent {
public:
    LocalizationComponent();
    void Awake() override;

    // Until set, the language is settled on first read: the base component's editor language in
    // editor resource mode when it has one, else the system language, else English.
    Language GetLanguage() const;
    void SetLanguage(Language language) {
        m_Language = language;
        m_LanguageSettled = true;
    }
    Language SystemLanguage() const;
    size_t DictionaryCount() const { return m_Strings.size(); }

    void SetLocalizationHelper(std::shared_ptr<ILocalizationHelper> helper);

    // Dictionary text (or bytes) through the helper; false on a parse failure.
    bool ParseData(std::string_view dictionaryString, const std::any& userData = {});
    bool ParseData(std::span<const uint8_t> dictionaryBytes, const std::any& userData = {});
    // Loads a dictionary asset through the resource manager and parses it in a later frame;
    // `done` (optional) gets whether it worked and an error text.
    void ReadData(const std::string& dictionaryAssetName,
                  std::function<void(bool ok, const std::string& error)> done = {}, const std::any& userData = {});

    bool HasRawString(const std::string& key) const { return m_Strings.contains(key); }
    // The text of `key`, or "<NoKey>key".
    std::string GetRawString(const std::string& key) const;
    // False for an empty key or one already present (the old text stays).
    bool AddRawString(const std::string& key, const std::string& value);
    bool RemoveRawString(const std::string& key) { return m_Strings.erase(key) > 0; }

    template <class... Args>
    std::string GetString(const std::string& key, const Args&... args) const {
        return GetStringWithArgs(key, {ToArg(args)...});
    }
    std::string GetStringWithArgs(const std::string& key, const std::vector<std::string>& args) const;

private:
    template <class T>
    static std::string ToArg(const T& v) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>)
            return std::string(std::string_view(v));
        else
            return fmt::format("{}", v);
    }
    mutable Language m_Language = Language::Unspecified;
    mutable bool m_LanguageSettled = false;
    std::shared_ptr<ILocalizationHelper> m_Helper;
    std::map<std::string, std::string> m_Strings;
};

}  // namespace Vesk::Framework
