// Dictionaries come with the product and from Lua: any text must load or be refused with false.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "boot/XmlLocalizationHelper.h"
#include "framework/LocalizationComponent.h"
#include "framework/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vesk;
    static bool quiet = (Framework::Log::SetMinLevel(Framework::LogLevel::Fatal), true);
    (void)quiet;
    Framework::LocalizationComponent manager;
    manager.SetLanguage(Framework::Language::English);
    XmlLocalizationHelper helper;
    helper.ParseData(manager, std::span<const uint8_t>(data, size), {});
    return 0;
}
