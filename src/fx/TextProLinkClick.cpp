#include "fx/TextProLinkClick.h"

#include "engine/GameObject.h"
#include "framework/Log.h"
#include "fx/UIPoints.h"

namespace Vesk {

void TextProLinkClick::Start() {
    if (auto* go = gameObject()) text = go->GetComponent<Engine::TextPro>();
}

void TextProLinkClick::OnPointerClick(Engine::PointerEventData& eventData) {
    Engine::TextPro* label = text.get();
    if (!label) {
        Framework::Log::Info("TextProLinkClick on '{0}' has no rich-text component; the click is ignored.",
                             gameObject() ? gameObject()->name : std::string());
        return;
    }
    // Without a UI camera (no game data), the camera the event came through serves.
    const Engine::Camera* camera = UIPoints::UICamera();
    if (!camera) camera = eventData.pressEventCamera ? eventData.pressEventCamera : eventData.enterEventCamera;
    const int index = label->FindIntersectingLink(eventData.position, camera);
    if (index < 0) return;
    // Copies: the callback may change the label's text.
    const Engine::TextPro::LinkInfo link = label->links()[static_cast<size_t>(index)];
    Framework::Log::Info("{0}", link.text);
    if (OnClickLink) OnClickLink(link.id, link.text);
}

}  // namespace Vesk
