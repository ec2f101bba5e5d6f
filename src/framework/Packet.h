#pragma once
#include <any>

#include "framework/GameEventArgs.h"
#include "framework/ReferencePool.h"

namespace Vesk::Framework {

// A decoded network packet. Id() is the packet-type id the receive pool dispatches on; it never
// goes on the wire. Packets are pooled records.
class Packet : public IReference {
public:
    virtual int Id() const = 0;
};

// The decoded length prefix of a packet; pooled.
class IPacketHeader : public IReference {
public:
    virtual int GetPacketLength() const = 0;
};

// Receives the packets of one packet-type id on the main thread.
class IPacketHandler {
public:
    virtual ~IPacketHandler() = default;
    virtual int Id() const = 0;
    virtual void Handle(const Sender& sender, Packet& packet) = 0;
};

}  // namespace Vesk::Framework
