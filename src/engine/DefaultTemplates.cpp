/*
 * Holds the JSON text of three system forms and hands them out as shared Template objects. Resolve
 * is the widest entry point: it tries the product's own file, then falls back to Get, which
 * fetches the text through Json and builds the Template on the first request. Built-in templates
 * stay in a cache for the life of the process, guarded by a mutex. Templates from product files
 * bypass that cache and are loaded again at each Resolve.
 */
#include "engine/DefaultTemplates.h"

#include <map>
#include <mutex>
#include <string>

namespace Vesk::Engine {
namespace {

// Sorting order 1000 puts the fade above the dialog (950) and the loading form (900). BG starts
// with alpha 0, so the form is invisible until its colour is changed. Both raycastTarget and
// blocksRaycasts are off, so the full-screen image does not take pointer input from the forms
// beneath it.
constexpr std::string_view kFadeForm = R"json({
  "name": "UIFadeForm", "layer": "UI",
  "components": [
    {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "pivot": [0, 0], "sizeDelta": [0, 0]},
    {"type": "Canvas", "renderMode": "ScreenSpaceOverlay", "sortingOrder": 1000, "overrideSorting": true},
    {"type": "CanvasGroup", "interactable": false, "blocksRaycasts": false}
  ],
  "children": [
    {"name": "BG", "layer": "UI", "components": [
      {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
      {"type": "Image", "color": [0, 0, 0, 0], "raycastTarget": false}
    ]}
  ]
})json";

// The lowest of the three forms, at 900, so a dialog can appear over it. Description and
// ProgressSlider stretch along the bottom edge, where a sizeDelta width of -200 means the parent's
// width less 200: 1720 in a parent 1920 wide, or 100 free on each side. The slider covers heights
// 40 to 60 and the text 80 to 120, which leaves 20 between them. The slider runs from 0 to 1, so
// progress is set as a fraction.
constexpr std::string_view kLoadingForm = R"json({
  "name": "LoadingForm", "layer": "UI",
  "components": [
    {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "pivot": [0, 0], "sizeDelta": [0, 0]},
    {"type": "Canvas", "renderMode": "ScreenSpaceOverlay", "sortingOrder": 900, "overrideSorting": true}
  ],
  "children": [
    {"name": "Background", "layer": "UI", "components": [
      {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
      {"type": "Image", "color": [0, 0, 0, 1]}
    ]},
    {"name": "Description", "layer": "UI", "components": [
      {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 0], "pivot": [0.5, 0],
       "anchoredPosition": [0, 80], "sizeDelta": [-200, 40]},
      {"type": "Text", "text": "", "color": [1, 1, 1, 1], "fontSize": 24}
    ]},
    {"name": "ProgressSlider", "layer": "UI", "components": [
      {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 0], "pivot": [0.5, 0],
       "anchoredPosition": [0, 40], "sizeDelta": [-200, 20]},
      {"type": "Slider", "minValue": 0, "maxValue": 1, "value": 0}
    ], "children": [
      {"name": "Fill", "layer": "UI", "components": [
        {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
        {"type": "Image", "color": [1, 1, 1, 1]}
      ]}
    ]}
  ]
})json";

