#pragma once
#include <any>
#include <cstdint>
#include <string_view>
#include <typeinfo>
#include <utility>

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

// The plumbing every pooled record type T shares (CRTP): its id and acquiring a T from its pool.
// A record derives from GameEventArgsOf<T> (or GameEventArgsWith) and keeps only its fields, its
// Clear and, when it has one, its typed Create.
template <class T>
class PooledGameEventArgs : public GameEventArgs {
public:
    int Id() const override { return EventIdOf<T>(); }

protected:
    using Self = T;

    // A T from its pool with Members set to values, in order: the body of a typed Create.
    template <auto... Members, class... V>
    static PoolRef<T> Make(V&&... values) {
        static_assert(sizeof...(Members) == sizeof...(V));
        auto e = ReferencePool::Acquire<T>();
        ((e.get()->*Members = std::forward<V>(values)), ...);
        return e;
    }
};

// A record type and its id, T::EventId(). A function rather than a static constant: a constant
// read during another file's static initialisation could still be 0. Bindings publish it to Lua
// as the constant EventId.
template <class T>
class GameEventArgsOf : public PooledGameEventArgs<T> {
public:
    static int EventId() { return EventIdOf<T>(); }
};

// A record type whose shared fields are one struct with a ClearFields(): Create copies them in,
// Clear resets them (a record with fields of its own overrides it).
template <class T, class Fields>
class GameEventArgsWith : public GameEventArgsOf<T>, public Fields {
public:
    static PoolRef<T> Create(const Fields& f) {
        auto e = ReferencePool::Acquire<T>();
        static_cast<Fields&>(*e) = f;
        return e;
    }
    void Clear() override { Fields::ClearFields(); }
};

// Who fired an event: any value (a component, a Lua value, nothing).
using Sender = std::any;

}  // namespace Vesk::Framework
