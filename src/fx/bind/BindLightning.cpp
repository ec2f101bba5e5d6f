/*
 * Registers the lightning chain component as a class in the Lua environment it is given. Tunable
 * values are bound with the component's own getter and setter functions, and the two end positions
 * as plain fields. The remaining values have a getter only. A script therefore changes the inputs,
 * can call RefreshData, and reads the results back.
 */
#include "engine/GameObject.h"
#include "fx/LightningChain.h"
#include "fx/bind/BindFx.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

// Vesk.LightningChain: its properties, end points, derived data and RefreshData;
// Vesk.LightningChain.Get(gameObject) finds the chain on an object or below it.
void BindLightningChain(LuaEnv& env) {
    using L = LightningChain;
    // In a Property call the getter comes first and the setter second, so an entry with one
    // lambda, such as _Distance, cannot be assigned from Lua. Those lambdas return by value:
    // reading _vertexs copies the member on each access, which a script should keep in mind inside
    // a loop. Get returns null for a null object instead of dereferencing it.
    LuaClass<L>(env, "Vesk.LightningChain")
        .Base<Engine::Component>()
        .StaticFunction("Get", [](Engine::GameObject* go) { return go ? go->GetComponentInChildren<L>() : nullptr; })
        .Property("LineVertexCount", &L::LineVertexCount, &L::SetLineVertexCount)
        .Property("throttle", &L::throttle, &L::SetThrottle)
        .Property("pulseInterval", &L::pulseInterval, &L::SetPulseInterval)
        .Property("boltLength", &L::boltLength, &L::SetBoltLength)
        .Property("lengthRandomness", &L::lengthRandomness, &L::SetLengthRandomness)
        .Property("noiseAmplitude", &L::noiseAmplitude, &L::SetNoiseAmplitude)
        .Property("noiseFrequency", &L::noiseFrequency, &L::SetNoiseFrequency)
        .Property("noiseMotion", &L::noiseMotion, &L::SetNoiseMotion)
        .Property("RandomSeed", &L::RandomSeed, &L::SetRandomSeed)
        .Field("_emitterPosition", &L::_emitterPosition)
        .Field("_receiverPosition", &L::_receiverPosition)
        .Property("_Point0", [](L& c) { return c._Point0; })
        .Property("_Point1", [](L& c) { return c._Point1; })
        .Property("_Distance", [](L& c) { return c._Distance; })
        .Property("_Axis0", [](L& c) { return c._Axis0; })
        .Property("_Axis1", [](L& c) { return c._Axis1; })
        .Property("_Axis2", [](L& c) { return c._Axis2; })
        .Property("_Interval", [](L& c) { return c._Interval; })
        .Property("_Length", [](L& c) { return c._Length; })
        .Property("_NoiseAmplitude", [](L& c) { return c._NoiseAmplitude; })
        .Property("_NoiseFrequency", [](L& c) { return c._NoiseFrequency; })
        .Property("_NoiseMotion", [](L& c) { return c._NoiseMotion; })
        .Property("_Seed", [](L& c) { return c._Seed; })
        .Property("_vertexs", [](L& c) { return c._vertexs; })
        .Method("RefreshData", &L::RefreshData);
}

}  // namespace Vesk
