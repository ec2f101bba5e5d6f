#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/ParticleSystem.h"
#include "engine/Sprite.h"
#include "engine/Template.h"

namespace Vesk::Engine {

struct ImageData;

// The project's sorting layers, drawn in list order ("Default" is always there). A renderer's
// sortingLayerName picks one; unknown names sort as "Default".
class SortingLayer {
public:
    static int GetLayerValueFromName(std::string_view name);
    // Replaces the list; "Default" is added at the front when missing.
    static void SetLayers(std::vector<std::string> names);
    static const std::vector<std::string>& layers();
    static void Reset();
};

// A texture a camera can draw into. Its pixels live with the renderer; `pixels` holds the
// last copy read back (a capture into it fills them).
class RenderTexture : public Object {
public:
    RenderTexture() = default;
    RenderTexture(int w, int h) : width(w), height(h) {}
    int width = 256;
    int height = 256;
    std::string_view TypeName() const override { return "RenderTexture"; }
    std::shared_ptr<const ImageData> pixels;
    // Bumped whenever pixels are written from the CPU side so the renderer uploads them.
    uint64_t pixelsVersion = 0;
};

// A sprite in the world, one world unit per sprite.pixelsPerUnit pixels, centred on its pivot.
class SpriteRenderer : public Cloneable<SpriteRenderer> {
public:
    std::shared_ptr<Sprite> sprite;
    std::string spriteName;  // "Tag/name" of an atlas sprite, used when `sprite` is not set
    Color color = Color::White();
    bool flipX = false;
    bool flipY = false;
    int sortingOrder = 0;
    std::string sortingLayerName = "Default";
    std::shared_ptr<Material> sharedMaterial;
};

// A strip through `positions`, its width and colour going from the start values to the end ones.
class LineRenderer : public Cloneable<LineRenderer> {
public:
    std::vector<Vector3> positions;
    float startWidth = 1.0f;
    float endWidth = 1.0f;
    Color startColor = Color::White();
    Color endColor = Color::White();
    bool useWorldSpace = true;  // false: positions are in the object's local space
    bool loop = false;          // join the last point back to the first
    int sortingOrder = 0;
    std::string sortingLayerName = "Default";
    std::shared_ptr<Material> sharedMaterial;

    int positionCount() const { return static_cast<int>(positions.size()); }
    void SetPositionCount(int n) { positions.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    void SetPosition(int index, Vector3 p) {
        if (index >= 0 && index < positionCount()) positions[static_cast<size_t>(index)] = p;
    }
};

// Triangles with per-vertex colours and up to three texture-coordinate channels (uv for the
// material's main texture, uv2 for its detail texture, uv3 for its emission texture).
class Mesh : public Object {
public:
    std::vector<Vector3> vertices;
    std::vector<Color> colors;  // empty: white
    std::vector<Vector2> uv, uv2, uv3;
    std::vector<int> triangles;  // three vertex indices per triangle
    std::string_view TypeName() const override { return "Mesh"; }
    void Clear() { vertices.clear(), colors.clear(), uv.clear(), uv2.clear(), uv3.clear(), triangles.clear(); }
};

class MeshFilter : public Cloneable<MeshFilter> {
public:
    std::shared_ptr<Mesh> mesh;
};

// Draws the mesh of the MeshFilter on the same object with its material.
class MeshRenderer : public Cloneable<MeshRenderer> {
public:
    std::shared_ptr<Material> sharedMaterial;
    int sortingOrder = 0;
    std::string sortingLayerName = "Default";
};

// Template readers of the drawing components (see docs/templates.md).
void RegisterRenderTemplateTypes(std::map<std::string, ComponentRegistry::Reader>& readers);
// The material object of a template ({"name", "renderQueue", "blend", "color"}).
std::shared_ptr<Material> ReadMaterial(FieldReader& f, const std::string& key);

}  // namespace Vesk::Engine
