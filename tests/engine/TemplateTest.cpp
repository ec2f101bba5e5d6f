/*
 * Checks how JSON templates become scene objects, and how text assets load from disk.
 * Template::Parse and LoadFile turn JSON into a template with its own object tree, reached through
 * Root(); Instantiate copies that tree into a Scene or under a parent, and the assertions look at
 * the copy, the template or both. Refused input must arrive as a TemplateError carrying the
 * source, a JSON path and a message. The later tests cover component types registered at run time
 * and the lookup that prefers a product's template to the built-in one.
 */
#include <gtest/gtest.h>

#include "engine/Camera.h"
#include "engine/DefaultTemplates.h"
#include "engine/JsonInput.h"
#include "engine/Layers.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "engine/TextAsset.h"
#include "engine/UI.h"
#include "support/Support.h"

using namespace Vesk::Engine;

namespace {

// The canvas names its camera by the child path "Cam", and that child stands later in the document
// than the canvas. A loader that looked the path up while reading the canvas in document order
// would not find it, so the reference has to be settled once the children exist.
constexpr const char* kGood = R"({
  "name": "Form", "layer": "UI",
  "components": [
    {"type": "Transform", "localPosition": [1, 2, 3], "localScale": [2, 2, 2]},
    {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "offsetMin": [10, 10], "offsetMax": [-10, -10]},
    {"type": "Canvas", "renderMode": "ScreenSpaceCamera", "worldCamera": "Cam", "planeDistance": 5, "sortingOrder": 3, "overrideSorting": true},
    {"type": "CanvasGroup", "alpha": 0.5}
  ],
  "children": [
    {"name": "Cam", "components": [{"type": "Camera", "orthographic": true, "cullingMask": ["UI"]}]},
    {"name": "BG", "active": false, "layer": 8, "components": [{"type": "Image", "color": [1, 0, 0], "sprite": "white"}]},
    {"name": "Bar", "components": [{"type": "Slider", "minValue": 0, "maxValue": 10, "value": 4}],
     "children": [{"name": "Label", "components": [{"type": "Text", "text": "Hi", "fontSize": 20, "color": [1, 1, 1, 0.5]}]}]}
  ]
})";

TEST(Template, LoadsObjectsComponentsAndFields) {
    auto t = Template::Parse(kGood, "good.json");
    Scene scene;
    auto parent = scene.CreateGameObject("UIRoot");
    auto form = t->Instantiate(parent.get());
    // The template's own name becomes the object's name, so the copy can be found by path below
    // the parent it was instantiated under.
    ASSERT_EQ(scene.Find("UIRoot/Form"), form.get());
    EXPECT_EQ(form->layer, Layers::UI);
    EXPECT_EQ(form->transform.localPosition, (Vector3{1, 2, 3}));
    EXPECT_EQ(form->transform.localScale, (Vector3{2, 2, 2}));
    auto* rect = form->GetComponent<RectTransform>();
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->offsetMin(), (Vector2{10, 10}));
    EXPECT_EQ(rect->offsetMax(), (Vector2{-10, -10}));
    auto* canvas = form->GetComponent<Canvas>();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->renderMode, RenderMode::ScreenSpaceCamera);
    EXPECT_EQ(canvas->planeDistance, 5);
    EXPECT_EQ(canvas->sortingOrder, 3);
    EXPECT_TRUE(canvas->overrideSorting);
    auto* cam = form->Find("Cam")->GetComponent<Camera>();
    EXPECT_EQ(canvas->worldCamera.get(), cam) << "the reference points into the instance, not the template";
    EXPECT_TRUE(cam->orthographic);
    // A mask may be written as a list of layer names; each name sets the bit of its layer, so
    // ["UI"] gives 1 shifted left by Layers::UI.
    EXPECT_EQ(cam->cullingMask.value, 1u << Layers::UI);
    EXPECT_FLOAT_EQ(form->GetComponent<CanvasGroup>()->alpha, 0.5f);
    auto* bg = form->Find("BG");
    // Find also reaches inactive children, so BG can be looked up although its own flag is false.
    EXPECT_FALSE(bg->activeSelf());
    EXPECT_EQ(bg->layer, 8);
    // The JSON gives only three numbers for this colour, and alpha is filled in as 1. The label
    // further down gives four and keeps its 0.5.
    EXPECT_EQ(bg->GetComponent<Image>()->color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(bg->GetComponent<Image>()->sprite, "white");
    // The value 4 lies inside the 0 to 10 range set beside it, so it must come through unchanged.
    EXPECT_EQ(form->Find("Bar")->GetComponent<Slider>()->value(), 4);
    auto* label = form->Find("Bar/Label")->GetComponent<Text>();
    EXPECT_EQ(label->text, "Hi");
    EXPECT_EQ(label->fontSize, 20);
    EXPECT_EQ(label->color, (Color{1, 1, 1, 0.5f}));

    // Two instances are independent.
    auto second = t->Instantiate(scene);
    // Writing to one copy must reach neither the earlier copy nor the template's own tree. If
    // components were shared between them, one of the two checks below would read "other".
    second->Find("Bar/Label")->GetComponent<Text>()->text = "other";
    EXPECT_EQ(label->text, "Hi");
    EXPECT_EQ(t->Root().Find("Bar/Label")->GetComponent<Text>()->text, "Hi");
}

