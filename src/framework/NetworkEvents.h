/*
 * Defines the records that carry a channel's notifications to the event component. Create pairs
 * each member pointer given to Make with the argument in the same position, so the two lists must
 * keep the same order. Clear puts the fields back to their declared defaults; a new field belongs
 * in both, or a reused record could show a value from an earlier event.
 */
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

class NetworkConnectedEventArgs : public GameEventArgsOf<NetworkConnectedEventArgs> {
public:
    std::shared_ptr<INetworkChannel> NetworkChannel;
    // Whatever was passed to RaiseConnected; it may be empty, and reading it takes an any_cast to
    // the exact stored type.
    std::any UserData;
    static PoolRef<NetworkConnectedEventArgs> Create(std::shared_ptr<INetworkChannel> channel, std::any userData) {
        return Make<&Self::NetworkChannel, &Self::UserData>(std::move(channel), std::move(userData));
    }
    void Clear() override {
        // Lets go of the channel, which a record waiting for reuse would otherwise keep in memory.
        NetworkChannel.reset();
        UserData.reset();
    }
};

class NetworkClosedEventArgs : public GameEventArgsOf<NetworkClosedEventArgs> {
public:
    std::shared_ptr<INetworkChannel> NetworkChannel;
    // Close zeroes the packet counters right after raising this, so do not rely on them when the
    // event is delivered.
    static PoolRef<NetworkClosedEventArgs> Create(std::shared_ptr<INetworkChannel> channel) {
        return Make<&Self::NetworkChannel>(std::move(channel));
    }
    void Clear() override { NetworkChannel.reset(); }
};

class NetworkMissHeartBeatEventArgs : public GameEventArgsOf<NetworkMissHeartBeatEventArgs> {
public:
    std::shared_ptr<INetworkChannel> NetworkChannel;
    // Heartbeats already sent without an answer when the newest went out. Only counts above 0 are
    // raised, so 0 just means cleared.
    int MissCount = 0;
    static PoolRef<NetworkMissHeartBeatEventArgs> Create(std::shared_ptr<INetworkChannel> channel, int missCount) {
        return Make<&Self::NetworkChannel, &Self::MissCount>(std::move(channel), missCount);
    }
    void Clear() override {
        NetworkChannel.reset();
        MissCount = 0;
    }
};

class NetworkErrorEventArgs : public GameEventArgsOf<NetworkErrorEventArgs> {
public:
    std::shared_ptr<INetworkChannel> NetworkChannel;
    NetworkErrorCode ErrorCode = NetworkErrorCode::Unknown;
    // Stays 0 for errors that the channel base raises itself, such as a refused Send.
    int SocketErrorCode = 0;
    std::string ErrorMessage;
    static PoolRef<NetworkErrorEventArgs> Create(std::shared_ptr<INetworkChannel> channel, NetworkErrorCode code,
                                                 int socketErrorCode, std::string message) {
        return Make<&Self::NetworkChannel, &Self::ErrorCode, &Self::SocketErrorCode, &Self::ErrorMessage>(
            std::move(channel), code, socketErrorCode, std::move(message));
    }
    void Clear() override {
        NetworkChannel.reset();
        ErrorCode = NetworkErrorCode::Unknown;
        SocketErrorCode = 0;
        ErrorMessage.clear();
    }
};

class NetworkCustomErrorEventArgs : public GameEventArgsOf<NetworkCustomErrorEventArgs> {
public:
    std::shared_ptr<INetworkChannel> NetworkChannel;
    // Filled by the helper while decoding; its type is the helper's choice.
    std::any CustomErrorData;
    static PoolRef<NetworkCustomErrorEventArgs> Create(std::shared_ptr<INetworkChannel> channel, std::any data) {
        return Make<&Self::NetworkChannel, &Self::CustomErrorData>(std::move(channel), std::move(data));
    }
    void Clear() override {
        NetworkChannel.reset();
        CustomErrorData.reset();
    }
};

}  // namespace Vesk::Framework
