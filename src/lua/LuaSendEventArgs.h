#pragma once
#include <any>
#include <cstdint>

#include "framework/GameEventArgs.h"

namespace Vesk {

// The one event kind Lua fires through the framework's event pool; Lua handlers tell their
// events apart by EventType. Pooled: Create acquires, the pool's release calls Clear.
class LuaSendEventArgs : public Framework::GameEventArgsOf<LuaSendEventArgs> {
public:
    int32_t EventType = -1;
    std::any UserData;

    void Clear() override {
        EventType = -1;
        UserData.reset();
    }
    static Framework::PoolRef<LuaSendEventArgs> Create(int eventtype, std::any param) {
        return Make<&Self::EventType, &Self::UserData>(eventtype, std::move(param));
    }
};

}  // namespace Vesk