TEST(Template, BadInputNamesFileAndJsonPath) {
    // The integer rows guard against silent narrowing: 4294967297 is 2^32 + 1 and would turn into
    // a font size of 1 if cut to 32 bits, and the mask 4294967296 would turn into 0.
    struct Case {
        const char* name;
        const char* json;
        const char* path;
        // Matched as a substring, while the path above must match exactly.
        const char* message;  // part of the message
    } cases[] = {
        {"not json", "{\n  \"name\": \"A\",\n  oops\n}", "$", "line 3, column 3"},
        {"root not object", "[]", "$", "expected an object"},
        {"missing name", R"({"components": []})", "$", "missing \"name\""},
        {"slash in name", R"({"name": "a/b"})", "$.name", "without '/'"},
        {"unknown object field", R"({"name": "A", "colour": 1})", "$.colour", "unknown field"},
        {"unknown type", R"({"name": "A", "components": [{"type": "Nope"}]})", "$.components[0].type",
         "unknown component type 'Nope'"},
        {"missing type", R"({"name": "A", "components": [{"alpha": 1}]})", "$.components[0]", "missing \"type\""},
        {"wrong field type",
         R"({"name": "A", "children": [{"name": "B", "components": [{"type": "Text", "fontSize": "big"}]}]})",
         "$.children[0].components[0].fontSize", "expected an integer"},
        {"short vector", R"({"name": "A", "components": [{"type": "RectTransform", "pivot": [1]}]})",
         "$.components[0].pivot", "array of 2 numbers"},
        {"bad colour element", R"({"name": "A", "components": [{"type": "Image", "color": [1, "x", 0]}]})",
         "$.components[0].color[1]", "expected a number"},
        {"unknown component field", R"({"name": "A", "components": [{"type": "Image", "colour": [1, 1, 1]}]})",
         "$.components[0].colour", "unknown field"},
        {"bad enum", R"({"name": "A", "components": [{"type": "Canvas", "renderMode": "Overlay"}]})",
         "$.components[0].renderMode", "ScreenSpaceOverlay"},
        {"unknown layer", R"({"name": "A", "layer": "Nope"})", "$.layer", "unknown layer 'Nope'"},
        {"layer out of range", R"({"name": "A", "layer": 40})", "$.layer", "out of range"},
        {"dangling reference", R"({"name": "A", "components": [{"type": "Canvas", "worldCamera": "Missing"}]})",
         "$.components[0].worldCamera", "no object at path 'Missing'"},
        {"duplicate child", R"({"name": "A", "children": [{"name": "B"}, {"name": "B"}]})", "$.children[1].name",
         "duplicate"},
        {"children not array", R"({"name": "A", "children": {}})", "$.children", "expected an array"},
        {"huge integer", R"({"name": "A", "components": [{"type": "Text", "fontSize": 18446744073709551615}]})",
         "$.components[0].fontSize", "out of range"},
        {"huge layer", R"({"name": "A", "layer": 18446744073709551615})", "$.layer", "out of range"},
        {"fractional integer", R"({"name": "A", "components": [{"type": "Text", "fontSize": 1.5}]})",
         "$.components[0].fontSize", "expected an integer, found 1.5"},
        {"integer past 32 bits", R"({"name": "A", "components": [{"type": "Text", "fontSize": 4294967297}]})",
         "$.components[0].fontSize", "out of range"},
        {"float past every integer", R"({"name": "A", "components": [{"type": "Text", "fontSize": 1e30}]})",
         "$.components[0].fontSize", "out of range"},
        {"fractional layer", R"({"name": "A", "layer": 2.5})", "$.layer", "out of range"},
        {"mask past 32 bits", R"({"name": "A", "components": [{"type": "Camera", "cullingMask": 4294967296}]})",
         "$.components[0].cullingMask", "32-bit mask"},
        {"number overflow", R"({"name": "A", "layer": 55e5527})", "$", "invalid JSON"},
        {"float out of range", R"({"name": "A", "components": [{"type": "CanvasGroup", "alpha": 1e300}]})",
         "$.components[0].alpha", "out of range"},
        {"vector element out of range",
         R"({"name": "A", "components": [{"type": "RectTransform", "pivot": [0, -1e39]}]})", "$.components[0].pivot[1]",
         "out of range"},
    };
    // Failures here are non-fatal, so one bad row does not hide the rows after it; the row's name
    // is added to most messages to tell them apart.
    for (auto& c : cases) {
        try {
            // The second argument is only a label for error messages. The text comes from the
            // first, and no file called bad.json exists here.
            Template::Parse(c.json, "bad.json");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const TemplateError& e) {
            EXPECT_EQ(e.source(), "bad.json") << c.name;
            EXPECT_EQ(e.jsonPath(), c.path) << c.name << ": " << e.what();
            EXPECT_NE(e.message().find(c.message), std::string::npos) << c.name << ": " << e.what();
            // rfind with start position 0 can match only at the beginning, which makes this a
            // "starts with" test. For the row with the slash in its name, what() must begin with
            // "bad.json: $.name: ".
            EXPECT_EQ(std::string(e.what()).rfind("bad.json: " + std::string(c.path) + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(Template, LoadFileAndMissingFile) {
    Vesk::Test::TempDir dir;
    auto file = dir.Write("Templates/Form.json", R"({"name": "FromFile"})");
    EXPECT_EQ(Template::LoadFile(file)->Root().name, "FromFile");
    try {
        // A file that cannot be found raises the same exception type as bad content, so callers
        // need one handler for both.
        Template::LoadFile(dir / "missing.json");
        ADD_FAILURE();
    } catch (const TemplateError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos);
    }
}

// Each level is an object and its "children" array: two levels of JSON.
std::string NestedTemplate(int levels) {
    // For levels = 1 this builds {"name":"n","children":[{"name":"leaf"}]}. The leaf is one more
    // object, so the JSON nests 2 * levels + 1 deep.
    std::string s;
    for (int i = 0; i < levels; ++i) s += R"({"name":"n","children":[)";
    s += R"({"name":"leaf"})";
    for (int i = 0; i < levels; ++i) s += "]}";
    return s;
}

// Input far past the limit has to end in an ordinary TemplateError that can be caught, and must
// not exhaust the stack.
TEST(Template, NestingDeeperThanTheLimitIsRefusedNamingTheFile) {
    Vesk::Test::TempDir dir;
    auto deep = dir.Write("Templates/Deep.json", NestedTemplate(20000));
    try {
        Template::LoadFile(deep);
        ADD_FAILURE() << "a template of 20,000 levels loaded";
    } catch (const TemplateError& e) {
        // The source is the whole path as passed to LoadFile, not just the file name.
        EXPECT_EQ(e.source(), deep.string());
        EXPECT_NE(e.message().find("nesting too deep"), std::string::npos) << e.what();
        EXPECT_NE(e.message().find("line 1, column"), std::string::npos) << e.what();
    }
    // Half the limit in objects is still a template, and copies into a scene.
    auto ok = Template::LoadFile(dir.Write("Templates/Ok.json", NestedTemplate(MaxNestingDepth / 2 - 1)));
    Scene scene;
    auto copy = ok->Instantiate(scene);
    int depth = 0;
    // Each object but the leaf has exactly one child, so following the first child counts the
    // levels. With an even limit M, M / 2 - 1 levels nest 2 * (M / 2 - 1) + 1 = M - 1 deep, just
    // inside the limit.
    for (auto* t = &copy->transform; t->childCount() > 0; t = t->GetChild(0)) ++depth;
    EXPECT_EQ(depth, MaxNestingDepth / 2 - 1);
}

TEST(Template, CullingMaskTakesSignedAndUnsignedBits) {
    // The text is spliced in without quotes and so is read as a JSON number. Both -1 and
    // 4294967295 stand for all 32 bits set.
    for (auto [text, bits] : {std::pair{"-1", 0xffffffffu}, {"4294967295", 0xffffffffu}, {"5", 5u}}) {
        auto t = Template::Parse(
            std::string(R"({"name": "A", "components": [{"type": "Camera", "cullingMask": )") + text + "}]}", "m");
        EXPECT_EQ(t->Root().GetComponent<Camera>()->cullingMask.value, bits) << text;
    }
}

// A component type known only to this test. Its tag has to survive both the reading of the JSON
// and the copy made by Instantiate.
class Marker : public Cloneable<Marker> {
public:
    std::string tag;
};

TEST(Template, RegistryAcceptsNewComponentTypes) {
    // Registration must come before Parse, which refuses component types it does not know. The
    // callback receives the object being built and a reader for the component's fields, and
    // attaches the component itself. The test does not undo the registration.
    ComponentRegistry::Register("Marker", [](GameObject& go, FieldReader& f) {
        auto m = std::make_shared<Marker>();
        f.ReadString("tag", m->tag);
        go.AddComponentInstance(m, false);
    });
    EXPECT_TRUE(ComponentRegistry::IsRegistered("Marker"));
    auto t = Template::Parse(R"({"name": "A", "components": [{"type": "Marker", "tag": "x"}]})", "m.json");
    Scene scene;
    EXPECT_EQ(t->Instantiate(scene)->GetComponent<Marker>()->tag, "x");
}

// The paths are those that must exist in each built-in form. A renamed or moved object in a
// built-in template shows up here.
TEST(Template, BuiltInSystemForms) {
    struct Case {
        std::string_view name;
        std::vector<std::string> paths;
    } cases[] = {
        {DefaultTemplates::FadeFormName, {"BG"}},
        {DefaultTemplates::LoadingFormName, {"Description", "ProgressSlider"}},
        {DefaultTemplates::DialogFormName,
         {"Panel/Title", "Panel/Message", "Panel/Modes/Mode1/Confirm/Text", "Panel/Modes/Mode2/Confirm/Text",
          "Panel/Modes/Mode2/Cancel/Text", "Panel/Modes/Mode3/Confirm/Text", "Panel/Modes/Mode3/Cancel/Text",
          "Panel/Modes/Mode3/Other/Text"}},
    };
    // With no template files in the directory, Resolve has to fall back on the built-in forms.
    Vesk::Test::TempDir empty;
    for (auto& c : cases) {
        auto t = DefaultTemplates::Resolve(empty.path(), c.name);
        // A fatal check, since the lines below dereference the template.
        ASSERT_NE(t, nullptr) << c.name;
        auto& root = t->Root();
        EXPECT_EQ(root.name, c.name);
        EXPECT_NE(root.GetComponent<Canvas>(), nullptr) << c.name;
        EXPECT_EQ(root.layer, Layers::UI);
        for (auto& p : c.paths) EXPECT_NE(root.Find(p), nullptr) << c.name << " " << p;
    }
    auto& fade = DefaultTemplates::Get(DefaultTemplates::FadeFormName)->Root();
    EXPECT_NE(fade.Find("BG")->GetComponent<Image>(), nullptr);
    auto& loading = DefaultTemplates::Get(DefaultTemplates::LoadingFormName)->Root();
    EXPECT_NE(loading.Find("Description")->GetComponent<Text>(), nullptr);
    EXPECT_NE(loading.Find("ProgressSlider")->GetComponent<Slider>(), nullptr);
    auto& dialog = DefaultTemplates::Get(DefaultTemplates::DialogFormName)->Root();
    EXPECT_NE(dialog.Find("Panel/Modes/Mode2/Cancel")->GetComponent<Button>(), nullptr);
    // Of the first two button layouts, only Mode1 starts active. Mode2 is present but switched
    // off, and Find still goes through it.
    EXPECT_TRUE(dialog.Find("Panel/Modes/Mode1")->activeSelf());
    EXPECT_FALSE(dialog.Find("Panel/Modes/Mode2")->activeSelf());
    // An unknown name gives null and not an exception, so callers have to check the result.
    EXPECT_EQ(DefaultTemplates::Get("Nope"), nullptr);

    // A product file wins over the built-in one.
    Vesk::Test::TempDir product;
    // The child "Custom" marks this file's content: finding it proves that the file was used and
    // not the built-in form.
    product.Write("Templates/LoadingForm.json", R"({"name": "LoadingForm", "children": [{"name": "Custom"}]})");
    EXPECT_NE(DefaultTemplates::Resolve(product.path(), "LoadingForm")->Root().Find("Custom"), nullptr);
}

TEST(TextAssetFile, LoadsTextAndBytes) {
    Vesk::Test::TempDir dir;
    // The length is passed explicitly because a string built from the bare literal would end at
    // the embedded zero byte. Seven characters of JSON, the zero and the x make 9.
    auto f = dir.Write("BuildInfo.json", std::string("{\"a\":1}\0x", 9));
    auto a = TextAsset::LoadFile(f);
    ASSERT_NE(a, nullptr);
    // The asset's name is the file name without directory or extension.
    EXPECT_EQ(a->name(), "BuildInfo");
    EXPECT_EQ(a->text().size(), 9u);
    EXPECT_EQ(a->bytes()[8], 'x');
    // Unlike Template::LoadFile, a file that cannot be read gives null here and not an exception.
    EXPECT_EQ(TextAsset::LoadFile(dir / "missing.json"), nullptr);
    EXPECT_EQ(TextAsset::LoadFile(dir.path()), nullptr) << "a directory is no asset";
}

}  // namespace
