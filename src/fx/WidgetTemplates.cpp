/*
 * Makes the input widgets available to templates by type name. Each reader built by Reads creates
 * a component, adds it to the object and then passes it to the widget's field function, if there
 * is one. InstallWidgetTemplates registers the readers under the names that templates give as
 * type.
 */
#include "fx/WidgetTemplates.h"

#include <memory>

#include "engine/GameObject.h"
#include "engine/Template.h"
#include "fx/CommonButton.h"
#include "fx/DragEvent.h"
#include "fx/Joystick.h"
#include "fx/PointerEvent.h"
#include "fx/ScaleButton.h"

namespace Vesk {

namespace {
using Engine::FieldReader;
using Engine::GameObject;

// A reader that adds a T (its Awake runs on the template's copies) and reads its fields.
template <class T>
Engine::ComponentRegistry::Reader Reads(void (*fields)(T&, FieldReader&) = nullptr) {
    // The function pointer is captured by value, so the reader can outlive this call.
    return [fields](GameObject& go, FieldReader& f) {
        auto component = std::make_shared<T>();
        go.AddComponentInstance(component, false);
        if (fields) fields(*component, f);
    };
}

// {"type": "Joystick", "handle": "Ring/Knob", "backGround": "Ring", "maxRadius": 100,
//  "activatedAxis": 3, "dynamic": true}
void ReadJoystick(Joystick& j, FieldReader& f) {
    f.ReadFloat("maxRadius", j.maxRadius);
    f.ReadInt("activatedAxis", j.activatedAxis);
    bool dynamic = true;
    // Called only when ReadBool reports a value, so the true above is not applied by itself.
    if (f.ReadBool("dynamic", dynamic)) j.SetDynamicJoystick(dynamic);
    // The callbacks below hold this plain pointer, so the joystick has to be alive when they run.
    Joystick* stick = &j;
    f.ReadReference("handle", [stick](GameObject& t) { stick->SetHandle(&t.transform); });
    f.ReadReference("backGround", [stick](GameObject& t) { stick->SetBackGround(&t.transform); });
}

// The members go in with their class defaults, such as 0.94 for ScaleSize.
void ReadScaleButton(ScaleButton& b, FieldReader& f) {
    f.ReadBool("interactable", b.interactable);
    f.ReadFloat("ScaleSize", b.ScaleSize);
    f.ReadFloat("ScaleSmallTime", b.ScaleSmallTime);
    f.ReadFloat("ScaleRevertTime", b.ScaleRevertTime);
}
}  // namespace

void InstallWidgetTemplates() {
    using Engine::ComponentRegistry;
    ComponentRegistry::Register("Joystick", Reads<Joystick>(ReadJoystick));
    ComponentRegistry::Register("ScaleButton", Reads<ScaleButton>(ReadScaleButton));
    // No field function from here on: the reader only adds the component.
    ComponentRegistry::Register("CommonButton", Reads<CommonButton>());
    ComponentRegistry::Register("PointerEvent", Reads<PointerEvent>());
    ComponentRegistry::Register("DragEvent", Reads<DragEvent>());
}

}  // namespace Vesk
