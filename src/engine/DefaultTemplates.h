#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/Template.h"

namespace Vesk::Engine {

// Built-in templates of the system forms, used when a product ships none. A product overrides
// one with <product>/Templates/<name>.json. Object paths below the root (used by the form code):
//   UIFadeForm:  BG (Image, full screen)
//   LoadingForm: Background (Image), Description (Text), ProgressSlider (Slider) with Fill (Image)
//   DialogForm:  Mask (Image), Panel/Title (Text), Panel/Message (Text),
//                Panel/Modes/Mode1/Confirm, Panel/Modes/Mode2/{Confirm,Cancel},
//                Panel/Modes/Mode3/{Confirm,Cancel,Other} (Button, each with a Text child "Text")
class DefaultTemplates {
public:
    static constexpr std::string_view FadeFormName = "UIFadeForm";
    static constexpr std::string_view LoadingFormName = "LoadingForm";
    static constexpr std::string_view DialogFormName = "DialogForm";

    // The JSON text of a built-in template; "" for an unknown name.
    static std::string_view Json(std::string_view name);
    // The parsed built-in template (parsed once); nullptr for an unknown name.
    static std::shared_ptr<Template> Get(std::string_view name);
    // <productDir>/Templates/<name>.json when the file exists (errors propagate as
    // TemplateError), else the built-in one.
    static std::shared_ptr<Template> Resolve(const std::filesystem::path& productDir, std::string_view name);
};

}  // namespace Vesk::Engine
