#pragma once
#include "framework/ReferencePool.h"
#include "net/ByteBuf.h"

namespace Vesk {

class Kcp;

// The engine's sink for finished datagrams. `msg` holds one datagram (its readable bytes, starting
// at index 0 of its array) and is handed over: the sink may keep it, e.g. for an asynchronous send,
// or let it go back to the pool. Called on the thread that drives the engine.
class Output {
public:
    virtual ~Output() = default;
    virtual void output(Framework::PoolRef<ByteBuf> msg, Kcp& kcp, void* user) = 0;
};

}  // namespace Vesk
