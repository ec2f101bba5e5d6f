/*
 * Starts the recycling views with one shared request callback, which answers them with items made
 * from a single template name. The index is checked for being negative but does not choose the
 * item.
 */
#include "fx/EditorListView.h"

#include "engine/Clone.h"

namespace Vesk {

void EditorListView::Start() {
    // The views may outlive this component: they ask through a weak reference.
    auto request = [self = std::weak_ptr<Component>(weak_from_this())](Engine::RecyclingScrollView& view,
                                                                       int index) -> Engine::GameObject* {
        // The locked pointer keeps the component alive for the length of the call; once it is gone
        // or destroyed, the view gets no item.
        auto me = std::static_pointer_cast<EditorListView>(self.lock());
        return me && !me->IsDestroyed() ? me->OnGetItemByIndex(view, index) : nullptr;
    };
    if (auto* grid = gridView.get()) grid->Init(initCount, request);
    if (auto* list = listView.get()) list->Init(initCount, request);
}

Engine::GameObject* EditorListView::OnGetItemByIndex(Engine::RecyclingScrollView& view, int index) {
    if (index < 0 || itemName.empty()) return nullptr;
    return view.NewItem(itemName);
}

void EditorListView::OnAfterClone(const Engine::CloneContext& context) {
    context.Remap(gridView);
    context.Remap(listView);
}

}  // namespace Vesk
