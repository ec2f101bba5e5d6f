#pragma once
#include <any>
#include <cstdint>

#include "framework/GameEventArgs.h"

namespace Vesk {

// The one event kind Lua fires through the framework's event pool; Lua handlers tell their
// events apart by EventType. Pooled: Create acquires, the pool's release calls Clear.
class LuaSendEventArgs : public Framework::GameEventArgs {
public:
    static inline const int EventId = Framework::EventIdOf<LuaSendEventArgs>();

    int32_t EventType = -1;
    std::any UserData;

    int Id() const override { return EventId; }
    void Clear() override {
        EventType = -1;
        UserData.reset();
    }
    static Framework::PoolRef<LuaSendEventArgs> Create(int eventtype, std::any param) {
        auto e = Framework::ReferencePool::Acquire<LuaSendEventArgs>();
        e->EventType = eventtype;
        e->UserData = std::move(param);
        return e;
    }
};

}  // namespace Vesk