// The Panel is 800 by 480. Title takes 20 to 80 from the top, Modes 20 to 100 from the bottom, and
// Message fills the 760 by 260 between them with gaps of 20, so changing one height means
// adjusting the offsets of the others. Only Mode1 starts active; the modes overlap completely, so
// just one should be active at a time. In Mode2 the buttons span -280 to -40 and 40 to 280. Mode3
// needs narrower ones: three of 220 at -260, 0 and 260 span 740 of the 760 available.
constexpr std::string_view kDialogForm = R"json({
  "name": "DialogForm", "layer": "UI",
  "components": [
    {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "pivot": [0, 0], "sizeDelta": [0, 0]},
    {"type": "Canvas", "renderMode": "ScreenSpaceOverlay", "sortingOrder": 950, "overrideSorting": true},
    {"type": "CanvasGroup"}
  ],
  "children": [
    {"name": "Mask", "layer": "UI", "components": [
      {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
      {"type": "Image", "color": [0, 0, 0, 0.6]}
    ]},
    {"name": "Panel", "layer": "UI", "components": [
      {"type": "RectTransform", "sizeDelta": [800, 480]},
      {"type": "Image", "color": [0.15, 0.15, 0.18, 1]}
    ], "children": [
      {"name": "Title", "layer": "UI", "components": [
        {"type": "RectTransform", "anchorMin": [0, 1], "anchorMax": [1, 1], "pivot": [0.5, 1],
         "anchoredPosition": [0, -20], "sizeDelta": [-40, 60]},
        {"type": "Text", "color": [1, 1, 1, 1], "fontSize": 32}
      ]},
      {"name": "Message", "layer": "UI", "components": [
        {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "offsetMin": [20, 120], "offsetMax": [-20, -100]},
        {"type": "Text", "color": [1, 1, 1, 1], "fontSize": 24}
      ]},
      {"name": "Modes", "layer": "UI", "components": [
        {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 0], "pivot": [0.5, 0],
         "anchoredPosition": [0, 20], "sizeDelta": [-40, 80]}
      ], "children": [
        {"name": "Mode1", "layer": "UI", "components": [
          {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}
        ], "children": [
          {"name": "Confirm", "layer": "UI", "components": [
            {"type": "RectTransform", "sizeDelta": [240, 70]}, {"type": "Image"}, {"type": "Button"}
          ], "children": [
            {"name": "Text", "layer": "UI", "components": [
              {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
              {"type": "Text", "fontSize": 26}
            ]}
          ]}
        ]},
        {"name": "Mode2", "layer": "UI", "active": false, "components": [
          {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}
        ], "children": [
          {"name": "Confirm", "layer": "UI", "components": [
            {"type": "RectTransform", "anchoredPosition": [-160, 0], "sizeDelta": [240, 70]}, {"type": "Image"}, {"type": "Button"}
          ], "children": [
            {"name": "Text", "layer": "UI", "components": [
              {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
              {"type": "Text", "fontSize": 26}
            ]}
          ]},
          {"name": "Cancel", "layer": "UI", "components": [
            {"type": "RectTransform", "anchoredPosition": [160, 0], "sizeDelta": [240, 70]}, {"type": "Image"}, {"type": "Button"}
          ], "children": [
            {"name": "Text", "layer": "UI", "components": [
              {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
              {"type": "Text", "fontSize": 26}
            ]}
          ]}
        ]},
        {"name": "Mode3", "layer": "UI", "active": false, "components": [
          {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}
        ], "children": [
          {"name": "Confirm", "layer": "UI", "components": [
            {"type": "RectTransform", "anchoredPosition": [-260, 0], "sizeDelta": [220, 70]}, {"type": "Image"}, {"type": "Button"}
          ], "children": [
            {"name": "Text", "layer": "UI", "components": [
              {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
              {"type": "Text", "fontSize": 26}
            ]}
          ]},
          {"name": "Cancel", "layer": "UI", "components": [
            {"type": "RectTransform", "sizeDelta": [220, 70]}, {"type": "Image"}, {"type": "Button"}
          ], "children": [
            {"name": "Text", "layer": "UI", "components": [
              {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
              {"type": "Text", "fontSize": 26}
            ]}
          ]},
          {"name": "Other", "layer": "UI", "components": [
            {"type": "RectTransform", "anchoredPosition": [260, 0], "sizeDelta": [220, 70]}, {"type": "Image"}, {"type": "Button"}
          ], "children": [
            {"name": "Text", "layer": "UI", "components": [
              {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
              {"type": "Text", "fontSize": 26}
            ]}
          ]}
        ]}
      ]}
    ]}
  ]
})json";

}  // namespace

// The match is exact and case-sensitive. The views point at string literals, so they stay valid
// for the whole run and callers need not copy them.
std::string_view DefaultTemplates::Json(std::string_view name) {
    if (name == FadeFormName) return kFadeForm;
    if (name == LoadingFormName) return kLoadingForm;
    if (name == DialogFormName) return kDialogForm;
    return {};
}

// Each caller asking for the same name gets the same Template object, so a change made through one
// pointer is seen by the others.
std::shared_ptr<Template> DefaultTemplates::Get(std::string_view name) {
    auto text = Json(name);
    // Unknown names leave before the lock and never enter the cache, which therefore holds at most
    // one entry per built-in form.
    if (text.empty()) return nullptr;
    static std::mutex s_Mutex;
    // The transparent comparator std::less<> lets find take the string_view directly, without
    // building a std::string for each lookup.
    static std::map<std::string, std::shared_ptr<Template>, std::less<>> s_Cache;
    // Held across both the lookup and the creation below, so two threads asking for a form for the
    // first time cannot both build it. If creation throws, nothing has been stored and the next
    // call tries again.
    std::lock_guard lock(s_Mutex);
    auto it = s_Cache.find(name);
    if (it != s_Cache.end()) return it->second;
    auto t = Template::ParseOnFirstUse(text, "built-in template " + std::string(name));
    s_Cache.emplace(std::string(name), t);
    return t;
}

// For "DialogForm" the file tried is productDir/Templates/DialogForm.json. As the file is checked
// before the name, a product can also supply templates that have no built-in counterpart; with
// neither a file nor a built-in form the result is nullptr.
std::shared_ptr<Template> DefaultTemplates::Resolve(const std::filesystem::path& productDir, std::string_view name) {
    auto file = productDir / "Templates" / (std::string(name) + ".json");
    // With an error code the check reports a missing or unreadable path as false instead of
    // throwing, so such a product gets the built-in form. Once a regular file is found there is no
    // fallback: a failure to load it reaches the caller.
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return Template::LoadFile(file);
    return Get(name);
}

}  // namespace Vesk::Engine
