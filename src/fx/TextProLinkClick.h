#pragma once
#include <functional>
#include <string>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/PointerEvents.h"
#include "engine/TextPro.h"

namespace Vesk {

// Turns a click on a link of the rich-text label on its object into OnClickLink(id, text).
// The link under the pointer is looked up through the UI camera.
class TextProLinkClick : public Engine::Cloneable<TextProLinkClick>, public Engine::IPointerClickHandler {
public:
    TextProLinkClick() = default;
    // Callbacks are not copied.
    TextProLinkClick(const TextProLinkClick& other) : Engine::Cloneable<TextProLinkClick>(other) {}

    std::function<void(const std::string& linkId, const std::string& linkText)> OnClickLink;
    Engine::ComponentRef<Engine::TextPro> text;  // found on Start

    void Start() override;
    void OnPointerClick(Engine::PointerEventData& eventData) override;
};

}  // namespace Vesk
