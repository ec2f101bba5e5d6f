#pragma once
#include <any>
#include <cstdint>
#include <string_view>
#include <typeinfo>

#include "framework/ReferencePool.h"

namespace Vesk::Framework {

// Base of every event record of the event pool. Records are pooled: Clear() resets them.
class GameEventArgs : public IReference {
public:
    virtual int Id() const = 0;
};

// A stable per-process id for an event record type, derived from the type's identity.
template <class T>
int EventIdOf() {
    static const int s_Id = [] {
        // FNV-1a over the mangled type name: the same type always gets the same id.
        uint32_t h = 2166136261u;
        for (char c : std::string_view(typeid(T).name())) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return static_cast<int>(h & 0x7fffffff);
    }();
    return s_Id;
}

// Who fired an event: any value (a component, a Lua value, nothing).
using Sender = std::any;

}  // namespace Vesk::Framework
