/*
 * Turns a scene into SDL_RenderGeometry calls, one frame at a time. Render walks the scene once to
 * list cameras, world renderers and canvases, then each camera projects what it sees into vertices
 * already in target pixels, grouped as items that own runs of pieces. Flush sorts the items, joins
 * neighbours that share texture and blend mode, submits them and empties the shared buffers, so it
 * has to run before another target is drawn. A camera with image steps draws into an intermediate
 * texture first, and the steps work on pixels read back from it. The screen target is bound again
 * after each camera, and overlay canvases come last.
 */
#include "engine/RenderFrame.h"

#include <algorithm>
#include <cstring>

#include "engine/Camera.h"
#include "engine/Console.h"
#include "engine/RectTransform.h"
#include "engine/RenderCanvas.h"
#include "engine/RenderComponents.h"
#include "engine/RenderDevice.h"
#include "engine/RenderInternal.h"
#include "engine/RenderProgram.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/UI.h"

namespace Vesk::Engine {

namespace {
// A sortable unit of a pass: a renderer, or a whole canvas, owning a run of pieces.
struct Item {
    // firstPiece and pieceCount select a run in pass.pieces. Sorting moves only items, so the
    // pieces inside one keep the order they were emitted in.
    int queue = 3000, layer = 0, order = 0;
    float distance = 0.0f;
    uint32_t seq = 0;
    uint32_t firstPiece = 0, pieceCount = 0;
};

// Queue, layer and order sort low to high, distance sorts high to low. With equal queue, layer and
// order, an item at distance 12 is drawn before one at 5 and is covered by it. Equal distances
// fall back to scene order, which keeps the result the same from frame to frame.
bool DrawsBefore(const Item& x, const Item& y) {
    if (x.queue != y.queue) return x.queue < y.queue;
    if (x.layer != y.layer) return x.layer < y.layer;
    if (x.order != y.order) return x.order < y.order;
    if (x.distance != y.distance) return x.distance > y.distance;  // painter's order: far first
    return x.seq < y.seq;
}

// How a camera maps world points to its target's pixels.
struct View {
    // Size of the target in pixels. Project puts the camera's axis at its middle, 640, 360 for a
    // 1280 by 720 target.
    int width = 0, height = 0;
    Vector3 position;
    Quaternion inverseRotation;
    bool orthographic = true;
    float scale = 1.0f;  // pixels per world unit (orthographic) or the focal length in pixels
    float nearClip = 0.3f;

    // False for a point behind the near plane of a perspective camera.
    bool Project(Vector3 world, SDL_FPoint& out, float& depth) const {
        // World to camera space: x right, y up, z forward. The depth is written before the near
        // test, so a caller that ignores the result can still sort by it. An orthographic view
        // rejects nothing, not even points with negative depth.
        Vector3 v = inverseRotation * (world - position);
        depth = v.z;
        float s = scale;
        if (!orthographic) {
            if (v.z < nearClip) return false;
            s = scale / v.z;
        }
        // Camera y points up and pixel y points down, hence the minus. At 72 pixels per unit on
        // 1280 by 720, a camera-space point (1, 2) lands on (712, 216).
        out = {width * 0.5f + v.x * s, height * 0.5f - v.y * s};
        return true;
    }
    // Converts world sizes such as particle size and line width to pixels at one depth. A depth of
    // zero or less falls back to the plain scale instead of dividing by it.
    float PixelsPerUnitAt(float depth) const { return orthographic || depth <= 0 ? scale : scale / depth; }
};

View MakeView(const Camera& cam, int w, int h) {
    View v;
    v.width = w;
    v.height = h;
    const Transform& t = cam.gameObject()->transform;
    v.position = t.position();
    v.inverseRotation = t.rotation().Inverse();
    v.orthographic = cam.orthographic;
    v.nearClip = cam.nearClipPlane;
    // orthographicSize is half the view height in world units: size 5 on a 720 pixel target gives
    // 360 / 5 = 72 pixels per unit. In perspective, dividing by 360 rather than 180 turns the full
    // angle into half of it in radians, so 60 degrees gives 360 / tan(30°), about 623.5. The clamp
    // keeps the tangent positive and finite.
    if (cam.orthographic)
        v.scale = cam.orthographicSize > 0 ? h * 0.5f / cam.orthographicSize : 1.0f;
    else
        v.scale = h * 0.5f / std::tan(std::clamp(cam.fieldOfView, 1.0f, 179.0f) * 3.14159265f / 360.0f);
    return v;
}

// A renderer without a material sorts at 3000, the same queue EmitCanvas gives every canvas.
int QueueOf(const std::shared_ptr<Material>& m) { return m ? m->renderQueue : 3000; }
}  // namespace

struct FrameRenderer::Impl {
    // The device has to outlive this object, because the renderer pointer, the canvas builder and
    // stepTarget all depend on its SDL renderer.
    explicit Impl(RenderDevice& d) : device(d), r(d.renderer()), canvases(d.renderer()) {}
    ~Impl() {
        if (stepTarget) SDL_DestroyTexture(stepTarget);
    }

