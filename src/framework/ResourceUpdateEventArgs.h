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

// A download attempt of one resource begins (also each retry).
class ResourceUpdateStartEventArgs : public GameEventArgsWith<ResourceUpdateStartEventArgs, ResourceUpdateFields> {
public:
    int RetryCount = 0;
    void Clear() override {
        ClearFields();
        RetryCount = 0;
    }
};

// Bytes arrived; CurrentLength is the compressed bytes so far.
class ResourceUpdateChangedEventArgs : public GameEventArgsWith<ResourceUpdateChangedEventArgs, ResourceUpdateFields> {
};

// Downloaded, verified and installed.
class ResourceUpdateSuccessEventArgs : public GameEventArgsWith<ResourceUpdateSuccessEventArgs, ResourceUpdateFields> {
};

// An attempt failed; final when RetryCount >= TotalRetryCount.
class ResourceUpdateFailureEventArgs : public GameEventArgsWith<ResourceUpdateFailureEventArgs, ResourceUpdateFields> {
public:
    int RetryCount = 0;
    int TotalRetryCount = 0;
    std::string ErrorMessage;
    void Clear() override {
        ClearFields();
        RetryCount = TotalRetryCount = 0;
        ErrorMessage.clear();
    }
};

}  // namespace Vesk::Framework
