// The engine's classes as Lua sees them.
#include "engine/Application.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "engine/ParticleSystem.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/RenderSession.h"
#include "engine/Sprite.h"
#include "engine/UI.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

using namespace Engine;

// Makes a weak handle to a transform that lives inside its GameObject. The aliasing shared_ptr
// points at the transform but shares the object's ownership count, so the handle expires together
// with the object and does not keep it alive. Using weak_from_this().lock() gives null, not an
// exception, when no shared_ptr owns the object. That case, a null transform and a transform
// without an object each return an empty handle.
std::weak_ptr<Transform> TransformHandle(Transform* t) {
    if (!t || !t->gameObject()) return {};
    auto owner = t->gameObject()->weak_from_this().lock();
    if (!owner) return {};
    return std::shared_ptr<Transform>(owner, t);
}

namespace {

// activeSelf and activeInHierarchy are given getters only; Lua changes the state through
// SetActive. The transform is a member of the object, so its address goes through TransformHandle
// instead of being handed out as a bare pointer.
void BindGameObject(LuaEnv& env) {
    LuaClass<GameObject>(env, "Vesk.Engine.GameObject")
        .Field("name", &GameObject::name)
        .Field("layer", &GameObject::layer)
        .Property("activeSelf", &GameObject::activeSelf)
        .Property("activeInHierarchy", &GameObject::activeInHierarchy)
        .Property("transform", [](GameObject& go) { return TransformHandle(&go.transform); })
        .Method("SetActive", &GameObject::SetActive)
        .Method("SetLayerRecursively", &GameObject::SetLayerRecursively)
        .Method("Find", [](GameObject& self, const std::string& path) { return self.Find(path); })
        .Method("GetParticleSystems", [](GameObject& go) { return go.GetComponentsInChildren<ParticleSystem>(false); });
}

// Reading enabled takes the field directly, but writing goes through SetEnabled, so a script
// cannot change the flag without running that method. Classes that name Component as their Base
// build on these two properties.
void BindComponent(LuaEnv& env) {
    LuaClass<Component>(env, "Vesk.Engine.Component")
        .Property(
            "enabled", [](Component& c) { return c.enabled; }, [](Component& c, bool v) { c.SetEnabled(v); })
        .Property("gameObject", &Component::gameObject);
}

// No Base is named here, so gameObject is bound again instead of coming from Component. The
// parent, GetChild and Find results pass through TransformHandle, which turns a null result, such
// as a path that is not found, into an empty handle.
void BindTransform(LuaEnv& env) {
    LuaClass<Transform>(env, "Vesk.Engine.Transform")
        .Property("gameObject", &Transform::gameObject)
        .Property("childCount", &Transform::childCount)
        .Property("parent", [](Transform& t) { return TransformHandle(t.parent()); })
        .Method("GetChild", [](Transform& t, int i) { return TransformHandle(t.GetChild(i)); })
        .Method("Find", [](Transform& t, const std::string& path) { return TransformHandle(t.Find(path)); });
}

// Adds nothing to Component. The Transform members, such as Find and childCount, are not bound on
// this class; a script reaches them through gameObject.transform.
void BindRectTransform(LuaEnv& env) { LuaClass<RectTransform>(env, "Vesk.Engine.RectTransform").Base<Component>(); }

// The sorting values are bound as plain members, so a Lua write runs no setter.
void BindCanvas(LuaEnv& env) {
    LuaClass<Canvas>(env, "Vesk.Engine.Canvas")
        .Base<Component>()
        .Field("sortingOrder", &Canvas::sortingOrder)
        .Field("overrideSorting", &Canvas::overrideSorting)
        .Field("sortingLayerName", &Canvas::sortingLayerName);
}

void BindCanvasGroup(LuaEnv& env) {
    LuaClass<CanvasGroup>(env, "Vesk.Engine.CanvasGroup")
        .Base<Component>()
        .Field("alpha", &CanvasGroup::alpha)
        .Field("interactable", &CanvasGroup::interactable)
        .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts)
        .Field("ignoreParentGroups", &CanvasGroup::ignoreParentGroups);
}

