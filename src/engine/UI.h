#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Camera.h"
#include "engine/Clone.h"
#include "engine/ComponentRef.h"
#include "engine/Math.h"
#include "engine/PointerEvents.h"

namespace Vesk::Engine {

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

// Vertex channels beyond position, colour and uv0 that a canvas hands to draw programs; a
// channel the canvas does not pass reaches them as zeros.
enum class AdditionalCanvasShaderChannels : int { None = 0, TexCoord1 = 1, TexCoord2 = 2, TexCoord3 = 4 };

// Root of a UI tree.
class Canvas : public Cloneable<Canvas> {
public:
    int additionalShaderChannels = 0;  // AdditionalCanvasShaderChannels flags
    bool Passes(AdditionalCanvasShaderChannels ch) const {
        return (additionalShaderChannels & static_cast<int>(ch)) != 0;
    }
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
struct Material;

// One vertex of a UI graphic's mesh: position in the graphic's rectangle space (origin at the
// pivot, y up), colour, and three texture channels of four floats (uv0 the main texture's
// coordinate, v growing upwards).
struct UIVertex {
    struct UV {
        float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
        friend bool operator==(UV a, UV b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
    };
    Vector3 position;
    Color color = Color::White();
    UV uv0, uv1, uv2;
};

// The mesh of a graphic while it is rebuilt: vertices and a triangle list over them.
class VertexHelper {
public:
    void Clear() { m_Vertices.clear(), m_Indices.clear(); }
    int currentVertCount() const { return static_cast<int>(m_Vertices.size()); }
    int currentIndexCount() const { return static_cast<int>(m_Indices.size()); }
    void AddVert(const UIVertex& v) { m_Vertices.push_back(v); }
    void AddVert(Vector3 position, Color color, UIVertex::UV uv0);
    void AddTriangle(int a, int b, int c) { m_Indices.insert(m_Indices.end(), {a, b, c}); }
    // A rectangle as four vertices (bottom-left, bottom-right, top-right, top-left) and the
    // triangles (0, 1, 2), (2, 3, 0), each running along two sides; uv is (uMin, vMin, uMax,
    // vMax). Nothing for an empty rectangle.
    void AddQuad(Rect r, UIVertex::UV uv, Color c);
    // Out-of-range indices read a default vertex and write nothing.
    void PopulateUIVertex(UIVertex& v, int i) const;
    void SetUIVertex(const UIVertex& v, int i);
    // The triangle list expanded: three vertices per triangle.
    void GetUIVertexStream(std::vector<UIVertex>& stream) const;
    // Appends a triangle list (three vertices each; a trailing remainder is ignored).
    void AddUIVertexTriangleStream(const std::vector<UIVertex>& stream);
    const std::vector<UIVertex>& vertices() const { return m_Vertices; }
    const std::vector<int>& indices() const { return m_Indices; }

private:
    std::vector<UIVertex> m_Vertices;
    std::vector<int> m_Indices;
};

// A component that rewrites the mesh of the graphic on its object whenever that graphic is
// rebuilt, before it is drawn; several run in component order.
class IMeshModifier {
public:
    virtual ~IMeshModifier() = default;
    virtual void ModifyMesh(VertexHelper& vh) = 0;
};

// A graphic that decides, point by point, whether pointer input hits it (false: the input
// passes through to what lies below). The event system asks it with a screen point.
class ICanvasRaycastFilter {
public:
    virtual ~ICanvasRaycastFilter() = default;
    virtual bool IsRaycastLocationValid(Vector2 screenPoint, const Camera* eventCamera) const = 0;
};

// Base of everything a canvas draws. The renderer rebuilds the mesh of every graphic it draws
// each frame: the graphic's own geometry, then the object's mesh modifiers; a material with a
// draw program (engine/RenderProgram.h) changes how the result is drawn.
class Graphic : public Component {
public:
    std::shared_ptr<Material> material;
    // The stand-in rebuilds every frame, so these only count the requests (for diagnostics and
    // tests); the next drawn frame always shows the change.
    void SetVerticesDirty() { ++m_VerticesDirty; }
    void SetMaterialDirty() { ++m_MaterialDirty; }
    void SetAllDirty() { SetVerticesDirty(), SetMaterialDirty(); }
    uint64_t verticesDirtyCount() const { return m_VerticesDirty; }
    uint64_t materialDirtyCount() const { return m_MaterialDirty; }
    // The nearest enabled canvas at or above this object.
    Canvas* canvas() const;
    // A graphic that builds its own mesh fills `vh` (in `rect`'s space) and returns true; the
    // built-in graphics are tessellated by the renderer.
    virtual bool OnPopulateMesh(VertexHelper& /*vh*/, const Rect& /*rect*/) { return false; }
    // Runs the enabled mesh modifiers of this object on `vh`, in component order.
    void ApplyMeshModifiers(VertexHelper& vh) const;

protected:
    Graphic() = default;
    Graphic(const Graphic& other) : Component(other), material(other.material) {}

private:
    uint64_t m_VerticesDirty = 0, m_MaterialDirty = 0;
};

// Where a UI object sits: its rectangle (origin at the pivot) and the map from its local space
// to its root canvas's space (canvas units, y up; for screen canvases one unit is one pixel
// from the lower-left corner). This is the renderer's layout, computed on demand.
struct UILayout {
    Rect rect;
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // canvas = (a x + c y + e, b x + d y + f)
    Vector2 ToCanvas(Vector2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // False for a degenerate map.
    bool ToLocal(Vector2 canvasPoint, Vector2& local) const;
    // Nullopt for an object under no canvas. The screen size is Screen::width and height.
    static std::optional<UILayout> Of(const GameObject& go);
    // The layout of the root canvas object `root` (what its tree is laid out in).
    static UILayout Root(const GameObject& root, const Canvas& canvas, int screenWidth, int screenHeight);
    // The layout of `child` inside `parent`'s (RectTransform anchors, pivot, size; the local
    // position, Z rotation and scale of its transform on top).
    static UILayout Child(const UILayout& parent, const GameObject& child);

    // Pointer input meets the UI where the renderer draws it. Maps a screen point into `go`'s
    // local space (origin at its pivot) and gives its rectangle there: screen-space canvases
    // are drawn flat in pixels, with or without a camera; a world-space canvas's plane is met by
    // `camera`'s ray (the screen's normal without one). False under no canvas, for a degenerate
    // map, or a canvas plane the ray misses.
    static bool ScreenToLocal(const GameObject& go, Vector2 screen, const Camera* camera, Vector2& local, Rect& rect);
    // Whether the drawn rectangle of `go` holds the screen point (edges included).
    static bool ContainsScreenPoint(const GameObject& go, Vector2 screen, const Camera* camera);
    // Where a point of `go`'s local space is drawn on the screen; false under no canvas or
    // behind a perspective camera.
    static bool LocalToScreen(const GameObject& go, Vector2 local, const Camera* camera, Vector2& screen);
    // The screen positions of the drawn rectangle's four corners; false when one has none (under
    // no canvas, or behind a perspective camera).
    static bool ScreenCorners(const GameObject& go, const Camera* camera, Vector2 (&corners)[4]);
};

// A coloured (optionally sprite-textured) rectangle.
class Image : public Cloneable<Image, Graphic> {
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
    // spriteAsset, or the named sprite of a registered atlas (nothing is requested).
    const Sprite* activeSprite() const;
    // The image's mesh for a sprite in `rect` (how the renderer draws it: one quad, nine for
    // Sliced, the filled part for Filled), in the image's colour times `alpha`.
    void PopulateMesh(VertexHelper& vh, const Rect& rect, const Sprite* withSprite, float alpha = 1.0f) const;
};

// A sprite's outer texture rectangle (uMin, vMin, uMax, vMax) in uv0 terms (v up); the whole
// texture (0, 0, 1, 1) for none.
UIVertex::UV SpriteOuterUV(const Sprite* sprite);

// A rectangle showing a whole texture or a render texture (the render texture wins).
class RawImage : public Cloneable<RawImage, Graphic> {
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
class Text : public Cloneable<Text, Graphic> {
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

// A pressable button. A click of the primary button (or a touch) calls Click(); a test may call
// it directly. Listeners are not copied. Derived buttons extend the pointer handlers and call
// these first.
class Button : public Cloneable<Button>,
               public IPointerDownHandler,
               public IPointerUpHandler,
               public IPointerEnterHandler,
               public IPointerExitHandler,
               public IPointerClickHandler {
public:
    Button() = default;
    Button(const Button& other) : Cloneable<Button>(other), interactable(other.interactable) {}
    bool interactable = true;
    std::vector<std::function<void()>> onClick;
    // Runs the listeners when the button is enabled, active and interactable (also through its
    // canvas groups); returns whether it did.
    bool Click();
    // Interactable here and through every canvas group above.
    bool IsInteractable() const;

    void OnPointerDown(PointerEventData& eventData) override;
    void OnPointerUp(PointerEventData& eventData) override;
    void OnPointerEnter(PointerEventData& eventData) override;
    void OnPointerExit(PointerEventData& eventData) override;
    void OnPointerClick(PointerEventData& eventData) override;
    bool isPointerDown() const { return m_PointerDown; }
    bool isPointerInside() const { return m_PointerInside; }

private:
    bool m_PointerDown = false;
    bool m_PointerInside = false;
};

}  // namespace Vesk::Engine
