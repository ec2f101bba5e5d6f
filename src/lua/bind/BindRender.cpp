// The renderer's classes that effects and scripts reach: UI graphics, draw programs and their
// materials, render textures and the animation controller.
#include "engine/Animator.h"
#include "engine/ParticleSystem.h"
#include "engine/RenderComponents.h"
#include "engine/RenderProgram.h"
#include "engine/UI.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

using namespace Engine;

namespace {

// Graphic is declared first, and Image, Text and RawImage name it as their base, so a member that
// every graphic should offer belongs on Graphic rather than on each of the three.
void BindGraphic(LuaEnv& env) {
    LuaClass<Graphic>(env, "Vesk.Engine.Graphic")
        .Base<Component>()
        .Field("material", &Graphic::material)
        .Property("canvas", &Graphic::canvas)
        .Method("SetVerticesDirty", &Graphic::SetVerticesDirty)
        .Method("SetMaterialDirty", &Graphic::SetMaterialDirty)
        .Method("SetAllDirty", &Graphic::SetAllDirty);
    LuaClass<Image>(env, "Vesk.Engine.Image").Base<Graphic>();
    LuaClass<Text>(env, "Vesk.Engine.Text").Base<Graphic>();
    LuaClass<RawImage>(env, "Vesk.Engine.RawImage")
        .Base<Graphic>()
        .Field("color", &RawImage::color)
        .Field("renderTexture", &RawImage::renderTexture)
        .Field("raycastTarget", &RawImage::raycastTarget);
    // This declaration names no base class, so it adds just the one field to what Lua can reach on
    // a canvas.
    LuaClass<Canvas>(env, "Vesk.Engine.Canvas").Field("additionalShaderChannels", &Canvas::additionalShaderChannels);
}

// Materials gain their program and named parameters; Vesk.Engine.Material(shader) makes one.
void BindMaterialParameters(LuaEnv& env) {
    // The factory hands its shared pointer on to FromShader, so the call Material(shader) in Lua
    // yields whatever that function builds. The parameter methods go through lambdas that fix one
    // signature each: a string name, then a float or a Color.
    LuaClass<Material>(env, "Vesk.Engine.Material")
        .Factory([](std::shared_ptr<Shader> s) { return Material::FromShader(std::move(s)); })
        .Field("shader", &Material::shader)
        .Field("color", &Material::color)
        .Method("SetFloat", [](Material& m, const std::string& k, float v) { m.SetFloat(k, v); })
        .Method("GetFloat", [](Material& m, const std::string& k) { return m.GetFloat(k); })
        .Method("SetColor", [](Material& m, const std::string& k, const Color& c) { m.SetColor(k, c); })
        .Method("GetColor", [](Material& m, const std::string& k) { return m.GetColor(k); })
        .Method("HasProperty", [](Material& m, const std::string& k) { return m.HasProperty(k); });
    LuaClass<SpriteRenderer>(env, "Vesk.Engine.SpriteRenderer")
        .Base<Component>()
        .Field("sharedMaterial", &SpriteRenderer::sharedMaterial)
        .Field("color", &SpriteRenderer::color)
        .Field("spriteName", &SpriteRenderer::spriteName);
}

void BindRenderTextureFormats(LuaEnv& env) {
    LuaEnum<RenderTextureFormat>(
        env, "Vesk.Engine.RenderTextureFormat",
        {{"ARGB32", RenderTextureFormat::ARGB32}, {"ARGBHalf", RenderTextureFormat::ARGBHalf}});
    LuaClass<RenderTexture>(env, "Vesk.Engine.RenderTexture")
        .Factory([](int w, int h, int depth, int format) {
            // The format arrives as a plain int and is cast without a range check, so a script
            // must pass one of the RenderTextureFormat values. The format property below casts the
            // same way back to int, which lets a script compare the two numbers directly.
            return std::make_shared<RenderTexture>(w, h, depth, static_cast<RenderTextureFormat>(format));
        })
        .Property("format", [](RenderTexture& t) { return static_cast<int>(t.format); })
        .Property("depth", [](RenderTexture& t) { return t.depth; });
}

// Only speed is a field that Lua can write. The other values have getters alone, so a script
// changes state through Play.
void BindAnimator(LuaEnv& env) {
    LuaClass<Animator>(env, "Vesk.Engine.Animator")
        .Base<Component>()
        .Property("currentState", [](Animator& a) { return a.currentState(); })
        .Property("stateTime", &Animator::stateTime)
        .Field("speed", &Animator::speed)
        .Property("states",
                  [](Animator& a) {
                      // A new list is built on each read, in the order of a.states: states named
                      // Idle and Run give Idle, Run. Changing the list in Lua leaves the animator
                      // as it was, and a script that reads it often should keep the result.
                      std::vector<std::string> names;
                      for (auto& s : a.states) names.push_back(s.name);
                      return names;
                  })
        .Method("HasState", [](Animator& a, const std::string& s) { return a.HasState(s); })
        .Method("Play", [](Animator& a, const std::string& s) { return a.Play(s); });
}

}  // namespace

void BindRender(LuaEnv& env) {
    RegisterAll(env, {BindGraphic, BindMaterialParameters, BindRenderTextureFormats, BindAnimator});
}

}  // namespace Vesk
