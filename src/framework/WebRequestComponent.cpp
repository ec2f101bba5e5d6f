/*
 * Carries web requests from a waiting line through curl to callbacks and events, all inside Update
 * and without locks. A request is one heap-allocated Task that changes hands: AddWebRequest puts
 * it in the queue's waiting list, StartWaiting launches and tracks it, CollectDone detaches it
 * when curl reports the end and moves it to finished, and Deliver takes it out and reports it. A
 * request that fails to launch goes straight to finished, so failures of both kinds are reported
 * by the same path.
 */
#include "framework/WebRequestComponent.h"

#include <algorithm>
#include <deque>

#include "engine/Time.h"
#include "framework/CurlSupport.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/TransferQueue.h"
#include "framework/Url.h"

namespace Vesk::Framework {

namespace {

// Curl keeps raw pointers into this object (the write target, the private pointer, the error
// buffer, the body and the header list), so a Task must stay at one address while its transfer
// runs. It is therefore handed around by unique_ptr and not by value.
struct Task {
    int serialId = 0;
    WebRequestInfo info;
    int64_t addedFrame = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::vector<uint8_t> response;
    size_t limit = 0;
    bool tooLarge = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Outcome, kept until a later frame.
    bool success = false;
    long status = 0;
    std::string error;

    ~Task() {
        // The handle goes first because it still refers to the header list, which curl does not
        // copy.
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<Task*>(user);
    size_t n = size * count;
    // A response of exactly limit bytes is still accepted. The flag is needed because curl reports
    // the abort only as a write error, and CollectDone uses it to give the real reason.
    if (task->response.size() + n > task->limit) {
        task->tooLarge = true;
        return 0;  // aborts the transfer
    }
    task->response.insert(task->response.end(), data, data + n);
    return n;
}

}  // namespace

struct WebRequestComponent::Impl {
    explicit Impl(WebRequestComponent& o) : owner(o) {}

    WebRequestComponent& owner;
    Detail::TransferQueue<Task> queue;
    std::deque<std::unique_ptr<Task>> finished;  // outcomes not delivered yet

    // The steps of one Update.
    void StartWaiting(EventComponent* events);
    bool Launch(Task& task);
    void CollectDone();
    void Deliver();
};

WebRequestComponent::WebRequestComponent() : m_Impl(std::make_unique<Impl>(*this)) {}
// Does the same as OnDestroy, so requests are also dropped when the component goes away without
// that call.
WebRequestComponent::~WebRequestComponent() { RemoveAllWebRequests(); }

int WebRequestComponent::AddWebRequest(std::string uri, std::any userData) {
    WebRequestInfo info;
    info.uri = std::move(uri);
    info.userData = std::move(userData);
    return AddWebRequest(std::move(info));
}

int WebRequestComponent::AddWebRequest(std::string uri, std::vector<uint8_t> postData, std::any userData) {
    WebRequestInfo info;
    info.uri = std::move(uri);
    info.post = true;
    // contentType stays empty here, which makes Launch send "application/octet-stream".
    info.body.assign(postData.begin(), postData.end());
    info.userData = std::move(userData);
    return AddWebRequest(std::move(info));
}

int WebRequestComponent::AddWebRequest(std::string uri, const WebForm& form, std::any userData) {
    WebRequestInfo info;
    info.uri = std::move(uri);
    info.post = true;
    info.body = Utility::Url::EncodeForm(form);
    info.contentType = WebForm::ContentType;
    info.userData = std::move(userData);
    return AddWebRequest(std::move(info));
}

// The other overloads end here. Nothing touches the network yet: the task waits for the next
// Update, and addedFrame is what later keeps Deliver from reporting it in the same frame.
int WebRequestComponent::AddWebRequest(WebRequestInfo info) {
    auto task = std::make_unique<Task>();
    task->serialId = m_Impl->queue.NextSerial();
    task->info = std::move(info);
    task->addedFrame = Engine::Time::frameCount;
    // Read before the move below, after which task is null.
    int id = task->serialId;
    m_Impl->queue.Waiting().push_back(std::move(task));
    return id;
}

// A request sits either in the queue or in finished, so both are searched. One that Deliver is
// reporting right now is in neither: removing it from its own callback returns false and its event
// is still fired.
bool WebRequestComponent::RemoveWebRequest(int serialId) {
    auto& im = *m_Impl;
    if (im.queue.Remove(serialId)) return true;
    auto match = [&](const std::unique_ptr<Task>& t) { return t->serialId == serialId; };
    if (auto it = std::find_if(im.finished.begin(), im.finished.end(), match); it != im.finished.end()) {
        im.finished.erase(it);
        return true;
    }
    return false;
}

int WebRequestComponent::RemoveAllWebRequests() {
    auto& im = *m_Impl;
    int n = static_cast<int>(im.finished.size());
    n += im.queue.RemoveAll();
    im.finished.clear();
    return n;
}

bool WebRequestComponent::HasWebRequest(int serialId) const {
    auto& im = *m_Impl;
    auto match = [&](const std::unique_ptr<Task>& t) { return t->serialId == serialId; };
    return im.queue.Has(serialId) || std::any_of(im.finished.begin(), im.finished.end(), match);
}

// Requests that have ended but await delivery count neither as waiting nor as working, though
// HasWebRequest still finds them.
size_t WebRequestComponent::WaitingTaskCount() const { return m_Impl->queue.WaitingCount(); }
size_t WebRequestComponent::WorkingAgentCount() const { return m_Impl->queue.WorkingCount(); }

void WebRequestComponent::OnDestroy() {
    RemoveAllWebRequests();
    FrameworkComponent::OnDestroy();
}

void WebRequestComponent::Update() {
    auto& im = *m_Impl;
    // The order lets a request that fails to launch, or a transfer that ends in this round, be
    // delivered in the same Update, provided it was added in an earlier frame.
    im.StartWaiting(GameEntry::GetComponent<EventComponent>());
    im.CollectDone();
    im.Deliver();
}

// Hand waiting requests to the network, oldest first.
void WebRequestComponent::Impl::StartWaiting(EventComponent* events) {
    auto& waiting = queue.Waiting();
    // A limit of zero or less is treated as one, so the line keeps moving. A failed launch takes
    // up no slot, and the loop goes on to the next request.
    while (!waiting.empty() && static_cast<int>(queue.WorkingCount()) < std::max(1, owner.maxConcurrentRequests)) {
        auto task = std::move(waiting.front());
        waiting.pop_front();
        if (!Launch(*task)) {
            finished.push_back(std::move(task));
            continue;
        }
        // Only a request that was launched gets a start event; one that failed to launch reports
        // just its failure.
        if (events)
            events->Fire(&owner, WebRequestStartEventArgs::Create(task->serialId, task->info.uri, task->info.userData));
        queue.Track(std::move(task));
    }
}

// Sets up the request's transfer and hands it to curl; false with the task's error set when
// either fails.
bool WebRequestComponent::Impl::Launch(Task& task) {
    CURL* easy = curl_easy_init();
    if (!easy) {
        task.error = "Can not create a transfer handle.";
        return false;
    }
    // Owned by the task from here on, so the early return below does not leak the handle.
    task.easy = easy;
    task.limit = owner.maxResponseBytes;
    Detail::ApplyCommonOptions(easy, task.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_URL, task.info.uri.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // A positive timeout of the request wins over the component's: 2.5 becomes 2500 ms. If neither
    // is positive, no limit is set here.
    float seconds = task.info.timeout > 0.0f ? task.info.timeout : owner.timeout;
    if (seconds > 0.0f) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(seconds * 1000.0f));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &task);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &task);
    if (task.info.post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // Curl reads the body from this memory during the transfer without copying it, so
        // info.body must not change until the task is detached. The explicit size lets it contain
        // zero bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, task.info.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(task.info.body.size()));
        std::string type = task.info.contentType.empty() ? "application/octet-stream" : task.info.contentType;
        task.headers = curl_slist_append(task.headers, ("Content-Type: " + type).c_str());
        // Small bodies go at once instead of waiting for a "100 Continue".
        task.headers = curl_slist_append(task.headers, "Expect:");
    }
    for (auto& [name, value] : task.info.headers) {
        // A header value with a line break would smuggle a second header.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            Log::Warning("Web request header '{0}' dropped: it contains a line break.", name);
            continue;
        }
        task.headers = curl_slist_append(task.headers, (name + ": " + value).c_str());
    }
    // Set once the list is complete; curl keeps the pointer, and the task frees the list.
    if (task.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task.headers);
    if (!queue.Launch(easy)) {
        task.error = "Can not start the transfer.";
        return false;
    }
    return true;
}

