#pragma once
#include <any>
#include <memory>
#include <string>

#include "framework/GameEventArgs.h"
#include "framework/INetworkChannel.h"
#include "framework/NetworkTypes.h"

namespace Vesk::Framework {

// The five network events the network component fires on the event component. Each holds its
// channel alive until delivered; Lua reads the fields.

class NetworkConnectedEventArgs : public GameEventArgs {
public:
    static int EventId() { return EventIdOf<NetworkConnectedEventArgs>(); }
    int Id() const override { return EventId(); }
    std::shared_ptr<INetworkChannel> NetworkChannel;
    std::any UserData;
    static PoolRef<NetworkConnectedEventArgs> Create(std::shared_ptr<INetworkChannel> channel, std::any userData) {
        auto e = ReferencePool::Acquire<NetworkConnectedEventArgs>();
        e->NetworkChannel = std::move(channel);
        e->UserData = std::move(userData);
        return e;
    }
    void Clear() override {
        NetworkChannel.reset();
        UserData.reset();
    }
};

class NetworkClosedEventArgs : public GameEventArgs {
public:
    static int EventId() { return EventIdOf<NetworkClosedEventArgs>(); }
    int Id() const override { return EventId(); }
    std::shared_ptr<INetworkChannel> NetworkChannel;
    static PoolRef<NetworkClosedEventArgs> Create(std::shared_ptr<INetworkChannel> channel) {
        auto e = ReferencePool::Acquire<NetworkClosedEventArgs>();
        e->NetworkChannel = std::move(channel);
        return e;
    }
    void Clear() override { NetworkChannel.reset(); }
};

class NetworkMissHeartBeatEventArgs : public GameEventArgs {
public:
    static int EventId() { return EventIdOf<NetworkMissHeartBeatEventArgs>(); }
    int Id() const override { return EventId(); }
    std::shared_ptr<INetworkChannel> NetworkChannel;
    int MissCount = 0;
    static PoolRef<NetworkMissHeartBeatEventArgs> Create(std::shared_ptr<INetworkChannel> channel, int missCount) {
        auto e = ReferencePool::Acquire<NetworkMissHeartBeatEventArgs>();
        e->NetworkChannel = std::move(channel);
        e->MissCount = missCount;
        return e;
    }
    void Clear() override {
        NetworkChannel.reset();
        MissCount = 0;
    }
};

class NetworkErrorEventArgs : public GameEventArgs {
public:
    static int EventId() { return EventIdOf<NetworkErrorEventArgs>(); }
    int Id() const override { return EventId(); }
    std::shared_ptr<INetworkChannel> NetworkChannel;
    NetworkErrorCode ErrorCode = NetworkErrorCode::Unknown;
    int SocketErrorCode = 0;
    std::string ErrorMessage;
    static PoolRef<NetworkErrorEventArgs> Create(std::shared_ptr<INetworkChannel> channel, NetworkErrorCode code,
                                                 int socketErrorCode, std::string message) {
        auto e = ReferencePool::Acquire<NetworkErrorEventArgs>();
        e->NetworkChannel = std::move(channel);
        e->ErrorCode = code;
        e->SocketErrorCode = socketErrorCode;
        e->ErrorMessage = std::move(message);
        return e;
    }
    void Clear() override {
        NetworkChannel.reset();
        ErrorCode = NetworkErrorCode::Unknown;
        SocketErrorCode = 0;
        ErrorMessage.clear();
    }
};

class NetworkCustomErrorEventArgs : public GameEventArgs {
public:
    static int EventId() { return EventIdOf<NetworkCustomErrorEventArgs>(); }
    int Id() const override { return EventId(); }
    std::shared_ptr<INetworkChannel> NetworkChannel;
    std::any CustomErrorData;
    static PoolRef<NetworkCustomErrorEventArgs> Create(std::shared_ptr<INetworkChannel> channel, std::any data) {
        auto e = ReferencePool::Acquire<NetworkCustomErrorEventArgs>();
        e->NetworkChannel = std::move(channel);
        e->CustomErrorData = std::move(data);
        return e;
    }
    void Clear() override {
        NetworkChannel.reset();
        CustomErrorData.reset();
    }
};

}  // namespace Vesk::Framework