void BindGraphicRaycaster(LuaEnv& env) {
    LuaClass<GraphicRaycaster>(env, "Vesk.Engine.GraphicRaycaster")
        .Base<Component>()
        .Field("ignoreReversedGraphics", &GraphicRaycaster::ignoreReversedGraphics);
}

// Assigning sprite replaces the member itself, and this binding applies no range to fillAmount.
void BindImage(LuaEnv& env) {
    LuaClass<Image>(env, "Vesk.Engine.Image")
        .Base<Component>()
        .Field("sprite", &Image::sprite)
        .Field("raycastTarget", &Image::raycastTarget)
        .Field("fillAmount", &Image::fillAmount);
}

void BindText(LuaEnv& env) {
    LuaClass<Text>(env, "Vesk.Engine.Text")
        .Base<Component>()
        .Field("text", &Text::text)
        .Field("fontSize", &Text::fontSize);
}

// Only value goes through a setter. Writing minValue or maxValue does not call SetValue, so a
// script that changes the bounds should do so before it assigns value.
void BindSlider(LuaEnv& env) {
    LuaClass<Slider>(env, "Vesk.Engine.Slider")
        .Base<Component>()
        .Property("value", &Slider::value, &Slider::SetValue)
        .Field("minValue", &Slider::minValue)
        .Field("maxValue", &Slider::maxValue);
}

// The type name is copied into a std::string, so the value given to Lua does not depend on the
// lifetime of what TypeName returns.
void BindObject(LuaEnv& env) {
    LuaClass<Object>(env, "Vesk.Engine.Object").Field("name", &Object::name).Property("TypeName", [](Object& o) {
        return std::string(o.TypeName());
    });
}

void BindTexture2D(LuaEnv& env) {
    LuaClass<Texture2D>(env, "Vesk.Engine.Texture2D")
        .Base<Object>()
        .Field("width", &Texture2D::width)
        .Field("height", &Texture2D::height);
}

// The rectangle and pivot are flattened into single numbers, so Lua needs no rectangle type. These
// six properties have getters only, while texture is a plain field.
void BindSprite(LuaEnv& env) {
    LuaClass<Sprite>(env, "Vesk.Engine.Sprite")
        .Base<Object>()
        .Field("texture", &Sprite::texture)
        .Property("rectX", [](Sprite& s) { return s.rect.x; })
        .Property("rectY", [](Sprite& s) { return s.rect.y; })
        .Property("rectWidth", [](Sprite& s) { return s.rect.width; })
        .Property("rectHeight", [](Sprite& s) { return s.rect.height; })
        .Property("pivotX", [](Sprite& s) { return s.pivot.x; })
        .Property("pivotY", [](Sprite& s) { return s.pivot.y; });
}

void BindSpriteAtlas(LuaEnv& env) {
    LuaClass<SpriteAtlas>(env, "Vesk.Engine.SpriteAtlas")
        .Base<Object>()
        .Field("tag", &SpriteAtlas::tag)
        .Property("spriteCount", &SpriteAtlas::spriteCount)
        .Method("GetSprite", [](SpriteAtlas& a, const std::string& n) { return a.GetSprite(n); });
}

// The constructor takes one string, so a script can create a font itself, unlike a Sprite or
// SpriteAtlas, which get no constructor here.
void BindFont(LuaEnv& env) { LuaClass<Font>(env, "Vesk.Engine.Font").Base<Object>().Constructor<std::string>(); }