    RenderDevice& device;
    SDL_Renderer* r;
    CanvasBuilder canvases;  // owns the texture and label caches
    Stats stats;

    struct CameraRef {
        Camera* camera;
        uint32_t seq;
    };
    struct WorldRef {
        Component* component;
        uint32_t seq;
    };
    std::vector<CameraRef> cameras;
    std::vector<WorldRef> world;
    std::vector<Particle> particles;
    // Geometry gathered since the last Flush. Its vertices are pixels of one particular target, so
    // two targets can't share a pass.
    Geometry pass;
    std::vector<Item> items;
    // Index list of the draw call being built in Flush, kept as a member so its memory is reused.
    std::vector<int> batch;

    void Collect(const Scene& scene);
    void CollectDrawers(GameObject& g, uint32_t& seq);
    void Walk(GameObject& g, uint32_t& seq, const std::function<void(GameObject&)>& visit);
    void RenderCamera(Camera& cam);
    void EmitWorld(Component& c, uint32_t seq, const View& view);
    void EmitSprite(SpriteRenderer& s, uint32_t seq, const View& view);
    void EmitParticles(ParticleSystemRenderer& pr, uint32_t seq, const View& view);
    void EmitLine(LineRenderer& l, uint32_t seq, const View& view);
    void EmitMesh(MeshRenderer& mr, uint32_t seq, const View& view);
    void EmitCanvas(const CanvasUnit& u, const View* view, int w, int h);
    // The returned reference points into the items vector and is good only until the next
    // BeginItem. Until EndItem runs the item has no pieces and would draw nothing.
    Item& BeginItem(int queue, const std::string& sortingLayer, int order, float distance, uint32_t seq) {
        items.push_back({queue, SortingLayer::GetLayerValueFromName(sortingLayer), order, distance, seq,
                         static_cast<uint32_t>(pass.pieces.size()), 0});
        return items.back();
    }
    // An item placed at its object's position (its distance from the camera).
    Item& BeginObjectItem(const Transform& t, const std::shared_ptr<Material>& mat, const std::string& layer, int order,
                          uint32_t seq, const View& view) {
        // The result is ignored on purpose: the depth is set even when the origin lies behind the
        // near plane, and parts of the object may still be in front of it.
        float depth = 0;
        SDL_FPoint ignored;
        view.Project(t.position(), ignored, depth);
        return BeginItem(QueueOf(mat), layer, order, depth, seq);
    }
    // Claims every piece added since BeginItem, so items can't be nested or interleaved.
    void EndItem(Item& item) { item.pieceCount = static_cast<uint32_t>(pass.pieces.size()) - item.firstPiece; }
    // Always opens a new piece, unlike Geometry::Begin, which may extend the last one. Extending
    // would hand this item's triangles to the item before it and break the sort. The count starts
    // at 0 and the caller or Quad raises it.
    void NewPiece(SDL_Texture* tex, SDL_BlendMode blend) {
        pass.pieces.push_back({tex, blend, static_cast<uint32_t>(pass.indices.size()), 0});
    }
    void Flush();
    void Clear(Color c, bool opaque);

    // The post-render image steps of a camera: its picture is drawn into stepTarget, read back
    // into stepSource, and handed to the steps with the camera's target.
    SDL_Texture* stepTarget = nullptr;
    int stepWidth = 0, stepHeight = 0;
    std::shared_ptr<RenderTexture> stepSource = std::make_shared<RenderTexture>(), stepScreen;
    // Raw pointers to components of the camera being rendered, refilled by CollectSteps for each
    // camera.
    std::vector<PostRenderImageStep*> steps;
    bool CollectSteps(const Camera& cam);
    SDL_Texture* StepTarget(int w, int h);
    void RunSteps(Camera& cam, SDL_Texture* target, int w, int h);
};

// Steps are gathered in component order, which is also the order RunSteps calls them in. A false
// result lets the camera draw straight into its own target.
bool FrameRenderer::Impl::CollectSteps(const Camera& cam) {
    steps.clear();
    for (auto& c : cam.gameObject()->components())
        // A step that has not started yet (its object appeared during this frame's updates)
        // waits for its Start: an image step may depend on what Start sets up.
        if (auto* step = dynamic_cast<PostRenderImageStep*>(c.get());
            step && c->enabled && c->IsStarted() && !c->IsDestroyed())
            steps.push_back(step);
    return !steps.empty();
}

// One texture serves all cameras with steps and is rebuilt when the size changes, so cameras of
// different sizes make it rebuild within a frame. On failure it returns null and RenderCamera
// draws without steps; the null test above the size test means the next call tries again.
SDL_Texture* FrameRenderer::Impl::StepTarget(int w, int h) {
    if (stepTarget && stepWidth == w && stepHeight == h) return stepTarget;
    if (stepTarget) SDL_DestroyTexture(stepTarget);
    stepTarget = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h);
    stepWidth = w, stepHeight = h;
    if (stepTarget) SDL_SetTextureBlendMode(stepTarget, SDL_BLENDMODE_BLEND);
    return stepTarget;
}

