/*
 * Looks up host names without blocking the main thread. Start registers a callback under an id and
 * launches a resolver; the I/O thread parks the answer in the shared State; a poll hook on the
 * current player then calls Dispatch, which runs the callback on the main thread. The mutex covers
 * just the fields both threads touch, and callbacks run outside it. Text that is already an
 * address skips all this and is answered at once.
 */
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <map>
#include <mutex>

#include "engine/Application.h"
#include "engine/Player.h"
#include "framework/NetIo.h"
#include "util/Tools.h"

namespace Vesk {

using Resolver = boost::asio::ip::tcp::resolver;

// Held by the group and by each resolve handler, so a handler that finishes after the group is
// gone still has valid state to write to.
struct IpLookupGroup::State {
    // Guarded by `mutex`: touched by the I/O thread.
    std::mutex mutex;
    bool cancelled = false;
    // Weak, because the handler owns its resolver; an entry goes when its handler runs.
    std::map<uint64_t, std::weak_ptr<Resolver>> running;
    // A present outer value with an empty inner one means the lookup succeeded but returned no
    // address.
    std::vector<std::pair<uint64_t, std::optional<std::optional<Tools::IpAddress>>>> arrived;  // outer nullopt: failed
    // Main thread only.
    uint64_t nextId = 0;
    std::map<uint64_t, Tools::IpCallback> callbacks;
    Engine::Player* hooked = nullptr;
    std::weak_ptr<void> hookAlive;  // expires with the poll hook, that is with its player
};

// The group has to live in a shared_ptr, since Start gives the poll hook a weak_from_this.
std::shared_ptr<IpLookupGroup> IpLookupGroup::Create() {
    std::shared_ptr<IpLookupGroup> group(new IpLookupGroup());
    group->m_State = std::make_shared<State>();
    return group;
}

IpLookupGroup::~IpLookupGroup() { Cancel(); }

// Final for the group: the flag is never cleared, later Start calls return silently, and waiting
// callbacks are dropped without being called.
void IpLookupGroup::Cancel() {
    std::vector<std::shared_ptr<Resolver>> stop;
    {
        std::lock_guard lock(m_State->mutex);
        m_State->cancelled = true;
        m_State->arrived.clear();
        for (auto& [id, weak] : m_State->running)
            if (auto r = weak.lock()) stop.push_back(std::move(r));
    }
    // A resolver is used by one thread at a time: the I/O thread owns it once it runs.
    for (auto& r : stop) boost::asio::post(Framework::NetIo::Context(), [r] { r->cancel(); });
    m_State->callbacks.clear();
}

// Answers that have arrived but await Dispatch are no longer counted.
size_t IpLookupGroup::Pending() const {
    std::lock_guard lock(m_State->mutex);
    return m_State->running.size();
}

void IpLookupGroup::Dispatch() {
    decltype(m_State->arrived) arrived;
    {
        std::lock_guard lock(m_State->mutex);
        // Swapping the batch out frees the lock before callbacks run, as they may call Start or
        // Cancel, which take it.
        arrived.swap(m_State->arrived);
    }
    // One failing callback does not swallow the answers behind it; its error is raised after.
    std::exception_ptr first;
    for (auto& [id, answer] : arrived) {
        auto it = m_State->callbacks.find(id);
        if (it == m_State->callbacks.end()) continue;
        Tools::IpCallback callback = std::move(it->second);
        // Removed before the call, because the callback may itself add to or clear the map and
        // invalidate the iterator.
        m_State->callbacks.erase(it);
        // A failed lookup ends here with its callback dropped, whereas an empty result does reach
        // the callback.
        if (!answer || !callback) continue;
        try {
            callback(*answer);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
        if (m_State->cancelled) break;
    }
    if (first) std::rethrow_exception(first);
}

void IpLookupGroup::Start(std::string host, Tools::IpCallback callback) {
    State& s = *m_State;
    if (s.cancelled) return;
    Engine::Player* player = Engine::Player::Current();
    // The expiry test catches a new player allocated at the address of a dead one, which the
    // pointer comparison alone would take for already hooked.
    if (player && (player != s.hooked || s.hookAlive.expired())) {
        auto token = std::make_shared<int>(0);
        s.hooked = player;
        s.hookAlive = token;
        player->AddPollHook([weak = weak_from_this(), token] {
            // The locked pointer keeps the group alive through Dispatch even if a callback
            // releases the last other reference.
            if (auto group = weak.lock()) group->Dispatch();
        });
    }
    const uint64_t id = ++s.nextId;
    s.callbacks.emplace(id, std::move(callback));
    auto resolver = std::make_shared<Resolver>(Framework::NetIo::Context());
    {
        std::lock_guard lock(s.mutex);
        // Registered before the resolve starts; otherwise a fast handler could erase first and
        // leave an entry that Pending counts for good.
        s.running.emplace(id, resolver);
    }
    resolver->async_resolve(
        host, "",
        [state = m_State, id, resolver](const boost::system::error_code& ec, const Resolver::results_type& results) {
            std::lock_guard lock(state->mutex);
            state->running.erase(id);
            if (state->cancelled) return;
            if (ec)
                state->arrived.emplace_back(id, std::nullopt);
            else if (results.empty())
                state->arrived.emplace_back(id, std::optional<Tools::IpAddress>());
            else
                state->arrived.emplace_back(id, results.begin()->endpoint().address());
        });
}

bool Tools::IsWifi() {
    return Engine::Application::internetReachability == Engine::NetworkReachability::ReachableViaLocalAreaNetwork;
}

IpLookupGroup& Tools::DefaultIpLookups() {
    // Never destroyed: lookups may still be finishing while the process's statics go away.
    static auto* group = new std::shared_ptr<IpLookupGroup>(IpLookupGroup::Create());
    return **group;
}

void Tools::GetIpAddress(std::u16string_view host, IpCallback callback) {
    GetIpAddress(DefaultIpLookups(), host, std::move(callback));
}

void Tools::GetIpAddress(IpLookupGroup& group, std::u16string_view host, IpCallback callback) {
    const std::string name = Utf::ToUtf8(host);
    boost::system::error_code ec;
    const IpAddress literal = boost::asio::ip::make_address(name, ec);
    if (!ec) {
        if (callback) callback(literal);
        return;
    }
    group.Start(name, std::move(callback));
}

std::optional<Tools::IpAddress> Tools::GetIpAddressFromIpHostEntry(const IpHostEntry& entry) {
    for (const IpAddress& a : entry.AddressList)
        if (a.is_v4()) return a;
    return std::nullopt;
}

void Tools::HandheldVibrate() {}

}  // namespace Vesk