// Colours are values: Vesk.Engine.Color(r, g, b, a) (alpha defaults to 1).
void BindColor(LuaEnv& env) {
    // The static colours are produced afresh at each read and returned by value, so changing a
    // field of the result does not alter what the next read of black or white gives.
    LuaClass<Color>(env, "Vesk.Engine.Color")
        .Factory([](float r, float g, float b, std::optional<float> a) {
            // Only a missing alpha becomes 1: Color(1, 0, 0) is opaque red, while Color(1, 0, 0,
            // 0) keeps its alpha of 0.
            return std::make_shared<Color>(Color{r, g, b, a.value_or(1.0f)});
        })
        .Field("r", &Color::r)
        .Field("g", &Color::g)
        .Field("b", &Color::b)
        .Field("a", &Color::a)
        .StaticProperty("black", [] { return Color::Black(); })
        .StaticProperty("white", [] { return Color::White(); })
        .StaticProperty("clear", [] { return Color::Clear(); });
}

// The number of arguments selects the factory: none gives a value-initialised vector, three give
// its components. There is no form for one or two numbers.
void BindVector3(LuaEnv& env) {
    LuaClass<Vector3>(env, "Vesk.Engine.Vector3")
        .Factory([]() { return std::make_shared<Vector3>(); })
        .Factory([](float x, float y, float z) {
            return std::make_shared<Vector3>(Vector3{x, y, z});
        })
        .Field("x", &Vector3::x)
        .Field("y", &Vector3::y)
        .Field("z", &Vector3::z);
}

// One number builds a curve with the single-value constructor, two numbers with the two-value one.
// The mode is cast to int, so scripts compare it with numbers. Evaluate is chosen by argument
// count too: Evaluate(0.5) passes only t, and Evaluate(0.5, 0.25) also passes 0.25 as lerp.
void BindMinMaxCurve(LuaEnv& env) {
    LuaClass<MinMaxCurve>(env, "Vesk.Engine.MinMaxCurve")
        .Factory([](float c) { return std::make_shared<MinMaxCurve>(c); })
        .Factory([](float a, float b) { return std::make_shared<MinMaxCurve>(a, b); })
        .Property("mode", [](MinMaxCurve& c) { return static_cast<int>(c.mode); })
        .Field("constantMin", &MinMaxCurve::constantMin)
        .Field("constantMax", &MinMaxCurve::constantMax)
        .Property("constant", &MinMaxCurve::constant)
        .Method(
            "Evaluate", [](MinMaxCurve& c, float t) { return c.Evaluate(t); },
            [](MinMaxCurve& c, float t, float lerp) { return c.Evaluate(t, lerp); });
}

// Settings held in the system's main member appear directly on the Lua object. The startDelay and
// startLifetime getters return copies, so editing a field of the returned curve leaves the system
// unchanged; the script must assign the curve back. Play, Pause and Stop without an argument use
// the C++ default, and a given bool is passed on.
void BindParticleSystem(LuaEnv& env) {
    LuaClass<ParticleSystem>(env, "Vesk.Engine.ParticleSystem")
        .Base<Component>()
        .Property(
            "loop", [](ParticleSystem& p) { return p.main.loop; }, [](ParticleSystem& p, bool v) { p.main.loop = v; })
        .Property(
            "duration", [](ParticleSystem& p) { return p.main.duration; },
            [](ParticleSystem& p, float v) { p.main.duration = v; })
        .Property(
            "startDelay", [](ParticleSystem& p) { return p.main.startDelay; },
            [](ParticleSystem& p, const MinMaxCurve& v) { p.main.startDelay = v; })
        .Property(
            "startLifetime", [](ParticleSystem& p) { return p.main.startLifetime; },
            [](ParticleSystem& p, const MinMaxCurve& v) { p.main.startLifetime = v; })
        .Field("emissionEnabled", &ParticleSystem::emissionEnabled)
        .Property("isPlaying", &ParticleSystem::isPlaying)
        .Property("isPaused", &ParticleSystem::isPaused)
        .Property("isStopped", &ParticleSystem::isStopped)
        .Property("isEmitting", &ParticleSystem::isEmitting)
        .Property("time", &ParticleSystem::time)
        .Method(
            "Play", [](ParticleSystem& p) { p.Play(); }, [](ParticleSystem& p, bool c) { p.Play(c); })
        .Method(
            "Pause", [](ParticleSystem& p) { p.Pause(); }, [](ParticleSystem& p, bool c) { p.Pause(c); })
        .Method(
            "Stop", [](ParticleSystem& p) { p.Stop(); }, [](ParticleSystem& p, bool c) { p.Stop(c); });
}