// Expects stepTarget to be the bound render target with the camera's geometry already flushed into
// it, since that is what gets read back.
void FrameRenderer::Impl::RunSteps(Camera& cam, SDL_Texture* target, int w, int h) {
    auto picture = std::make_shared<ImageData>(device.ReadPixels());
    RenderTexture& src = *stepSource;
    src.width = picture->width, src.height = picture->height;
    src.format = RenderTextureFormat::ARGB32;
    src.filterMode = FilterMode::Bilinear;
    src.pixels = std::move(picture);
    // The picture changes while the RenderTexture object stays the same, so the version number is
    // what marks the pixels as new.
    ++src.pixelsVersion;
    // Steps write into the camera's own texture, or for a screen camera into stepScreen, which is
    // kept until the screen size changes.
    std::shared_ptr<RenderTexture> dst = cam.targetTexture;
    if (!dst) {
        if (!stepScreen || stepScreen->width != w || stepScreen->height != h)
            stepScreen = std::make_shared<RenderTexture>(w, h);
        dst = stepScreen;
    }
    // writeCount tells whether steps wrote anything: this value covers the whole chain, the one in
    // the loop a single step. If the second of three steps writes nothing, src keeps the first
    // step's output and the third works on that. The last step's output isn't copied back, as no
    // step would read it.
    const uint64_t before = dst->writeCount;
    for (PostRenderImageStep* step : steps) {
        uint64_t was = dst->writeCount;
        step->OnRenderImage(src, *dst);
        // The next step works on what this one wrote.
        if (dst->writeCount != was && step != steps.back()) Graphics::Blit(*dst, src);
    }
    // The final picture belongs in the camera's real target; null means the screen.
    SDL_SetRenderTarget(r, target);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    if (dst->writeCount == before) {
        // Nothing reached the target: it shows the picture as drawn rather than a hole.
        SDL_SetTextureBlendMode(stepTarget, SDL_BLENDMODE_BLEND);
        SDL_RenderCopy(r, stepTarget, nullptr, nullptr);
    } else if (!cam.targetTexture) {
        if (SDL_Texture* shown = canvases.TargetFor(dst)) SDL_RenderCopy(r, shown, nullptr, nullptr);
    } else {
        canvases.TargetFor(dst);  // a texture target gets the written pixels uploaded
    }
}

// Numbers cameras and world renderers from one counter in the order they are met, which is the
// scene order that breaks sorting ties. Components of other types take no number. A renderer type
// added here also needs a branch in EmitWorld, or it is listed and never drawn.
void FrameRenderer::Impl::CollectDrawers(GameObject& g, uint32_t& seq) {
    for (auto& c : g.components()) {
        if (c->IsDestroyed() || !c->enabled) continue;
        Component* p = c.get();
        if (auto* cam = dynamic_cast<Camera*>(p))
            cameras.push_back({cam, seq++});
        else if (dynamic_cast<SpriteRenderer*>(p) || dynamic_cast<ParticleSystemRenderer*>(p) ||
                 dynamic_cast<LineRenderer*>(p) || dynamic_cast<MeshRenderer*>(p))
            world.push_back({p, seq++});
    }
}

// An inactive or destroyed object hides its whole subtree. The counter is passed by reference
// through the recursion and the canvas builder, so numbering runs on across both.
void FrameRenderer::Impl::Walk(GameObject& g, uint32_t& seq, const std::function<void(GameObject&)>& visit) {
    if (!g.activeSelf() || g.IsDestroyed()) return;
    // A canvas's tree is the canvas builder's: it walks it in hierarchy order and hands every
    // object back through `visit`, so cameras and world renderers below a canvas still count.
    if (canvases.TryBuildRoot(g, seq, device.width(), device.height(), visit)) return;
    CollectDrawers(g, seq);
    for (auto& child : g.children()) Walk(*child, seq, visit);
}

