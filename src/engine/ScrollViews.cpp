/*
 * Shows a long run of equal-sized items by keeping objects only for the lines that meet the
 * viewport. Init, the count setter and the scroll calls change the count or offset and end in
 * Refresh, which moves the content, recycles items that left and asks the request callback for
 * those that are missing. The callback usually gets its item from NewItem, which takes one from
 * the pool of that template or instantiates a new one through ItemTemplates. Items are held by
 * weak references throughout, so one destroyed elsewhere is noticed and asked for again.
 */
#include "engine/ScrollViews.h"

#include <algorithm>
#include <cmath>

#include "engine/Console.h"
#include "engine/DefaultTemplates.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Template.h"

namespace Vesk::Engine {

namespace {

// Holds the replacement loader; while it is empty, Load reads from the working directory. Being a
// local static, it is constructed on first use.
std::function<std::shared_ptr<const Template>(const std::string&)>& Loader() {
    static std::function<std::shared_ptr<const Template>(const std::string&)> s_Loader;
    return s_Loader;
}

// Caches by full path, so the same name under another working directory is a separate entry.
// Failures are not cached: the next request tries again and logs again.
std::shared_ptr<const Template> LoadFromWorkingDirectory(const std::string& name) {
    static std::map<std::string, std::shared_ptr<const Template>> s_Parsed;
    const auto dir = std::filesystem::current_path();
    const std::string key = (dir / "Templates" / (name + ".json")).string();
    if (auto it = s_Parsed.find(key); it != s_Parsed.end()) return it->second;
    std::shared_ptr<const Template> t;
    try {
        t = DefaultTemplates::Resolve(dir, name);
    } catch (const std::exception& e) {
        Console::LogError("item template '" + name + "': " + e.what());
        return nullptr;
    }
    if (!t) {
        Console::LogWarning("no item template named '" + name + "' (" + key + ")");
        return nullptr;
    }
    s_Parsed[key] = t;
    return t;
}

// Scene::Destroy is deferred, so the object is deactivated first to disappear at once. Without a
// scene there is no queue, and it is destroyed on the spot.
void Discard(GameObject& go) {
    go.SetActive(false);
    if (Scene* s = go.scene())
        s->Destroy(&go);
    else
        go.DestroyNow();
}

}  // namespace

// Compares whole path parts: "sub/Row" and "a..b" pass, "sub/../Row" does not.
bool ItemTemplates::IsUsableName(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    const std::filesystem::path p(name);
    if (p.is_absolute() || p.has_root_name()) return false;
    return std::none_of(p.begin(), p.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// The name is checked before either loader sees it, so a replacement loader gets usable names
// only.
std::shared_ptr<const Template> ItemTemplates::Load(const std::string& name) {
    if (!IsUsableName(name)) {
        Console::LogWarning("refused item template name '" + name + "'");
        return nullptr;
    }
    return Loader() ? Loader()(name) : LoadFromWorkingDirectory(name);
}

void ItemTemplates::SetLoader(std::function<std::shared_ptr<const Template>(const std::string&)> loader) {
    Loader() = std::move(loader);
}

// ---- the view ------------------------------------------------------------------------------------

void RecyclingScrollView::Init(int count, ItemRequest request) {
    // The map is emptied first, so ItemAt no longer reports an item that is being recycled.
    // Recycled template items are then ready for the requests of the Refresh below.
    for (auto& entry : std::exchange(m_Shown, {})) Recycle(std::move(entry.second));
    m_Request = std::move(request);
    m_Count = std::max(count, 0);
    m_Offset = 0;
    Refresh();
}

void RecyclingScrollView::SetItemCount(int count) {
    m_Count = std::max(count, 0);
    // A shorter list can leave the offset past the end. With a stride of 100, no spacing and a 300
    // viewport, 5 items allow at most 200, so an offset of 1500 becomes 200.
    m_Offset = std::clamp(m_Offset, 0.0f, maxScrollOffset());
    Refresh();
}

void RecyclingScrollView::RefreshAllShownItems() {
    for (auto& entry : std::exchange(m_Shown, {})) Recycle(std::move(entry.second));
    Refresh();
}

void RecyclingScrollView::ScrollTo(float offset) {
    // std::clamp would let NaN through, and Refresh turns the offset into line numbers, so a
    // non-finite value goes to the start.
    m_Offset = std::isfinite(offset) ? std::clamp(offset, 0.0f, maxScrollOffset()) : 0.0f;
    Refresh();
}

void RecyclingScrollView::ScrollToItem(int index) {
    ScrollTo(static_cast<float>(std::clamp(index, 0, std::max(m_Count - 1, 0)) / lanes()) * Stride());
}

float RecyclingScrollView::Stride() const {
    // The lower bound keeps Refresh from dividing by zero when size and spacing add up to nothing
    // or less.
    return std::max((vertical() ? itemSize.y + spacing.y : itemSize.x + spacing.x), 1e-3f);
}

float RecyclingScrollView::ContentLength() const {
    // Rounds up to count a partly filled line: 10 items in 3 lanes make 4 lines. At size 100 and
    // spacing 10 that is 4 * 110 - 10 = 430, as no gap follows the last line.
    const int lines = (m_Count + lanes() - 1) / lanes();
    if (lines == 0) return 0;
    return static_cast<float>(lines) * Stride() - (vertical() ? spacing.y : spacing.x);
}

Vector2 RecyclingScrollView::ViewportSize() const {
    auto* rt = gameObject() ? gameObject()->GetComponent<RectTransform>() : nullptr;
    // Without a RectTransform the viewport has no size, and Refresh then shows no items.
    return rt ? rt->rect().size() : Vector2{};
}

float RecyclingScrollView::maxScrollOffset() const {
    const Vector2 view = ViewportSize();
    return std::max(ContentLength() - (vertical() ? view.y : view.x), 0.0f);
}

GameObject* RecyclingScrollView::content() const { return m_Content.lock().get(); }

// Needs an owning object, which Refresh checks beforehand. A content object that was destroyed is
// replaced by an existing or new "Content" child.
GameObject& RecyclingScrollView::EnsureContent() {
    if (auto c = m_Content.lock(); c && !c->IsDestroyed()) return *c;
    GameObject* c = gameObject()->Find("Content");
    if (!c) c = gameObject()->CreateChild("Content").get();
    auto* rt = c->GetComponent<RectTransform>();
    if (!rt) rt = c->AddComponent<RectTransform>();
    // Pinned to the viewport's top-left corner; scrolling moves it.
    rt->anchorMin = rt->anchorMax = rt->pivot = {0, 1};
    m_Content = c->weak_from_this();
    return *c;
}

void RecyclingScrollView::Place(GameObject& item, int index) const {
    const int lane = index % lanes(), line = index / lanes();
    const float across = static_cast<float>(lane), along = static_cast<float>(line) * Stride();
    const Vector2 at = vertical() ? Vector2{across * (itemSize.x + spacing.x), -along}
                                  : Vector2{along, -across * (itemSize.y + spacing.y)};
    if (auto* rt = item.GetComponent<RectTransform>()) {
        rt->anchorMin = rt->anchorMax = rt->pivot = {0, 1};
        rt->sizeDelta = itemSize;
        rt->anchoredPosition = at;
    } else {
        item.transform.localPosition = {at.x, at.y, 0};
    }
}

void RecyclingScrollView::Recycle(Shown shown) {
    auto item = shown.item.lock();
    if (!item || item->IsDestroyed()) return;
    // Only items made from a template can be asked for again; the others go.
    if (shown.templateName.empty()) {
        Discard(*item);
        return;
    }
    // The item stays in the object tree, which keeps it alive; the pool only remembers it weakly.
    item->SetActive(false);
    m_Recycled[shown.templateName].push_back(item);
}

GameObject* RecyclingScrollView::NewItem(const std::string& templateName) {
    GameObject& parent = EnsureContent();
    auto& pool = m_Recycled[templateName];
    while (!pool.empty()) {
        auto item = pool.back().lock();
        pool.pop_back();
        if (!item || item->IsDestroyed()) continue;
        // Nothing but the active state is reset, so a reused item still shows its former entry
        // until the request fills it in.
        item->SetActive(true);
        // Tells Refresh which pool the item belongs to once the request returns it.
        m_MadeFrom[item.get()] = templateName;
        return item.get();
    }
    auto t = ItemTemplates::Load(templateName);
    if (!t) return nullptr;
    auto item = t->Instantiate(&parent);
    m_MadeFrom[item.get()] = templateName;
    return item.get();
}

void RecyclingScrollView::Refresh() {
    if (!gameObject()) return;
    // A request may scroll or change the count: that refresh runs after this one.
    if (m_Refreshing) {
        m_RefreshAgain = true;
        return;
    }
    m_Refreshing = true;
    // Clears the flag on every way out, also when a request throws; otherwise later refreshes
    // would only set m_RefreshAgain and return.
    struct Reset {
        RecyclingScrollView& v;
        ~Reset() { v.m_Refreshing = false; }
    } reset{*this};
    do {
        m_RefreshAgain = false;
        GameObject& parent = EnsureContent();
        auto* crt = parent.GetComponent<RectTransform>();
        const Vector2 view = ViewportSize();
        const float viewLength = vertical() ? view.y : view.x;
        const float itemLength = vertical() ? itemSize.y : itemSize.x;
        const float stride = Stride();
        if (crt) {
            const float length = ContentLength();
            const float across =
                static_cast<float>(lanes()) * (vertical() ? itemSize.x + spacing.x : itemSize.y + spacing.y);
            crt->sizeDelta = vertical() ? Vector2{across, length} : Vector2{length, across};
            // Scrolling on moves the content up, or to the left when horizontal.
            crt->anchoredPosition = vertical() ? Vector2{0, m_Offset} : Vector2{-m_Offset, 0};
        }
        // Lines whose extent [line·stride, line·stride + itemLength) meets the viewport.
        int first = 0, end = 0;
        if (m_Count > 0 && viewLength > 0) {
            const int firstLine = std::max(0, static_cast<int>(std::floor((m_Offset - itemLength) / stride)) + 1);
            const int lastLine = static_cast<int>(std::ceil((m_Offset + viewLength) / stride)) - 1;
            first = std::min(firstLine * lanes(), m_Count);
            end = std::clamp((lastLine + 1) * lanes(), first, m_Count);
        }
        // Leaving items are recycled before new ones are requested, so NewItem can reuse them in
        // this same pass. Entries whose item was destroyed go too, which makes their index be
        // asked for again.
        for (auto it = m_Shown.begin(); it != m_Shown.end();) {
            if (it->first >= first && it->first < end && ItemAt(it->first)) {
                ++it;
                continue;
            }
            Shown gone = std::move(it->second);
            it = m_Shown.erase(it);
            Recycle(std::move(gone));
        }
        // Stops as soon as a request changes the view, since the range is then out of date; the
        // next pass works out a new one and keeps the items still inside it.
        for (int i = first; i < end && !m_RefreshAgain; ++i) {
            if (m_Shown.contains(i) || !m_Request) continue;
            GameObject* item = m_Request(*this, i);
            // An index left empty is not recorded, so each later refresh that covers it asks
            // again.
            if (!item || item->IsDestroyed()) continue;
            Shown shown{item->weak_from_this(), {}};
            if (auto made = m_MadeFrom.find(item); made != m_MadeFrom.end()) {
                shown.templateName = made->second;
                m_MadeFrom.erase(made);
            }
            if (item->parent() != &parent) parent.AddChild(item->SharedFromThis());
            Place(*item, i);
            m_Shown[i] = std::move(shown);
        }
        // Drops items that were made but never returned. The keys are bare addresses, which a
        // later object could come to share.
        m_MadeFrom.clear();
    } while (m_RefreshAgain);
}

GameObject* RecyclingScrollView::ItemAt(int index) const {
    auto it = m_Shown.find(index);
    if (it == m_Shown.end()) return nullptr;
    auto item = it->second.item.lock();
    return item && !item->IsDestroyed() ? item.get() : nullptr;
}

std::vector<int> RecyclingScrollView::ShownIndices() const {
    std::vector<int> out;
    for (auto& entry : m_Shown)
        if (ItemAt(entry.first)) out.push_back(entry.first);
    return out;
}

size_t RecyclingScrollView::RecycledCount() const {
    size_t n = 0;
    for (auto& [name, pool] : m_Recycled)
        n += static_cast<size_t>(std::count_if(pool.begin(), pool.end(), [](auto& w) { return !w.expired(); }));
    return n;
}

// When horizontal the sign flips: a drag of -20 in x adds 20 to the offset, which ScrollTo then
// clamps.
void RecyclingScrollView::OnDrag(PointerEventData& eventData) {
    // Screen y grows upwards and the content hangs from the top: dragging up scrolls on.
    if (dragScrolls) ScrollBy(vertical() ? eventData.delta.y : -eventData.delta.x);
}

void RecyclingScrollView::OnDestroy() {
    // Releases whatever the callback captured.
    m_Request = nullptr;
    m_Shown.clear();
    m_Recycled.clear();
}

// Copies the settings only. The request, count, offset and items stay behind, so the copy shows
// nothing until its own Init.
std::shared_ptr<Component> RecyclingListView::Clone() const {
    auto c = std::make_shared<RecyclingListView>();
    c->enabled = enabled, c->itemSize = itemSize, c->spacing = spacing, c->dragScrolls = dragScrolls;
    c->horizontal = horizontal;
    return c;
}

std::shared_ptr<Component> RecyclingGridView::Clone() const {
    auto c = std::make_shared<RecyclingGridView>();
    c->enabled = enabled, c->itemSize = itemSize, c->spacing = spacing, c->dragScrolls = dragScrolls;
    c->columnCount = columnCount;
    return c;
}

namespace {
// Adds the view and reads the fields both kinds share. The returned reference relies on the object
// keeping the component alive.
template <class T>
T& AddView(GameObject& go, FieldReader& f) {
    auto c = std::make_shared<T>();
    go.AddComponentInstance(c, false);
    f.ReadVector2("itemSize", c->itemSize);
    f.ReadVector2("spacing", c->spacing);
    f.ReadBool("dragScrolls", c->dragScrolls);
    return *c;
}
}  // namespace

void RegisterScrollViewTemplateTypes(std::map<std::string, ComponentRegistry::Reader>& readers) {
    readers["RecyclingListView"] = [](GameObject& go, FieldReader& f) {
        // AddView runs first, as an argument, so the view is attached and its shared fields are
        // read before its own field.
        f.ReadBool("horizontal", AddView<RecyclingListView>(go, f).horizontal);
    };
    readers["RecyclingGridView"] = [](GameObject& go, FieldReader& f) {
        f.ReadInt("columnCount", AddView<RecyclingGridView>(go, f).columnCount);
    };
}

}  // namespace Vesk::Engine
