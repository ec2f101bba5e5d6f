/*
 * Exposes the KCP channel's FlushOnSend and SharedScheduler switches to Lua as properties that
 * read and write through the channel's own accessors, with NetworkChannelBase registered as the
 * base class.
 */
#include "net/bind/BindKcpNetworkChannel.h"

#include "framework/NetworkChannelBase.h"
#include "lua/runtime/LuaClass.h"
#include "net/KcpNetworkChannel.h"

namespace Vesk {

void BindKcpNetworkChannel(LuaEnv& env) {
    using C = KcpNetworkChannel;
    LuaClass<C>(env, "Vesk.KcpNetworkChannel")
        .Base<Framework::NetworkChannelBase>()
        .Property(
            "FlushOnSend", [](C& c) { return c.FlushOnSend(); }, [](C& c, bool on) { c.SetFlushOnSend(on); })
        .Property(
            "SharedScheduler", [](C& c) { return c.SharedScheduler(); },
            [](C& c, bool on) { c.SetSharedScheduler(on); });
}

}  // namespace Vesk