// The lists hold raw component pointers, so they are rebuilt from scratch every frame.
void FrameRenderer::Impl::Collect(const Scene& scene) {
    cameras.clear();
    world.clear();
    canvases.BeginFrame();
    uint32_t seq = 0;
    std::function<void(GameObject&)> visit = [this, &seq](GameObject& o) { CollectDrawers(o, seq); };
    for (auto& root : scene.roots()) Walk(*root, seq, visit);
    std::stable_sort(cameras.begin(), cameras.end(), [](const CameraRef& x, const CameraRef& y) {
        bool xt = x.camera->targetTexture != nullptr, yt = y.camera->targetTexture != nullptr;
        if (xt != yt) return xt;  // render textures first, so screen cameras and UI can show them
        // Lower depth draws first, so a camera with a higher depth ends up on top.
        if (x.camera->depth != y.camera->depth) return x.camera->depth < y.camera->depth;
        return x.seq < y.seq;
    });
}

// Clears whichever target is bound, so the target has to be set first. With opaque the colour's
// alpha is replaced by 255; otherwise it is kept, so a texture can stay see-through.
void FrameRenderer::Impl::Clear(Color c, bool opaque) {
    SDL_Color s = ToSdl(c);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, s.r, s.g, s.b, opaque ? 255 : s.a);
    SDL_RenderClear(r);
}

// Draws everything emitted so far into the bound target and leaves items and pass empty for the
// next camera.
void FrameRenderer::Impl::Flush() {
    std::stable_sort(items.begin(), items.end(), DrawsBefore);
    // Untextured geometry samples the one white texel at its centre: the software rasteriser
    // reads a row past a 1x1 texture for a coordinate of exactly 1 (an untextured UI or mesh
    // vertex's flipped v), which drew those triangles in whatever colour lay beyond it.
    for (const Geometry::Piece& p : pass.pieces) {
        if (p.texture != canvases.White()) continue;
        for (uint32_t k = p.first; k < p.first + p.count; ++k) pass.vertices[pass.indices[k]].tex_coord = {0.5f, 0.5f};
    }
    SDL_Texture* cur = nullptr;
    SDL_BlendMode curBlend = SDL_BLENDMODE_BLEND;
    auto submit = [&] {
        if (batch.empty() || !cur) return;
        SDL_SetTextureBlendMode(cur, curBlend);
        // Indices are absolute positions in pass.vertices, so runs from different items can share
        // one call without being rebased, and each call gets the whole vertex array.
        SDL_RenderGeometry(r, cur, pass.vertices.data(), static_cast<int>(pass.vertices.size()), batch.data(),
                           static_cast<int>(batch.size()));
        ++stats.batches;
        batch.clear();
    };
    for (const Item& item : items) {
        for (uint32_t i = item.firstPiece; i < item.firstPiece + item.pieceCount; ++i) {
            const Geometry::Piece& p = pass.pieces[i];
            // Skipping an empty piece before the state check keeps it from splitting a batch.
            if (p.count == 0) continue;
            // A change of texture or blend mode ends the current batch. Three items with textures
            // A, A, B and equal blending make two calls; sorted as A, B, A they make three,
            // because draw order is never traded for fewer calls.
            if (p.texture != cur || p.blend != curBlend) {
                submit();
                cur = p.texture;
                curBlend = p.blend;
            }
            batch.insert(batch.end(), pass.indices.begin() + p.first, pass.indices.begin() + p.first + p.count);
        }
    }
    submit();
    stats.items += static_cast<int>(items.size());
    stats.vertices += static_cast<int>(pass.vertices.size());
    items.clear();
    pass.Clear();
}

