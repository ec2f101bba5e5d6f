#pragma once
#include <string>

#include "engine/ComponentRef.h"
#include "engine/ScrollViews.h"

namespace Vesk {

// Fills its recycling grid view and/or list view (either may be absent) with `initCount` items
// made from the template `itemName` when it starts.
class EditorListView : public Engine::Cloneable<EditorListView> {
public:
    Engine::ComponentRef<Engine::RecyclingGridView> gridView;
    Engine::ComponentRef<Engine::RecyclingListView> listView;
    std::string itemName;
    int initCount = 0;

    void Start() override;
    // The views' item request: an item from `itemName`; nothing for a negative index or an
    // empty name.
    Engine::GameObject* OnGetItemByIndex(Engine::RecyclingScrollView& view, int index);
    void OnAfterClone(const Engine::CloneContext& context) override;
};

}  // namespace Vesk
