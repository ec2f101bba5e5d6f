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

enum class RenderTextureFormat { ARGB32 = 0, ARGBHalf = 2 };
enum class FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 };

// A texture a camera can draw into. Its pixels live with the renderer; `pixels` holds the
// last copy read back (a capture into it fills them). A half-float texture keeps what image
// steps write (engine/RenderProgram.h: Graphics::Blit) as floats in `texels` and converts them
// to `pixels` for display.
class RenderTexture : public Object {
public:
    RenderTexture() = default;
    RenderTexture(int w, int h) : width(w), height(h) {}
    RenderTexture(int w, int h, int depthBits, RenderTextureFormat f)
        : width(w), height(h), depth(depthBits), format(f) {}
    int width = 256;
    int height = 256;
    int depth = 0;  // depth-buffer bits; the 2D renderer keeps none
    RenderTextureFormat format = RenderTextureFormat::ARGB32;
    FilterMode filterMode = FilterMode::Bilinear;
    std::string_view TypeName() const override { return "RenderTexture"; }
    std::shared_ptr<const ImageData> pixels;
    // Bumped whenever pixels are written from the CPU side so the renderer uploads them.
    uint64_t pixelsVersion = 0;
    // Half-float content: RGBA floats, rows top to bottom (width * height * 4).
    std::vector<float> texels;
    uint64_t texelsVersion = 0;
    // Bumped by every write of an image step (Blit), so the renderer can tell a written target.
    uint64_t writeCount = 0;
    // Brings `pixels` up to date with `texels` (half-float textures; the renderer calls it).
    void UpdateDisplayPixels();

    // Pooled textures for image steps: a free one of that size and format, or a new one.
    static std::shared_ptr<RenderTexture> GetTemporary(int w, int h, int depthBits = 0,
                                                       RenderTextureFormat f = RenderTextureFormat::ARGB32);
    static void ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture);
    // Temporaries handed out and not released yet.
    static int TemporariesInUse();

private:
    uint64_t m_DisplayedTexels = 0;
};

// A component on a camera's object that works on the camera's rendered image: the renderer
// hands every enabled, started one, once per frame it draws that camera, the picture (src) and the
// camera's target (dst), in component order. What a step writes to dst is shown; a chain that
// writes nothing to dst leaves the camera's picture as drawn.
class PostRenderImageStep {
public:
    virtual ~PostRenderImageStep() = default;
    virtual void OnRenderImage(RenderTexture& src, RenderTexture& dst) = 0;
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

enum class MeshTopology { Triangles = 0, Lines = 1 };

// Triangles with per-vertex colours and up to three texture-coordinate channels (uv for the
// material's main texture, uv2 for its detail texture, uv3 for its emission texture). A line
// mesh (topology Lines) holds index pairs in `lines`: the renderer draws nothing of it, particle
// systems emit along it.
class Mesh : public Object {
public:
    std::vector<Vector3> vertices;
    std::vector<Color> colors;  // empty: white
    std::vector<Vector2> uv, uv2, uv3;
    std::vector<int> triangles;  // three vertex indices per triangle
    std::vector<int> lines;      // two vertex indices per line
    MeshTopology topology = MeshTopology::Triangles;
    std::string_view TypeName() const override { return "Mesh"; }
    void Clear() {
        vertices.clear(), colors.clear(), uv.clear(), uv2.clear(), uv3.clear(), triangles.clear(), lines.clear();
    }
    void SetIndices(std::vector<int> indices, MeshTopology t) {
        topology = t;
        (t == MeshTopology::Lines ? lines : triangles) = std::move(indices);
    }
    // Kept for callers that ask; the stand-in's meshes have nothing to reorder.
    void Optimize() {}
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
