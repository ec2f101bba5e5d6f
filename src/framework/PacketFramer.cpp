/*
 * Cuts received bytes into headers and bodies, decodes them through the channel's helper and
 * passes the packets on to the channel's receive pool. A stream is pulled part by part:
 * ExpectHeader once, then ReadBuffer and Received in turn until Received returns false. Datagrams
 * and messages arrive whole and meet in TakeUnit, which first tries one packet and then several
 * back to back. TakeMessage and TakeConcatenated work in buffers held by the channel and the
 * framer, so calls on one channel must not overlap.
 */
#include "framework/PacketFramer.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "framework/NetworkChannelBase.h"

namespace Vesk::Framework {

size_t PacketFramer::HeaderLength() const { return static_cast<size_t>(m_Channel.m_Helper->PacketHeaderLength()); }

// Must run before the first ReadBuffer, since a new frame wants 0 bytes and would be granted none.
// It leaves `ended` as it is, so a faulted frame stays closed.
void PacketFramer::ExpectHeader(FrameBuffer& frame) const {
    frame.stream.Reset();
    frame.want = HeaderLength();
    frame.have = 0;
    frame.wantBody = false;
}

std::span<uint8_t> PacketFramer::ReadBuffer(FrameBuffer& frame) const {
    if (frame.ended || frame.have >= frame.want) return {};
    // With 200000 bytes wanted and each read filling its buffer, the grants are 65536, 65536 and
    // then the last 68928. Past 64 KiB the buffer can at most double with each grant.
    const size_t grant = std::min(frame.want - frame.have, std::max(StreamGrowth, frame.have));
    if (frame.stream.Length() < frame.have + grant) frame.stream.SetLength(frame.have + grant);
    return {frame.stream.Data() + frame.have, grant};
}

bool PacketFramer::Received(FrameBuffer& frame, size_t n, int maxPacketLength) {
    if (frame.ended) return false;
    frame.have = std::min(frame.want, frame.have + n);
    // A body of length 0 is whole as soon as its header is.
    while (frame.have == frame.want) {
        frame.stream.SetLength(frame.want);
        const bool ok = frame.wantBody ? TakeStreamBody(frame) : TakeStreamHeader(frame, maxPacketLength);
        if (!ok) {
            frame.ended = true;
            frame.header.reset();
            return false;
        }
        // A body has just been taken and the next header has no bytes yet. After a header the loop
        // tests again, and a body of length 0 passes at once because want and have are both 0.
        if (!frame.wantBody) break;
    }
    return true;
}

bool PacketFramer::TakeStreamHeader(FrameBuffer& frame, int maxPacketLength) {
    frame.stream.SetPosition(0);
    auto header = ReadHeader(frame.stream);
    // The length is checked while still signed; a negative one would become a huge size_t in
    // `want`.
    if (!header || header->GetPacketLength() < 0 || header->GetPacketLength() > maxPacketLength) {
        Fault(NetworkErrorCode::DeserializePacketHeaderError, "Packet header is invalid.");
        return false;
    }
    frame.stream.Reset();
    frame.want = static_cast<size_t>(header->GetPacketLength());
    frame.have = 0;
    frame.header = std::move(header);
    frame.wantBody = true;
    return true;
}

bool PacketFramer::TakeStreamBody(FrameBuffer& frame) {
    // Counted before decoding, so a body that fails to decode is in the count too.
    m_Channel.CountReceived();
    frame.stream.SetPosition(0);
    frame.wantBody = false;
    if (!TakeBody(frame.stream, std::move(frame.header))) return false;
    ExpectHeader(frame);
    return true;
}

bool PacketFramer::TakeDatagram(MemoryStream& stream, size_t n, size_t maxLength, std::string_view transport) {
    // An empty datagram carries nothing; receiving goes on.
    if (n == 0) return true;
    try {
        if (n > maxLength) {
            // Cut by the kernel or longer than any packet of this transport: what is left of it
            // cannot be trusted, whatever its first header says.
            m_Channel.CountReceived();
            stream.SetLength(maxLength);
            stream.SetPosition(0);
            auto header = ReadHeader(stream);
            const int64_t want = header ? header->GetPacketLength() : -1;
            int64_t actual = static_cast<int64_t>(maxLength - HeaderLength());
            // A header can announce exactly what the cut left, and the message would then show two
            // equal sizes. With a 4-byte header, maxLength 1400 and n 1500, a want of 1396 equals
            // the kept body, so 1496 is reported instead.
            if (want == actual) actual = static_cast<int64_t>(n - HeaderLength());
            RaiseMismatch(transport, want, actual);
        } else {
            size_t fired = 0;
            switch (TakeUnit(stream, n, transport, &fired)) {
                case Unit::NoHeader:
                    // The socket stays active: only this datagram was bad.
                    m_Channel.RaiseError(NetworkErrorCode::DeserializePacketHeaderError, 0,
                                         "Packet header is invalid.");
                    return false;
                case Unit::Fault: return false;
                case Unit::Taken:
                case Unit::Refused: break;
            }
            // A refused datagram does not reset the heartbeat; at least one packet must have been
            // fired.
            if (fired > 0) m_Channel.ResetHeartBeatOnReceive();
        }
        stream.Reset();
        return true;
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        Fault(NetworkErrorCode::DeserializePacketHeaderError, e.what());
        return false;
    }
}

size_t PacketFramer::TakeMessage(std::span<const uint8_t> message, std::string_view transport) {
    if (message.size() < HeaderLength()) {
        m_Channel.CountReceived();
        m_Channel.RaiseCustomError(fmt::format("{0} receive byte < 4", transport));
        return 0;
    }
    MemoryStream& stream = m_Channel.m_ReceiveStream;
    stream.Reset();
    stream.Write(message);
    size_t fired = 0;
    // The unit's outcome is not passed on: a null header, a refusal and a fault all leave `fired`
    // at 0.
    TakeUnit(stream, message.size(), transport, &fired);
    return fired;
}

PacketFramer::Unit PacketFramer::TakeUnit(MemoryStream& stream, size_t n, std::string_view transport, size_t* fired) {
    stream.SetLength(n);
    stream.SetPosition(0);
    auto header = ReadHeader(stream);
    if (!header) {
        m_Channel.CountReceived();
        return Unit::NoHeader;
    }
    const int64_t want = header->GetPacketLength();
    const auto actual = static_cast<int64_t>(n - HeaderLength());
    if (want == actual) {
        m_Channel.CountReceived();
        try {
            if (m_Channel.FirePacket(ShiftToBody(stream, n), std::move(header))) *fired = 1;
        } catch (const NetworkException&) {
            throw;
        } catch (const std::exception& e) {
            Fault(NetworkErrorCode::DeserializePacketError, e.what());
            return Unit::Fault;
        }
        return Unit::Taken;
    }
    header.reset();
    // Bodies of 3 and 5 bytes behind 4-byte headers make n 16: want is 3 and actual 12, so the
    // unit is tried as several packets. Its bytes are still in place, because ShiftToBody runs
    // only when the sizes match.
    if (want < 0 || want > actual || !TakeConcatenated(stream, n, fired)) {
        m_Channel.CountReceived();
        RaiseMismatch(transport, want, actual);
        return Unit::Refused;
    }
    return Unit::Taken;
}

bool PacketFramer::TakeConcatenated(const MemoryStream& stream, size_t n, size_t* fired) {
    auto& helper = *m_Channel.m_Helper;
    const size_t headerLength = HeaderLength();
    m_Decoded.clear();
    MemoryStream headerStream;
    for (size_t at = 0; at < n;) {
        if (n - at < headerLength) break;
        headerStream.Reset();
        headerStream.Write(std::span<const uint8_t>(stream.Data() + at, headerLength));
        headerStream.SetPosition(0);
        // Error data from this trial decode is dropped, as the unit may yet be refused as a whole.
        std::any ignored;
        auto header = helper.DeserializePacketHeader(headerStream, ignored);
        if (!header || header->GetPacketLength() < 0) break;
        const auto length = static_cast<size_t>(header->GetPacketLength());
        // The subtraction cannot wrap, because the check at the top of the loop left at least
        // headerLength bytes.
        if (length > n - at - headerLength) break;
        m_Body.Reset();
        m_Body.Write(std::span<const uint8_t>(stream.Data() + at + headerLength, length));
        m_Body.SetPosition(0);
        // A piece that does not decode means the lengths only happened to add up.
        auto packet = helper.DeserializePacket(std::move(header), m_Body, ignored);
        if (!packet) break;
        m_Decoded.push_back(std::move(packet));
        at += headerLength + length;
        // Nothing is fired until the last piece ends exactly at n, so a bad tail keeps the earlier
        // pieces out of the pool as well.
        if (at == n) {
            for (auto& p : m_Decoded) {
                m_Channel.CountReceived();
                m_Channel.m_ReceivePacketPool.Fire(Sender(static_cast<INetworkChannel*>(&m_Channel)), std::move(p));
            }
            *fired = m_Decoded.size();
            m_Decoded.clear();
            return true;
        }
    }
    m_Decoded.clear();
    return false;
}

void PacketFramer::RaiseMismatch(std::string_view transport, int64_t want, int64_t actual) {
    m_Channel.RaiseCustomError(
        fmt::format("{0} receive want size:{1} not equal actual size {2}", transport, want, actual));
}

PoolRef<IPacketHeader> PacketFramer::ReadHeader(MemoryStream& source) {
    std::any customErrorData;
    auto header = m_Channel.m_Helper->DeserializePacketHeader(source, customErrorData);
    if (customErrorData.has_value()) m_Channel.RaiseCustomError(customErrorData);
    return header;
}

bool PacketFramer::TakeBody(MemoryStream& body, PoolRef<IPacketHeader> header) {
    try {
        m_Channel.ProcessPacketBody(body, std::move(header));
    } catch (const NetworkException&) {
        throw;
    } catch (const std::exception& e) {
        Fault(NetworkErrorCode::DeserializePacketError, e.what());
        return false;
    }
    return true;
}

MemoryStream& PacketFramer::ShiftToBody(MemoryStream& stream, size_t n) const {
    const size_t headerLength = HeaderLength();
    const size_t bodyLength = n - headerLength;
    // The ranges overlap when the body is longer than the header, hence memmove. For n 20 and a
    // 4-byte header, bytes 4 to 19 land at 0 to 15.
    std::memmove(stream.Data(), stream.Data() + headerLength, bodyLength);
    stream.SetLength(bodyLength);
    stream.SetPosition(0);
    return stream;
}

void PacketFramer::Fault(NetworkErrorCode code, const char* message) {
    // Cleared first, so the channel is already inactive while the error is raised, even if raising
    // throws.
    m_Channel.m_Active = false;
    m_Channel.RaiseError(code, 0, message);
}

}  // namespace Vesk::Framework