// Moves the transfers on and keeps the outcome of each one that ended for delivery.
void WebRequestComponent::Impl::CollectDone() {
    for (auto& [easy, code] : queue.Perform()) {
        auto task = queue.Detach(easy);
        if (!task) continue;
        // The handle is still valid after Detach because the task owns it. Without any answer the
        // status is 0.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &task->status);
        // Tested before code, which is also an error after an abort by OnWrite and would give a
        // less useful message.
        if (task->tooLarge) {
            task->error = "Response larger than " + std::to_string(task->limit) + " bytes.";
        } else if (code != CURLE_OK) {
            task->error = Detail::DescribeCurlError(code, task->errorBuffer);
        } else if (task->status < 200 || task->status > 299) {
            task->error = Detail::DescribeHttpStatus(task->status);
        } else {
            task->success = true;
        }
        finished.push_back(std::move(task));
    }
}

// Deliver outcomes, never in the frame their request was added in. Callbacks may add or remove
// requests, so take one at a time.
void WebRequestComponent::Impl::Deliver() {
    for (;;) {
        // A request added in frame 10 is reported in frame 11 at the earliest. Younger ones are
        // passed over and stay in finished, and the search starts afresh each round because a
        // callback may have changed the deque.
        auto it = std::find_if(finished.begin(), finished.end(),
                               [](auto& t) { return t->addedFrame < Engine::Time::frameCount; });
        if (it == finished.end()) break;
        auto task = std::move(*it);
        finished.erase(it);
        auto* events = GameEntry::GetComponent<EventComponent>();
        if (task->success) {
            // The response is moved into the event, so the task no longer holds it; the user data
            // is copied.
            auto e = WebRequestSuccessEventArgs::Create(task->serialId, task->info.uri, task->status,
                                                        std::move(task->response), task->info.userData);
            // The callback has to come first, since Fire takes over the event. Without an
            // EventComponent the callback still runs.
            if (task->info.onSuccess) task->info.onSuccess(*e);
            if (events) events->Fire(&owner, std::move(e));
        } else {
            auto e = WebRequestFailureEventArgs::Create(task->serialId, task->info.uri, task->status, task->error,
                                                        task->info.userData);
            if (task->info.onFailure) task->info.onFailure(*e);
            if (events) events->Fire(&owner, std::move(e));
        }
    }
}

}  // namespace Vesk::Framework
