// Vesk.Input: pointer events injected by a script or a bot, and the input's current state.
#include <stdexcept>
#include <string>

#include "engine/Input.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/LuaClass.h"

namespace Vesk {

using namespace Engine;

namespace {

// Queued like every other source: delivered at the next frame's event processing.
auto Injector(PointerPhase phase) {
    return [phase](int pointerId, float x, float y) {
        if (pointerId < kMouseMiddlePointer)
            throw std::invalid_argument("pointer id " + std::to_string(pointerId) +
                                        " does not exist (-1, -2, -3 for the mouse buttons, 0 and up for fingers)");
        Input::Inject({phase, pointerId, {x, y}});
    };
}

}  // namespace

void BindInput(LuaEnv& env) {
    LuaClass<Touch>(env, "Vesk.Engine.Touch").Field("fingerId", &Touch::fingerId).Field("position", &Touch::position);
    LuaStatics(env, "Vesk.Input")
        .StaticFunction("Press", Injector(PointerPhase::Press))
        .StaticFunction("Move", Injector(PointerPhase::Move))
        .StaticFunction("Release", Injector(PointerPhase::Release))
        .StaticProperty("mousePosition", [] { return Input::mousePosition; })
        .StaticProperty("touchCount", [] { return Input::touchCount(); })
        .StaticFunction("GetTouch", [](int index) { return Input::GetTouch(index); });
}

}  // namespace Vesk
