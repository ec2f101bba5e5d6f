#include "framework/WebRequestComponent.h"

#include <algorithm>
#include <deque>
#include <map>

#include "engine/Time.h"
#include "framework/CurlSupport.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/Url.h"

namespace Vesk::Framework {

namespace {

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
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<Task*>(user);
    size_t n = size * count;
    if (task->response.size() + n > task->limit) {
        task->tooLarge = true;
        return 0;  // aborts the transfer
    }
    task->response.insert(task->response.end(), data, data + n);
    return n;
}

}  // namespace

struct WebRequestComponent::Impl {
    Detail::CurlMulti multi;
    int nextSerial = 1;
    std::deque<std::unique_ptr<Task>> waiting;
    std::map<CURL*, std::unique_ptr<Task>> working;
    std::deque<std::unique_ptr<Task>> finished;
    std::vector<std::pair<CURL*, CURLcode>> done;
};

WebRequestComponent::WebRequestComponent() : m_Impl(std::make_unique<Impl>()) {}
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

int WebRequestComponent::AddWebRequest(WebRequestInfo info) {
    auto task = std::make_unique<Task>();
    task->serialId = m_Impl->nextSerial++;
    task->info = std::move(info);
    task->addedFrame = Engine::Time::frameCount;
    int id = task->serialId;
    m_Impl->waiting.push_back(std::move(task));
    return id;
}

bool WebRequestComponent::RemoveWebRequest(int serialId) {
    auto& im = *m_Impl;
    auto match = [&](const std::unique_ptr<Task>& t) { return t->serialId == serialId; };
    if (auto it = std::find_if(im.waiting.begin(), im.waiting.end(), match); it != im.waiting.end()) {
        im.waiting.erase(it);
        return true;
    }
    for (auto it = im.working.begin(); it != im.working.end(); ++it) {
        if (it->second->serialId != serialId) continue;
        im.multi.Remove(it->first);
        im.working.erase(it);
        return true;
    }
    if (auto it = std::find_if(im.finished.begin(), im.finished.end(), match); it != im.finished.end()) {
        im.finished.erase(it);
        return true;
    }
    return false;
}

int WebRequestComponent::RemoveAllWebRequests() {
    auto& im = *m_Impl;
    int n = static_cast<int>(im.waiting.size() + im.working.size() + im.finished.size());
    for (auto& [easy, task] : im.working) im.multi.Remove(easy);
    im.working.clear();
    im.waiting.clear();
    im.finished.clear();
    return n;
}

bool WebRequestComponent::HasWebRequest(int serialId) const {
    auto& im = *m_Impl;
    auto match = [&](const std::unique_ptr<Task>& t) { return t->serialId == serialId; };
    if (std::any_of(im.waiting.begin(), im.waiting.end(), match)) return true;
    if (std::any_of(im.finished.begin(), im.finished.end(), match)) return true;
    return std::any_of(im.working.begin(), im.working.end(), [&](auto& p) { return p.second->serialId == serialId; });
}

size_t WebRequestComponent::WaitingTaskCount() const { return m_Impl->waiting.size(); }
size_t WebRequestComponent::WorkingAgentCount() const { return m_Impl->working.size(); }

void WebRequestComponent::OnDestroy() {
    RemoveAllWebRequests();
    FrameworkComponent::OnDestroy();
}

void WebRequestComponent::Update() {
    auto& im = *m_Impl;
    auto* events = GameEntry::GetComponent<EventComponent>();

    // Hand waiting requests to the network, oldest first.
    while (!im.waiting.empty() && static_cast<int>(im.working.size()) < std::max(1, maxConcurrentRequests)) {
        auto task = std::move(im.waiting.front());
        im.waiting.pop_front();
        CURL* easy = curl_easy_init();
        if (!easy) {
            task->error = "Can not create a transfer handle.";
            im.finished.push_back(std::move(task));
            continue;
        }
        task->easy = easy;
        task->limit = maxResponseBytes;
        Detail::ApplyCommonOptions(easy, task->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_URL, task->info.uri.c_str());
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        float seconds = task->info.timeout > 0.0f ? task->info.timeout : timeout;
        if (seconds > 0.0f) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(seconds * 1000.0f));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());
        if (task->info.post) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, task->info.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(task->info.body.size()));
            std::string type = task->info.contentType.empty() ? "application/octet-stream" : task->info.contentType;
            task->headers = curl_slist_append(task->headers, ("Content-Type: " + type).c_str());
            // Small bodies go at once instead of waiting for a "100 Continue".
            task->headers = curl_slist_append(task->headers, "Expect:");
        }
        for (auto& [name, value] : task->info.headers) {
            // A header value with a line break would smuggle a second header.
            if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                Log::Warning("Web request header '{0}' dropped: it contains a line break.", name);
                continue;
            }
            task->headers = curl_slist_append(task->headers, (name + ": " + value).c_str());
        }
        if (task->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task->headers);
        if (!im.multi.Add(easy)) {
            task->error = "Can not start the transfer.";
            im.finished.push_back(std::move(task));
            continue;
        }
        if (events)
            events->Fire(this, WebRequestStartEventArgs::Create(task->serialId, task->info.uri, task->info.userData));
        im.working.emplace(easy, std::move(task));
    }

    im.done.clear();
    if (!im.working.empty()) im.multi.Perform(im.done);
    for (auto& [easy, code] : im.done) {
        auto it = im.working.find(easy);
        if (it == im.working.end()) continue;
        auto task = std::move(it->second);
        im.working.erase(it);
        im.multi.Remove(easy);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &task->status);
        if (task->tooLarge) {
            task->error = "Response larger than " + std::to_string(task->limit) + " bytes.";
        } else if (code != CURLE_OK) {
            task->error = Detail::DescribeCurlError(code, task->errorBuffer);
        } else if (task->status < 200 || task->status > 299) {
            task->error = Detail::DescribeHttpStatus(task->status);
        } else {
            task->success = true;
        }
        im.finished.push_back(std::move(task));
    }

    // Deliver outcomes, never in the frame their request was added in. Callbacks may add or
    // remove requests, so take one at a time.
    for (;;) {
        auto it = std::find_if(im.finished.begin(), im.finished.end(),
                               [](auto& t) { return t->addedFrame < Engine::Time::frameCount; });
        if (it == im.finished.end()) break;
        auto task = std::move(*it);
        im.finished.erase(it);
        events = GameEntry::GetComponent<EventComponent>();
        if (task->success) {
            auto e = WebRequestSuccessEventArgs::Create(task->serialId, task->info.uri, task->status,
                                                        std::move(task->response), task->info.userData);
            if (task->info.onSuccess) task->info.onSuccess(*e);
            if (events) events->Fire(this, std::move(e));
        } else {
            auto e = WebRequestFailureEventArgs::Create(task->serialId, task->info.uri, task->status, task->error,
                                                        task->info.userData);
            if (task->info.onFailure) task->info.onFailure(*e);
            if (events) events->Fire(this, std::move(e));
        }
    }
}

}  // namespace Vesk::Framework
