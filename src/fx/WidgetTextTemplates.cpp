/*
 * Registers one reader per component, each creating the component and adding it to the object
 * before any fields are read.
 */
#include "fx/WidgetTextTemplates.h"

#include <memory>

#include "engine/Template.h"
#include "engine/UI.h"
#include "fx/TextProLinkClick.h"
#include "fx/UIGraySwitch.h"

namespace Vesk {

void InstallWidgetTextTemplates() {
    using Engine::ComponentRegistry;
    using Engine::FieldReader;
    using Engine::GameObject;
    ComponentRegistry::Register("TextProLinkClick", [](GameObject& go, FieldReader&) {
        go.AddComponentInstance(std::make_shared<TextProLinkClick>(), false);
    });
    // {"type": "UIGraySwitch", "image": "path/of/the/image", "gray": "_GrayEnable"}
    ComponentRegistry::Register("UIGraySwitch", [](GameObject& go, FieldReader& f) {
        auto sw = std::make_shared<UIGraySwitch>();
        go.AddComponentInstance(sw, false);
        // mGray holds DefaultGrayProperty until this call.
        f.ReadString("gray", sw->mGray);
        UIGraySwitch* target = sw.get();
        // UIGraySwitch::Awake looks on its own object only while mImage is empty, so an image set
        // here is kept.
        f.ReadReference("image", [target](GameObject& t) { target->mImage = t.GetComponent<Engine::Image>(); });
    });
}

}  // namespace Vesk
