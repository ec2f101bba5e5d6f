#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Camera.h"
#include "engine/Clone.h"
#include "engine/ComponentRef.h"
#include "engine/Math.h"

namespace Vesk::Engine {

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

// Root of a UI tree.
class Canvas : public Cloneable<Canvas> {
public:
    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    ComponentRef<Camera> worldCamera;  // used in ScreenSpaceCamera and WorldSpace
    float planeDistance = 100.0f;
    int sortingOrder = 0;
    bool overrideSorting = false;  // nested canvas: use its own sortingOrder
    std::string sortingLayerName = "Default";
    void OnAfterClone(const CloneContext& ctx) override { ctx.Remap(worldCamera); }
};

class Sprite;
class Texture2D;
class RenderTexture;

// A coloured (optionally sprite-textured) rectangle.
class Image : public Cloneable<Image> {
public:
    // Simple stretches the sprite over the rectangle; Sliced keeps the sprite's borders
    // unstretched (9-slicing); Filled shows fillAmount of it, from the left.
    enum class Type { Simple = 0, Sliced = 1, Filled = 2 };
    Color color = Color::White();
    std::string sprite;  // sprite name, "" for a plain colour; "Tag/name" names a sprite of an atlas
    bool raycastTarget = true;
    float fillAmount = 1.0f;
    Type type = Type::Simple;
    // The sprite itself, when code holds one; wins over the name.
    std::shared_ptr<Sprite> spriteAsset;
};

// A rectangle showing a whole texture or a render texture (the render texture wins).
class RawImage : public Cloneable<RawImage> {
public:
    Color color = Color::White();
    std::shared_ptr<Texture2D> texture;
    std::shared_ptr<RenderTexture> renderTexture;
    Rect uvRect{0, 0, 1, 1};
    bool raycastTarget = true;
};

// Where a label's lines sit inside its rectangle.
enum class TextAnchor {
    UpperLeft = 0,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight
};

// A label. With supportRichText it reads <b>, <i>, <color=#rrggbb[aa]> and <size=N> tags.
class Text : public Cloneable<Text> {
public:
    std::string text;
    Color color = Color::Black();
    int fontSize = 14;
    bool supportRichText = true;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;  // break lines at the rectangle's width
    bool raycastTarget = true;
};

// A value between minValue and maxValue. Listeners are not copied by Instantiate.
class Slider : public Cloneable<Slider> {
public:
    Slider() = default;
    Slider(const Slider& other);
    float minValue = 0.0f;
    float maxValue = 1.0f;
    bool wholeNumbers = false;
    float value() const { return m_Value; }
    // Clamps to [minValue, maxValue] (rounded with wholeNumbers); notifies on a change.
    void SetValue(float v);
    float normalizedValue() const;
    void SetNormalizedValue(float t);
    std::vector<std::function<void(float)>> onValueChanged;

private:
    float m_Value = 0.0f;
};

// Alpha and interaction of a sub-tree; alphas multiply down the tree.
class CanvasGroup : public Cloneable<CanvasGroup> {
public:
    float alpha = 1.0f;
    bool interactable = true;
    bool blocksRaycasts = true;
    bool ignoreParentGroups = false;
    // Product of the group alphas from `go` up to the first group that ignores its parents.
    static float EffectiveAlpha(const GameObject& go);
    // False when any group on the way up (same rule) is not interactable.
    static bool EffectiveInteractable(const GameObject& go);
};

// Marks a canvas as a receiver of pointer input: without one, the canvas's graphics are not hit
// by pointer events. Headless: only the flag and its settings are kept.
class GraphicRaycaster : public Cloneable<GraphicRaycaster> {
public:
    bool ignoreReversedGraphics = true;
    // True when pointer input would reach this canvas: enabled on an active object.
    bool IsReceiving() const;
};

// A pressable button. Click() is what pointer input (or a test) calls. Listeners are not copied.
class Button : public Cloneable<Button> {
public:
    Button() = default;
    Button(const Button& other) : Cloneable<Button>(other), interactable(other.interactable) {}
    bool interactable = true;
    std::vector<std::function<void()>> onClick;
    // Runs the listeners when the button is enabled, active and interactable (also through its
    // canvas groups); returns whether it did.
    bool Click();
};

}  // namespace Vesk::Engine
