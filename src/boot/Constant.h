/*
 * Names entries of the settings store as compile-time strings, so that readers and writers can
 * share one spelling.
 */
#pragma once
#include <string>
#include <string_view>

namespace Vesk {

// Keys of every setting the host reads or writes in the framework's settings store.
struct Constant {
    struct Setting {
        static constexpr std::string_view Language = "Vesk.Setting.Language";
        static constexpr std::string_view QualityLevel = "Vesk.Setting.QualityLevel";
        // With {0} replaced by Music this gives Vesk.Setting.MusicMuted, the same text as
        // MusicMuted below; the volume pattern matches MusicVolume in the same way. Change a
        // pattern and its fixed keys together.
        static constexpr std::string_view SoundGroupMuted = "Vesk.Setting.{0}Muted";
        static constexpr std::string_view SoundGroupVolume = "Vesk.Setting.{0}Volume";
        static constexpr std::string_view MusicMuted = "Vesk.Setting.MusicMuted";
        static constexpr std::string_view MusicVolume = "Vesk.Setting.MusicVolume";
        static constexpr std::string_view SoundMuted = "Vesk.Setting.SoundMuted";
        static constexpr std::string_view SoundVolume = "Vesk.Setting.SoundVolume";
        static constexpr std::string_view UISoundMuted = "Vesk.Setting.UISoundMuted";
        static constexpr std::string_view UISoundVolume = "Vesk.Setting.UISoundVolume";
    };
};

}  // namespace Vesk