// Emits a canvas as a single item, so nothing sorts in between its graphics. The unit's own
// geometry is only read, which lets a world-space canvas be emitted again for another camera. A
// null view means the screen pass, where vertices are taken as pixels.
void FrameRenderer::Impl::EmitCanvas(const CanvasUnit& u, const View* view, int w, int h) {
    Item& item = BeginItem(3000, u.canvas->sortingLayerName, u.canvas->sortingOrder, 0.0f, u.seq);
    // A camera canvas sorts among world objects as if it stood planeDistance in front of the
    // camera.
    if (view && u.mode == RenderMode::ScreenSpaceCamera) item.distance = u.canvas->planeDistance;
    const uint32_t base = static_cast<uint32_t>(pass.vertices.size());
    const Transform& t = u.root->transform;
    bool visible = true;
    if (u.mode == RenderMode::WorldSpace && view) {
        float depth = 0;
        SDL_FPoint ignored;
        view->Project(t.position(), ignored, depth);
        item.distance = depth;
    }
    for (const SDL_Vertex& v : u.geometry.vertices) {
        SDL_Vertex out = v;
        if (u.mode == RenderMode::WorldSpace && view) {
            float depth = 0;
            // World-space vertices lie in the root's local plane at z = 0. One vertex behind the
            // near plane is enough to drop the whole canvas, since triangles aren't clipped here.
            visible &= view->Project(t.TransformPoint({v.position.x, v.position.y, 0.0f}), out.position, depth);
        } else {
            // Canvas y counts up from the bottom edge: y = 100 on a 720 pixel high target becomes
            // 620.
            out.position.y = static_cast<float>(h) - v.position.y;
        }
        pass.vertices.push_back(out);
    }
    (void)w;
    if (!visible) {
        // Takes back the vertices already added; the item stays in the list with no pieces.
        pass.vertices.resize(base);
        EndItem(item);
        return;
    }
    for (const Geometry::Piece& p : u.geometry.pieces) {
        NewPiece(p.texture, p.blend);
        // The unit's indices start from its own first vertex, so they are shifted: with 40
        // vertices already in the pass, index 3 becomes 43.
        for (uint32_t i = p.first; i < p.first + p.count; ++i)
            pass.indices.push_back(static_cast<int>(base) + u.geometry.indices[i]);
        pass.pieces.back().count = p.count;
    }
    EndItem(item);
}

void FrameRenderer::Impl::EmitSprite(SpriteRenderer& s, uint32_t seq, const View& view) {
    // A sprite set directly wins over one looked up by name. If neither is found, a one by one
    // unit square centred on the object is drawn.
    const Sprite* sprite = s.sprite ? s.sprite.get() : canvases.ResolveSprite(s.spriteName);
    Transform& t = s.gameObject()->transform;
    float depth = 0;
    SDL_FPoint centre;
    // No item is created when the sprite's origin is behind the near plane.
    if (!view.Project(t.position(), centre, depth)) return;
    Item& item = BeginItem(QueueOf(s.sharedMaterial), s.sortingLayerName, s.sortingOrder, depth, seq);
    Color color = s.color * (s.sharedMaterial ? s.sharedMaterial->color : Color::White());
    UvRect uv = canvases.SpriteUv(sprite);
    // Pixels become world units here: a 64 pixel wide sprite at 100 pixels per unit is 0.64 wide,
    // and with pivot x at 0.5 it spans -0.32 to 0.32.
    float ppu = sprite && sprite->pixelsPerUnit > 0 ? sprite->pixelsPerUnit : 100.0f;
    float w = sprite ? sprite->rect.width / ppu : 1.0f, h = sprite ? sprite->rect.height / ppu : 1.0f;
    Vector2 pivot = sprite ? sprite->pivot : Vector2{0.5f, 0.5f};
    Vector2 lo{-pivot.x * w, -pivot.y * h};
    const Vector2 corners[4] = {lo, {lo.x + w, lo.y}, {lo.x + w, lo.y + h}, {lo.x, lo.y + h}};
    SDL_FPoint p[4];
    for (int i = 0; i < 4; ++i) {
        float d;
        // A corner behind the near plane drops the whole sprite. EndItem still runs, leaving an
        // item without pieces.
        if (!view.Project(t.TransformPoint({corners[i].x, corners[i].y, 0.0f}), p[i], d)) {
            EndItem(item);
            return;
        }
    }
    // Flipping swaps texture coordinates and leaves the corners alone, so the sprite still turns
    // about the same pivot.
    float u0 = s.flipX ? uv.u1 : uv.u0, u1 = s.flipX ? uv.u0 : uv.u1;
    float v0 = s.flipY ? uv.vTop : uv.vBottom, v1 = s.flipY ? uv.vBottom : uv.vTop;
    NewPiece(canvases.TextureFor(sprite ? sprite->texture : nullptr),
             ToSdl(s.sharedMaterial ? s.sharedMaterial->blend : Material::Blend::Alpha));
    pass.Quad(p, {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}, ToSdl(color));
    EndItem(item);
}