// Bound without a Base, so name is listed here and TypeName is not available on a material.
void BindMaterial(LuaEnv& env) {
    LuaClass<Material>(env, "Vesk.Engine.Material")
        .Field("name", &Material::name)
        .Field("renderQueue", &Material::renderQueue);
}

// Here sharedMaterial is the member itself and can be assigned, whereas material calls the C++
// method and has no setter. A script that wants to swap the material therefore writes
// sharedMaterial.
void BindParticleSystemRenderer(LuaEnv& env) {
    LuaClass<ParticleSystemRenderer>(env, "Vesk.Engine.ParticleSystemRenderer")
        .Base<Component>()
        .Field("sortingOrder", &ParticleSystemRenderer::sortingOrder)
        .Field("sortingLayerName", &ParticleSystemRenderer::sortingLayerName)
        .Field("sharedMaterial", &ParticleSystemRenderer::sharedMaterial)
        .Property("material", [](ParticleSystemRenderer& r) { return r.material(); });
}

void BindRenderTexture(LuaEnv& env) {
    LuaClass<RenderTexture>(env, "Vesk.Engine.RenderTexture")
        .Base<Object>()
        .Constructor<int, int>()
        .Field("width", &RenderTexture::width)
        .Field("height", &RenderTexture::height);
}

// Vesk.Engine.FrameCapture.Capture(target [, done]): the frame being drawn, once complete, into a
// render texture or a PNG file. A file name is relative to the persistent-data directory and may
// not leave it; false when nothing renders (headless) or the name is refused.
void BindFrameCapture(LuaEnv& env) {
    using Done = std::function<void(bool)>;
    // Checks a file name before anything is captured. Whole path parts are compared, so
    // "shots/../a.png" is refused but "a..b.png" is not. A refused name returns false and its done
    // callback is not called.
    auto toFile = [](const std::string& name, Done done) {
        std::filesystem::path rel(name);
        for (auto& part : rel)
            if (part == "..") return false;
        // These are tested before joining because operator/ discards the left side when the right
        // one is absolute or has a different root name, such as a drive letter.
        if (name.empty() || rel.is_absolute() || rel.has_root_name()) return false;
        return FrameCapture::ToFile(Application::persistentDataPath / rel, std::move(done));
    };
    // The first argument, a string or a render texture, selects the destination, and the second is
    // an optional callback. The lambda captures toFile by value because the registered function
    // outlives this call.
    LuaClass<FrameCapture>(env, "Vesk.Engine.FrameCapture")
        .StaticFunction(
            "Capture", [toFile](const std::string& name) { return toFile(name, {}); }, toFile,
            [](std::shared_ptr<RenderTexture> t) { return FrameCapture::ToTexture(std::move(t)); },
            [](std::shared_ptr<RenderTexture> t, Done done) {
                return FrameCapture::ToTexture(std::move(t), std::move(done));
            });
}

}  // namespace

void BindEngine(LuaEnv& env) {
    // Component and Object stand ahead of the classes here that name them as Base; keep that order
    // when adding a class.
    RegisterAll(env, {BindGameObject,
                      BindComponent,
                      BindTransform,
                      BindRectTransform,
                      BindCanvas,
                      BindCanvasGroup,
                      BindGraphicRaycaster,
                      BindImage,
                      BindText,
                      BindSlider,
                      BindObject,
                      BindTexture2D,
                      BindSprite,
                      BindSpriteAtlas,
                      BindFont,
                      BindColor,
                      BindVector3,
                      BindMinMaxCurve,
                      BindParticleSystem,
                      BindMaterial,
                      BindParticleSystemRenderer,
                      BindRenderTexture,
                      BindFrameCapture});
}

}  // namespace Vesk
