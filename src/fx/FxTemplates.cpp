/*
 * Registers template readers that build this module's components from JSON fields. Each reader
 * first adds the component to the game object and then fills in its fields, through setters,
 * direct writes or callbacks for references to other objects. InstallFxTemplates ties the readers
 * to their component names and has to run before a template using those names is read.
 */
#include "fx/FxTemplates.h"

#include <string_view>
#include <vector>

#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/RenderProgram.h"
#include "engine/Template.h"
#include "engine/UI.h"
#include "fx/BlurEffect.h"
#include "fx/DrawMultiLine.h"
#include "fx/GuideMask.h"
#include "fx/LightningChain.h"
#include "fx/OutlineScript.h"
#include "fx/ReplaceMaterial.h"
#include "fx/SceneSampling.h"
#include "fx/SetImageUV2.h"

namespace Vesk {

namespace {
using Engine::ComponentRegistry;
using Engine::FieldReader;
using Engine::GameObject;

// The local shared_ptr ends with this function, so the returned reference relies on the game
// object keeping the component.
template <class T>
T& Add(GameObject& go) {
    auto c = std::make_shared<T>();
    go.AddComponentInstance(c, false);
    return *c;
}

// The setter is called only when the key was read, so a missing key leaves the component's own
// default instead of writing 0.
template <class Set>
void ReadFloat(FieldReader& f, const char* key, LightningChain& c, Set set) {
    float v = 0;
    if (f.ReadFloat(key, v)) (c.*set)(v);
}

void ReadLightningChain(GameObject& go, FieldReader& f) {
    auto& c = Add<LightningChain>(go);
    int n = 0;
    // Sharing n between the two reads does no harm, because its value is used only after a
    // successful read.
    if (f.ReadInt("LineVertexCount", n)) c.SetLineVertexCount(n);
    if (f.ReadInt("RandomSeed", n)) c.SetRandomSeed(n);
    ReadFloat(f, "throttle", c, &LightningChain::SetThrottle);
    ReadFloat(f, "pulseInterval", c, &LightningChain::SetPulseInterval);
    ReadFloat(f, "boltLength", c, &LightningChain::SetBoltLength);
    ReadFloat(f, "lengthRandomness", c, &LightningChain::SetLengthRandomness);
    ReadFloat(f, "noiseAmplitude", c, &LightningChain::SetNoiseAmplitude);
    ReadFloat(f, "noiseFrequency", c, &LightningChain::SetNoiseFrequency);
    ReadFloat(f, "noiseMotion", c, &LightningChain::SetNoiseMotion);
    f.ReadVector3("emitterPosition", c._emitterPosition);
    f.ReadVector3("receiverPosition", c._receiverPosition);
}

void ReadGuideMask(GameObject& go, FieldReader& f) {
    auto& m = Add<GuideMask>(go);
    f.ReadColor("color", m.color);
    // A template without a material keeps the one the component already has.
    if (auto mat = Engine::ReadMaterial(f, "material")) m.material = std::move(mat);
    // The callbacks below capture this pointer by value, so they do not depend on this function's
    // locals. A target without a RectTransform leaves the reference empty.
    GuideMask* mask = &m;
    f.ReadReference("targetArea",
                    [mask](GameObject& t) { mask->mTargetArea = t.GetComponent<Engine::RectTransform>(); });
    f.ReadReference("button", [mask](GameObject& t) { mask->mButton = t.GetComponent<Engine::RectTransform>(); });
}

void ReadBlurEffect(GameObject& go, FieldReader& f) {
    auto& b = Add<BlurEffect>(go);
    std::string shader;
    // A missing shader key is accepted and leaves mCurShader as it was; a name that is given must
    // belong to a known shader.
    if (f.ReadString("shader", shader) && !(b.mCurShader = Engine::Shader::Find(shader)))
        f.Fail("shader", "no draw program is named '" + shader + "'");
    f.ReadInt("DownSampleNum", b.DownSampleNum);
    f.ReadFloat("BlurSpreadSize", b.BlurSpreadSize);
    f.ReadInt("BlurIterations", b.BlurIterations);
    BlurEffect* blur = &b;
    f.ReadReference("sceneSampling", [blur](GameObject& t) { blur->mSceneSampling = t.GetComponent<SceneSampling>(); });
    f.ReadReference("background", [blur](GameObject& t) { blur->mUIBGTexture = t.GetComponent<Engine::RawImage>(); });
}

// The order must match the DummyName enumerators, because a name's position is cast to that type:
// "AuxDummy" is at position 2 and becomes the enumerator with value 2. Inserting or moving a name
// here without the same change there would attach paths to the wrong dummies.
const std::vector<std::string_view> kDummyNames = {"ShootDummy",    "WeaponDummy",      "AuxDummy",
                                                   "AuxShootDummy", "ReplaceTurnTrans", "ReplaceTurnTrans_Attack"};

// {"dummies": [["WeaponDummy", "Hand"]], "animators": [["body", "Body"]],
//  "materials": [["Invisible", {material}]]}: names with object paths relative to this object.
void ReadReplaceMaterial(GameObject& go, FieldReader& f) {
    auto& r = Add<ReplaceMaterial>(go);
    // Walks an optional array of two-element entries and hands each name and raw value to the
    // callback, which checks the value's type itself. A missing key means no entries. The code
    // after each check relies on Fail not returning: otherwise a malformed entry would still be
    // indexed.
    auto pairs = [&f](const char* key, auto each) {
        const nlohmann::json* list = f.Raw(key);
        if (!list) return;
        if (!list->is_array()) f.Fail(key, "expected an array of [name, value]");
        for (auto& e : *list) {
            if (!e.is_array() || e.size() != 2 || !e[0].is_string()) f.Fail(key, "expected an array of [name, value]");
            each(e[0].get<std::string>(), e[1]);
        }
    };
    pairs("dummies", [&](const std::string& name, const nlohmann::json& path) {
        auto it = std::find(kDummyNames.begin(), kDummyNames.end(), name);
        if (it == kDummyNames.end() || !path.is_string())
            f.Fail("dummies", "unknown dummy name or a path that is not text");
        // The iterator is valid here because an unknown name has already failed above.
        r.AddDummyPath(static_cast<DummyName>(it - kDummyNames.begin()), path.get<std::string>());
    });
    pairs("animators", [&](const std::string& name, const nlohmann::json& path) {
        if (!path.is_string()) f.Fail("animators", "expected [name, object path]");
        r.AddAnimatorPath(name, path.get<std::string>());
    });
    pairs("materials", [&](const std::string& name, const nlohmann::json& mat) {
        if (name != "Invisible") f.Fail("materials", "the material names are: Invisible");
        // ReadMaterial looks its value up by key in a reader, while the entry holds the bare
        // material. Wrapping it in a small object lets the same function read it, and the extended
        // path shows that the value came from the materials list.
        nlohmann::json wrapped = {{"material", mat}};
        FieldReader inner(wrapped, f.Path() + ".materials", "template");
        // Entries are appended, so repeating the name adds another material rather than replacing
        // the earlier one.
        r.MaterialList.push_back({MaterialName::Invisible, Engine::ReadMaterial(inner, "material")});
    });
}
}  // namespace

// The strings are the component names that templates use, so changing one breaks the templates
// that mention it.
void InstallFxTemplates() {
    ComponentRegistry::Register("LightningChain", ReadLightningChain);
    ComponentRegistry::Register("GuideMask", ReadGuideMask);
    ComponentRegistry::Register("BlurEffect", ReadBlurEffect);
    ComponentRegistry::Register("ReplaceMaterial", ReadReplaceMaterial);
    // This component and the next take no fields from the template, so their readers ignore the
    // field reader.
    ComponentRegistry::Register("SceneSampling", [](GameObject& go, FieldReader&) { Add<SceneSampling>(go); });
    ComponentRegistry::Register("SetImageUV2", [](GameObject& go, FieldReader&) { Add<SetImageUV2>(go); });
    ComponentRegistry::Register("DrawMultiLine", [](GameObject& go, FieldReader& f) {
        auto& d = Add<DrawMultiLine>(go);
        f.ReadInt("LineTypeCount", d.LineTypeCount);
        f.ReadFloat("LineWidth", d.LineWidth);
    });
    ComponentRegistry::Register("OutlineScript", [](GameObject& go, FieldReader& f) {
        auto& o = Add<OutlineScript>(go);
        f.ReadColor("OutlineColor", o.OutlineColor);
        f.ReadInt("OutlineWidth", o.OutlineWidth);
    });
}

}  // namespace Vesk