// The whole system is one item, sorted by the distance of its object. Particles aren't sorted
// against each other; they draw in the order GetParticles returns them.
void FrameRenderer::Impl::EmitParticles(ParticleSystemRenderer& pr, uint32_t seq, const View& view) {
    auto* ps = pr.gameObject()->GetComponent<ParticleSystem>();
    if (!ps) return;
    ps->GetParticles(particles);
    if (particles.empty()) return;
    Transform& t = pr.gameObject()->transform;
    Item& item = BeginObjectItem(t, pr.sharedMaterial, pr.sortingLayerName, pr.sortingOrder, seq, view);
    const auto& mat = pr.sharedMaterial;
    NewPiece(mat && mat->mainTexture ? canvases.TextureFor(mat->mainTexture) : canvases.Dot(),
             ToSdl(mat ? mat->blend : Material::Blend::Alpha));
    Color tint = mat ? mat->color : Color::White();
    Vector3 ls = t.lossyScale();
    // Particles are squares, so a non-uniform scale is reduced to the larger of its x and y parts.
    float scale = std::max(std::fabs(ls.x), std::fabs(ls.y));
    for (const Particle& p : particles) {
        SDL_FPoint c;
        float d;
        // Only the particle behind the near plane is left out; the others still draw.
        if (!view.Project(t.TransformPoint(p.position), c, d)) continue;
        // Half the side in pixels: size 0.5 at scale 2 and 72 pixels per unit gives 36. The
        // square's edges stay parallel to the screen's.
        float half = p.size * scale * view.PixelsPerUnitAt(d) * 0.5f;
        pass.Quad(
            {{c.x - half, c.y + half}, {c.x + half, c.y + half}, {c.x + half, c.y - half}, {c.x - half, c.y - half}},
            {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, ToSdl(p.color * tint));
    }
    EndItem(item);
}

// Builds a strip with two vertices per point, offset to either side. All points are projected
// first, so a point behind the near plane drops the line before an item exists.
void FrameRenderer::Impl::EmitLine(LineRenderer& l, uint32_t seq, const View& view) {
    size_t n = l.positions.size();
    if (n < 2) return;
    Transform& t = l.gameObject()->transform;
    std::vector<SDL_FPoint> pts;
    std::vector<float> depths, along;
    pts.reserve(n + 1);
    float total = 0.0f;
    // For a loop, the extra round at i == n projects point 0 again through the modulo and so adds
    // the closing segment: four positions give five points.
    for (size_t i = 0; i <= n; ++i) {
        if (i == n && !l.loop) break;
        Vector3 w = l.useWorldSpace ? l.positions[i % n] : t.TransformPoint(l.positions[i % n]);
        SDL_FPoint p;
        float d;
        if (!view.Project(w, p, d)) return;
        if (!pts.empty()) total += std::hypot(p.x - pts.back().x, p.y - pts.back().y);
        pts.push_back(p);
        depths.push_back(d);
        along.push_back(total);
    }
    // The line has one sorting distance, the depth of its middle point.
    float mid = depths[depths.size() / 2];
    Item& item = BeginItem(QueueOf(l.sharedMaterial), l.sortingLayerName, l.sortingOrder, mid, seq);
    const auto& mat = l.sharedMaterial;
    NewPiece(canvases.TextureFor(mat ? mat->mainTexture : nullptr), ToSdl(mat ? mat->blend : Material::Blend::Alpha));
    Color tint = mat ? mat->color : Color::White();
    int base = static_cast<int>(pass.vertices.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        // The strip's normal at a point bisects the two segments meeting there.
        // A closed line's first and last points are one point: both take the closing corner.
        size_t last = pts.size() - 1;
        SDL_FPoint a = pts[i == 0 ? (l.loop ? last - 1 : 0) : i - 1];
        SDL_FPoint b = pts[i < last ? i + 1 : (l.loop ? 1 : i)];
        float dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        // This is the direction from a to b turned by a quarter. For points (0,0), (10,0), (10,10)
        // the middle one has direction (10,10) and normal (-0.71, 0.71). Neighbours that coincide
        // get (0, 1) instead of a division by zero.
        float nx = len > 0 ? -dy / len : 0.0f, ny = len > 0 ? dx / len : 1.0f;
        // The fraction of the line's length on screen, not of its point count, drives width,
        // colour and texture u. Widths 2 to 4 give 2.5 at a quarter of the way.
        float f = total > 0 ? along[i] / total : 0.0f;
        float half = (l.startWidth + (l.endWidth - l.startWidth) * f) * view.PixelsPerUnitAt(depths[i]) * 0.5f;
        SDL_Color c = ToSdl(Color::Lerp(l.startColor, l.endColor, f) * tint);
        pass.vertices.push_back({{pts[i].x + nx * half, pts[i].y + ny * half}, c, {f, 0.0f}});
        pass.vertices.push_back({{pts[i].x - nx * half, pts[i].y - ny * half}, c, {f, 1.0f}});
        if (i == 0) continue;
        // k is this point's first vertex, k - 2 the previous point's. With base 0, point 1 gives
        // the triangles 0, 1, 2 and 1, 3, 2.
        int k = base + static_cast<int>(i) * 2;
        for (int j : {k - 2, k - 1, k, k - 1, k + 1, k}) pass.indices.push_back(j);
        pass.pieces.back().count += 6;
    }
    EndItem(item);
}

// Meshes are drawn without a depth buffer: triangles cover each other in the order the mesh lists
// them, and the whole mesh sorts as one item by its object's position.
void FrameRenderer::Impl::EmitMesh(MeshRenderer& mr, uint32_t seq, const View& view) {
    auto* filter = mr.gameObject()->GetComponent<MeshFilter>();
    if (!filter || !filter->mesh) return;
    const Mesh& mesh = *filter->mesh;
    const size_t n = mesh.vertices.size();
    if (n == 0 || mesh.triangles.size() % 3 != 0) return;
    for (int i : mesh.triangles)
        if (i < 0 || static_cast<size_t>(i) >= n) return;  // a broken mesh draws nothing rather than garbage
    Transform& t = mr.gameObject()->transform;
    Item& item = BeginObjectItem(t, mr.sharedMaterial, mr.sortingLayerName, mr.sortingOrder, seq, view);
    const auto& mat = mr.sharedMaterial;
    Color tint = mat ? mat->color : Color::White();
    // Positions are projected once and reused by every channel below.
    std::vector<SDL_FPoint> screen(n);
    for (size_t i = 0; i < n; ++i) {
        float d;
        if (!view.Project(t.TransformPoint(mesh.vertices[i]), screen[i], d)) {
            EndItem(item);
            return;
        }
    }
    // Up to three passes: the main texture with vertex colours, the detail texture multiplied
    // over it, the emission texture added on top.
    struct Channel {
        // Points at the material's own texture pointer rather than copying it; null when there is
        // no material.
        const std::shared_ptr<Texture2D>* texture;
        const std::vector<Vector2>* uv;
        SDL_BlendMode blend;
        bool colored;
    };
    const Channel channels[3] = {
        {mat ? &mat->mainTexture : nullptr, &mesh.uv, ToSdl(mat ? mat->blend : Material::Blend::Alpha), true},
        {mat ? &mat->detailTexture : nullptr, &mesh.uv2, SDL_BLENDMODE_MOD, false},
        {mat ? &mat->emissionTexture : nullptr, &mesh.uv3, SDL_BLENDMODE_ADD, false},
    };
    for (int ch = 0; ch < 3; ++ch) {
        const Channel& c = channels[ch];
        // The first channel is drawn even without a texture, so a plain coloured mesh still shows.
        // The other two are skipped without theirs. All share one item, so no other object can
        // sort in between.
        if (ch > 0 && (!c.texture || !*c.texture)) continue;
        NewPiece(canvases.TextureFor(c.texture ? *c.texture : nullptr), c.blend);
        int base = static_cast<int>(pass.vertices.size());
        for (size_t i = 0; i < n; ++i) {
            // Colour and coordinate lists may be shorter than the vertex list: missing colours
            // count as white, missing coordinates as (0, 0).
            Color col = c.colored ? (i < mesh.colors.size() ? mesh.colors[i] : Color::White()) * tint : Color::White();
            Vector2 uv = i < c.uv->size() ? (*c.uv)[i] : Vector2{};
            // Mesh v runs upwards and SDL's runs downwards, so 0.25 becomes 0.75.
            pass.vertices.push_back({screen[i], ToSdl(col), {uv.x, 1.0f - uv.y}});
        }
        for (int i : mesh.triangles) pass.indices.push_back(base + i);
        pass.pieces.back().count = static_cast<uint32_t>(mesh.triangles.size());
    }
    EndItem(item);
}

void FrameRenderer::Impl::EmitWorld(Component& c, uint32_t seq, const View& view) {
    if (auto* s = dynamic_cast<SpriteRenderer*>(&c))
        EmitSprite(*s, seq, view);
    else if (auto* p = dynamic_cast<ParticleSystemRenderer*>(&c))
        EmitParticles(*p, seq, view);
    else if (auto* l = dynamic_cast<LineRenderer*>(&c))
        EmitLine(*l, seq, view);
    else if (auto* m = dynamic_cast<MeshRenderer*>(&c))
        EmitMesh(*m, seq, view);
}

// Draws one camera completely, including its own Flush, so a later camera can use the texture this
// one rendered into.
void FrameRenderer::Impl::RenderCamera(Camera& cam) {
    int w = device.width(), h = device.height();
    SDL_Texture* target = nullptr;
    if (cam.targetTexture) {
        target = canvases.TargetFor(cam.targetTexture);
        if (!target) return;
        w = cam.targetTexture->width;
        h = cam.targetTexture->height;
    }
    const bool stepped = CollectSteps(cam) && StepTarget(w, h);
    SDL_SetRenderTarget(r, stepped ? stepTarget : target);
    // stepTarget still holds whatever was drawn there last. A camera that doesn't clear starts
    // from Color::Clear() instead, and if no step writes, blending the picture onto the real
    // target leaves what was drawn there before visible around it.
    if (stepped && cam.clearFlags != CameraClearFlags::SolidColor) Clear(Color::Clear(), false);
    if (cam.clearFlags == CameraClearFlags::SolidColor) Clear(cam.backgroundColor, target == nullptr);
    View view = MakeView(cam, w, h);
    for (const WorldRef& ref : world)
        if (cam.cullingMask.Contains(ref.component->gameObject()->layer)) EmitWorld(*ref.component, ref.seq, view);
    for (const CanvasUnit& u : canvases.units()) {
        bool mine = u.camera == &cam && (u.mode == RenderMode::ScreenSpaceCamera || u.mode == RenderMode::WorldSpace);
        // A world-space canvas with no camera of its own is drawn by every camera whose mask
        // includes its layer.
        bool worldForAll = u.mode == RenderMode::WorldSpace && !u.camera;
        if ((mine || worldForAll) && cam.cullingMask.Contains(u.root->layer)) EmitCanvas(u, &view, w, h);
    }
    // Has to come before RunSteps, which reads pixels back and would miss geometry still waiting
    // in the pass.
    Flush();
    if (stepped) {
        RunSteps(cam, target, w, h);
        canvases.RefreshShownTargets();
    }
    SDL_SetRenderTarget(r, nullptr);
}

FrameRenderer::FrameRenderer(RenderDevice& device) : m(std::make_unique<Impl>(device)) {}
FrameRenderer::~FrameRenderer() = default;

const FrameRenderer::Stats& FrameRenderer::stats() const { return m->stats; }

void FrameRenderer::Render(const Scene& scene) {
    m->stats = {};
    Screen::width = m->device.width();
    Screen::height = m->device.height();
    m->Collect(scene);
    SDL_SetRenderTarget(m->r, nullptr);
    // Cameras that don't clear draw over this, and a scene without cameras shows black behind its
    // overlays.
    m->Clear(Color::Black(), true);
    for (const auto& c : m->cameras) m->RenderCamera(*c.camera);
    // Overlay canvases, and camera canvases whose camera is gone, over everything.
    SDL_SetRenderTarget(m->r, nullptr);
    // With a null view the canvases keep distance 0, so sorting layer, sorting order and then
    // scene order decide.
    for (const CanvasUnit& u : m->canvases.units())
        if (u.mode == RenderMode::ScreenSpaceOverlay || (u.mode == RenderMode::ScreenSpaceCamera && !u.camera))
            m->EmitCanvas(u, nullptr, m->device.width(), m->device.height());
    m->Flush();
    // Comes after the last Flush, because pieces hold raw texture pointers until they are
    // submitted.
    m->canvases.EndFrame();
    m->stats.textures = m->canvases.textureCount();
}

// Call it after Render and before the frame is presented, since SDL doesn't promise the window's
// back buffer afterwards. The target takes on the screen's size and gets a new pixel buffer rather
// than having its old one overwritten.
void FrameRenderer::CopyScreenTo(const std::shared_ptr<RenderTexture>& target) {
    if (!target) return;
    SDL_SetRenderTarget(m->r, nullptr);
    auto pixels = std::make_shared<ImageData>(m->device.ReadPixels());
    target->width = pixels->width;
    target->height = pixels->height;
    target->pixels = pixels;
    ++target->pixelsVersion;
    m->canvases.TargetFor(target);  // uploads the new pixels
}

// The texture is bound as render target for the read, then the screen is bound again. A null
// texture, or one TargetFor has nothing for, gives an empty image.
ImageData FrameRenderer::ReadPixels(const std::shared_ptr<RenderTexture>& texture) {
    SDL_Texture* t = texture ? m->canvases.TargetFor(texture) : nullptr;
    if (!t) return {};
    SDL_SetRenderTarget(m->r, t);
    ImageData img = m->device.ReadPixels();
    SDL_SetRenderTarget(m->r, nullptr);
    return img;
}

}  // namespace Vesk::Engine
