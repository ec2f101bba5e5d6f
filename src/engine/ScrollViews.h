#pragma once
// Recycling scroll views: a scroll rectangle over a run of equal-sized items of which only the
// ones inside the viewport exist. Items are asked for by index when they come into view and
// recycled when they leave, so a list of 10,000 entries costs what the screen shows.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/PointerEvents.h"

namespace Vesk::Engine {

class FieldReader;
class GameObject;
class Template;

// The views' template loader: <working directory>/Templates/<name>.json (the product's
// directory while a product runs) or a built-in template, parsed once per file. A name that
// is empty, absolute or leaves the directory is refused; a broken or missing template is
// logged and gives nothing.
class ItemTemplates {
public:
    static std::shared_ptr<const Template> Load(const std::string& name);
    // Replaces the loader (tests, other resource sources); an empty function restores it.
    static void SetLoader(std::function<std::shared_ptr<const Template>(const std::string&)> loader);
    static bool IsUsableName(const std::string& name);
};

// The shared part of the list and the grid. The object's RectTransform is the viewport; the
// items live under a child "Content" (made when missing) laid out from the top-left corner:
// `lanes` items side by side across the scroll axis, lines of them along it, `itemSize` each
// with `spacing` between. Scrolling moves the content; `scrollOffset` is how far along the
// scroll axis the viewport's start is into the content (0 at the first line). A pointer drag
// over the view scrolls it with the pointer (the content follows it) while `dragScrolls`.
class RecyclingScrollView : public Component, public IDragHandler {
public:
    // (view, index) → the item for that index, or nothing to leave its place empty.
    using ItemRequest = std::function<GameObject*(RecyclingScrollView& view, int index)>;

    Vector2 itemSize{100, 100};
    Vector2 spacing{};
    bool dragScrolls = true;

    // Forgets the items shown, scrolls to the start and shows `count` items from `request`.
    void Init(int count, ItemRequest request);
    // Changes the count, keeping the scroll offset where it still fits.
    void SetItemCount(int count);
    // Asks again for every visible item (the old ones are recycled first).
    void RefreshAllShownItems();
    void ScrollTo(float offset);
    void ScrollBy(float delta) { ScrollTo(m_Offset + delta); }
    // Scrolls so that the item's line starts the viewport (as far as the content allows).
    void ScrollToItem(int index);

    // An item made from the template `templateName`: one this view recycled when it has one,
    // else a new copy under the content. Nothing for an unknown template.
    GameObject* NewItem(const std::string& templateName);

    int itemCount() const { return m_Count; }
    float scrollOffset() const { return m_Offset; }
    float maxScrollOffset() const;
    GameObject* content() const;
    // The item shown for `index`, if it is in view.
    GameObject* ItemAt(int index) const;
    // Indices in view that have an item, in order.
    std::vector<int> ShownIndices() const;
    // Items kept for reuse.
    size_t RecycledCount() const;
    void OnDestroy() override;
    void OnDrag(PointerEventData& eventData) override;

protected:
    RecyclingScrollView() = default;
    // Items side by side across the scroll axis; whether that axis is vertical.
    virtual int lanes() const = 0;
    virtual bool vertical() const = 0;

private:
    struct Shown {
        std::weak_ptr<GameObject> item;
        std::string templateName;  // "" for an item the request made itself
    };
    void Refresh();
    void Recycle(Shown shown);
    void Place(GameObject& item, int index) const;
    Vector2 ViewportSize() const;
    float Stride() const;
    float ContentLength() const;
    GameObject& EnsureContent();

    ItemRequest m_Request;
    int m_Count = 0;
    float m_Offset = 0;
    std::map<int, Shown> m_Shown;
    std::map<std::string, std::vector<std::weak_ptr<GameObject>>> m_Recycled;
    std::map<const GameObject*, std::string> m_MadeFrom;  // items NewItem handed out, not yet placed
    std::weak_ptr<GameObject> m_Content;
    bool m_Refreshing = false, m_RefreshAgain = false;
};

// One item per line, down the viewport (or across it when `horizontal`).
class RecyclingListView : public RecyclingScrollView {
public:
    bool horizontal = false;
    std::shared_ptr<Component> Clone() const override;

protected:
    int lanes() const override { return 1; }
    bool vertical() const override { return !horizontal; }
};

// `columnCount` items a row, rows down the viewport.
class RecyclingGridView : public RecyclingScrollView {
public:
    int columnCount = 1;
    std::shared_ptr<Component> Clone() const override;

protected:
    int lanes() const override { return columnCount < 1 ? 1 : columnCount; }
    bool vertical() const override { return true; }
};

// Template readers of the two views (Template.cpp installs them).
void RegisterScrollViewTemplateTypes(
    std::map<std::string, std::function<void(GameObject& go, FieldReader& fields)>>& readers);

}  // namespace Vesk::Engine
