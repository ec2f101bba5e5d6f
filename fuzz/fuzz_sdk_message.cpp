// SDK messages come from the native SDK: any text must be routed, dropped with a log line, or
// refused with std::exception (a message without a readable "msgType" or "name" is lost).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/Scene.h"
#include "framework/Log.h"
#include "sdk/SDKHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vesk;
    static SDKHelper* helper = [] {
        Framework::Log::SetMinLevel(Framework::LogLevel::Fatal);
        static Engine::Scene scene;
        auto* h = scene.CreateGameObject("Game")->AddComponent<SDKHelper>();
        h->onReceiveMessage = [](const std::string&) {};
        h->onAdReward = [](const std::string&) {};
        h->onAdInit = [](const std::string&) {};
        return h;
    }();
    try {
        helper->ReceiveMessage(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
    }
    for (auto& cb : helper->callbackQueue.TakeAll()) cb.action(cb.param1);
    return 0;
}
