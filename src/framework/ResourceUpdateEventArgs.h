#pragma once
#include <cstdint>
#include <string>

#include "framework/GameEventArgs.h"

namespace Vesk::Framework {

// Events of the updatable resource manager, fired at once (in the frame the download reports).
// Lengths are compressed bytes unless named otherwise.
struct ResourceUpdateFields {
    std::string Name;          // resource name, with ".<variant>" when it has one
    std::string DownloadPath;  // the installed file
    std::string DownloadUri;
    int64_t CurrentLength = 0;
    int64_t CompressedLength = 0;
    int64_t Length = 0;  // uncompressed
    void ClearFields() {
        Name.clear();
        DownloadPath.clear();
        DownloadUri.clear();
        CurrentLength = CompressedLength = Length = 0;
    }
};

#define VESK_RESOURCE_EVENT(Type)                                                       \
    static int EventId() { return EventIdOf<Type>(); }                                  \
    int Id() const override { return EventId(); }                                       \
    static PoolRef<Type> Create(const ResourceUpdateFields& f) {                        \
        auto e = ReferencePool::Acquire<Type>();                                        \
        static_cast<ResourceUpdateFields&>(*e) = f;                                     \
        return e;                                                                       \
    }

// A download attempt of one resource begins (also each retry).
class ResourceUpdateStartEventArgs : public GameEventArgs, public ResourceUpdateFields {
public:
    VESK_RESOURCE_EVENT(ResourceUpdateStartEventArgs)
    int RetryCount = 0;
    void Clear() override {
        ClearFields();
        RetryCount = 0;
    }
};

// Bytes arrived; CurrentLength is the compressed bytes so far.
class ResourceUpdateChangedEventArgs : public GameEventArgs, public ResourceUpdateFields {
public:
    VESK_RESOURCE_EVENT(ResourceUpdateChangedEventArgs)
    void Clear() override { ClearFields(); }
};

// Downloaded, verified and installed.
class ResourceUpdateSuccessEventArgs : public GameEventArgs, public ResourceUpdateFields {
public:
    VESK_RESOURCE_EVENT(ResourceUpdateSuccessEventArgs)
    void Clear() override { ClearFields(); }
};

// An attempt failed; final when RetryCount >= TotalRetryCount.
class ResourceUpdateFailureEventArgs : public GameEventArgs, public ResourceUpdateFields {
public:
    VESK_RESOURCE_EVENT(ResourceUpdateFailureEventArgs)
    int RetryCount = 0;
    int TotalRetryCount = 0;
    std::string ErrorMessage;
    void Clear() override {
        ClearFields();
        RetryCount = TotalRetryCount = 0;
        ErrorMessage.clear();
    }
};

#undef VESK_RESOURCE_EVENT

}  // namespace Vesk::Framework
