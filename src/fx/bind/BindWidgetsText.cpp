// The rich-text label with links, its click component and the grey switch as Lua sees them.
#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "engine/TextPro.h"
#include "fx/TextProLinkClick.h"
#include "fx/UIGraySwitch.h"
#include "fx/WidgetTextTemplates.h"
#include "fx/bind/BindFx.h"
#include "lua/bind/BindSupport.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

using Engine::GameObject;
using Engine::TextPro;

namespace {

void BindTextPro(LuaEnv& env) {
    using Link = TextPro::LinkInfo;
    // Link records are read-only in Lua: they describe text that the label has already laid out,
    // so changing one has no entry here.
    LuaClass<Link>(env, "Vesk.Engine.TextPro.LinkInfo")
        .Property("id", [](Link& l) { return l.id; })
        .Property("text", [](Link& l) { return l.text; })
        .Property("firstCharacter", [](Link& l) { return l.firstCharacter; })
        .Property("characterCount", [](Link& l) { return l.characterCount; })
        // {x, y, width, height} per line, in the label's rectangle space.
        .Property("rects", [](Link& l) {
            // Each rectangle is flattened into four numbers, so Lua needs no rectangle type. A
            // link broken over two lines, with rectangles at (10, 40) and (0, 20), both 60 by 18,
            // gives {{10, 40, 60, 18}, {0, 20, 60, 18}}. A link without rectangles gives an empty
            // list.
            std::vector<std::vector<float>> out;
            for (auto& r : l.rects) out.push_back({r.x, r.y, r.width, r.height});
            return out;
        });
    // The links getter returns by value, so a script that needs just the number should read
    // linkCount and spare the conversion of the records.
    LuaClass<TextPro>(env, "Vesk.Engine.TextPro")
        .Base<Engine::Text>()
        .StaticFunction("Get", &FindBelow<TextPro>)
        .Property("links", [](TextPro& t) { return t.links(); })
        .Property("linkCount", [](TextPro& t) { return static_cast<int>(t.links().size()); })
        .Method(
            "FindIntersectingLink",
            [](TextPro& t, const Engine::Vector3& p, Engine::Camera* camera) {
                // The z part is dropped, so (120, 40, 5) is tested as the point (120, 40). This
                // form lets scripts pass a Vector3 position without converting it first.
                return t.FindIntersectingLink({p.x, p.y}, camera);
            },
            [](TextPro& t, const Engine::Vector2& p, Engine::Camera* camera) {
                return t.FindIntersectingLink(p, camera);
            });
}

void BindTextProLinkClick(LuaEnv& env) {
    LuaClass<TextProLinkClick>(env, "Vesk.TextProLinkClick")
        .Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<TextProLinkClick>)
        .Property("text", [](TextProLinkClick& c) { return c.text.get(); })
        // A raising callback is reported with its file and line; the click is over either way.
        .Property(
            "OnClickLink", [](TextProLinkClick& c) { return static_cast<bool>(c.OnClickLink); },
            [](TextProLinkClick& c, LuaFunction fn) {
                // The function receives two strings. As with the other callback properties,
                // reading it back tells only whether one is set.
                c.OnClickLink = ReportingCallback<std::string, std::string>(std::move(fn));
            });
}

void BindUIGraySwitch(LuaEnv& env) {
    // mGray is the bare member, while SetGray runs the component's own method; the two are
    // separate ways in. mMaterial has no setter here, unlike mImage.
    LuaClass<UIGraySwitch>(env, "Vesk.UIGraySwitch")
        .Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<UIGraySwitch>)
        .Constant("DefaultGrayProperty", std::string(UIGraySwitch::DefaultGrayProperty))
        .Field("mGray", &UIGraySwitch::mGray)
        .Property(
            "mImage", [](UIGraySwitch& s) { return s.mImage.get(); },
            [](UIGraySwitch& s, Engine::Image* image) { s.mImage = image; })
        .Property("mMaterial", [](UIGraySwitch& s) { return s.mMaterial; })
        .Method("SetGray", &UIGraySwitch::SetGray);
}
}  // namespace

void BindWidgetsText(LuaEnv& env) {
    // The three binders work on the environment passed in, whereas the template installation below
    // does not depend on it.
    RegisterAll(env, {BindTextPro, BindTextProLinkClick, BindUIGraySwitch});
    InstallWidgetTextTemplates();
}

}  // namespace Vesk
