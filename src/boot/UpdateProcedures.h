#pragma once
// The updatable-mode branch of the boot chain: version check, version-list update, resource
// check and resource update.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "boot/ProcedureBase.h"
#include "engine/ComponentRef.h"
#include "framework/ProcedureComponent.h"
#include "framework/ResourceComponent.h"

namespace Vesk {

class LoadingForm;

// The version endpoint's answer. Each member's JSON key and Lua name is its own name; the one
// list below declares the members and feeds the JSON conversion and the binding.
#define VESK_VERSION_DATA_FIELDS(X)     \
    X(bool, ForceGameUpdate, false)     \
    X(std::string, GameUpdateUrl, )     \
    X(std::string, StandaloneAppUrl, )  \
    X(std::string, IosAppUrl, )         \
    X(std::string, AndroidAppUrl, )     \
    X(std::string, LatestGameVersion, ) \
    X(int, InternalGameVersion, 0)      \
    X(int, InternalResourceVersion, 0)  \
    X(int, VersionListLength, 0)        \
    X(int, VersionListHashCode, 0)      \
    X(int, VersionListZipLength, 0)     \
    X(int, VersionListZipHashCode, 0)

struct VersionData {
#define VESK_VERSION_DATA_MEMBER(type, name, init) type name{init};
    VESK_VERSION_DATA_FIELDS(VESK_VERSION_DATA_MEMBER)
#undef VESK_VERSION_DATA_MEMBER

    // Calls f(name, member pointer) for every member, in declaration order.
    template <class F>
    static void ForEachField(F&& f) {
#define VESK_VERSION_DATA_VISIT(type, name, init) f(#name, &VersionData::name);
        VESK_VERSION_DATA_FIELDS(VESK_VERSION_DATA_VISIT)
#undef VESK_VERSION_DATA_VISIT
    }
};
void to_json(nlohmann::json& j, const VersionData& v);
// Absent members keep their defaults; a member of the wrong type is an error.
void from_json(const nlohmann::json& j, VersionData& v);

// Facts of the headless engine that the version request reports.
struct EngineFacts {
    static inline std::string runtimePlatform = "LinuxPlayer";
    static inline std::string engineVersion = "vesk-engine-1.0";
    static inline std::string installMode = "Unknown";
    static inline std::string sandboxType = "Unknown";
};

class ProcedureCheckVersion : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureCheckVersion)
    static constexpr const char* VersionPath = "/game/resources/app";
    bool mCheckVersionComplete = false;
    bool mNeedUpdateVersion = false;
    bool mRetry = false;
    std::optional<VersionData> mRemoteVersionData;
    int mResourceVersion = -1;

    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
    void OnLeave(ProcedureOwner& owner, bool isShutdown) override;
    static std::string GetPlatformPath();
    // The request form, in field order, values already escaped once.
    static std::vector<std::pair<std::string, std::string>> BuildForm();

private:
    void OnWebRequestSuccess(const Framework::Sender& sender, Framework::GameEventArgs& e);
    void OnWebRequestFailure(const Framework::Sender& sender, Framework::GameEventArgs& e);
    std::shared_ptr<int> m_Token = std::make_shared<int>(0);  // identifies our requests
};

class ProcedureUpdateVersion : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureUpdateVersion)
    bool mUpdateVersionComplete = false;
    bool mReCheckVersion = false;
    Framework::ResourceComponent::UpdateVersionListCallbacks mUpdateVersionListCallbacks;

    void OnInit(ProcedureOwner& owner) override;
    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
    void OnDestroy(ProcedureOwner& owner) override;

private:
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
};

class ProcedureCheckResources : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureCheckResources)
    bool mCheckResourcesComplete = false;
    bool mNeedUpdateResources = false;
    int mUpdateResourceCount = 0;
    int64_t mUpdateResourceTotalZipLength = 0;

    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
    void OnDestroy(ProcedureOwner& owner) override;

private:
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
};

struct UpdateLengthData {
    std::string Name;
    int64_t Length = 0;  // 64-bit: a package may exceed 2 GiB
};

// Shared by both update procedures: the progress list and the four resource-update events.
class ResourceUpdateProgress : public ProcedureBase {
public:
    bool mNeedRetry = false;
    int mUpdateCount = 0;
    int64_t mUpdateTotalZipLength = 0;
    int mUpdateSuccessCount = 0;
    std::vector<UpdateLengthData> mUpdateLengthData;

    static std::string GetByteLengthString(int64_t length);
    static std::string GetLengthString(int64_t length);

protected:
    void SubscribeEvents();
    void UnsubscribeEvents();
    UpdateLengthData* Find(const std::string& name);
    void Invalid(const std::string& name);
    void RefreshProgress();
    // Once per update: a final failure of a resource and the update's completion with errors
    // are one failure to the user.
    void OpenFailureDialog(const std::string& messageArgument);
    void OpenCarrierDialogOrStart(std::function<void()> start);
    virtual LoadingForm* LiveLoadingUI() const = 0;
    virtual bool WithSpeed() const = 0;
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
    bool m_FailureDialogOpened = false;

private:
    void OnStart(Framework::GameEventArgs& e);
    void OnChanged(Framework::GameEventArgs& e);
    void OnSuccess(Framework::GameEventArgs& e);
    void OnFailure(Framework::GameEventArgs& e);
    double m_LastTerminal = -1;
};

class ProcedureUpdateResources : public ResourceUpdateProgress {
public:
    VESK_PROCEDURE_NAME(ProcedureUpdateResources)
    bool mUpdateResourcesComplete = false;
    Engine::ComponentRef<LoadingForm> mLoadingUI;

    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
    void OnLeave(ProcedureOwner& owner, bool isShutdown) override;
    void OnDestroy(ProcedureOwner& owner) override;

protected:
    LoadingForm* LiveLoadingUI() const override;
    bool WithSpeed() const override { return true; }

private:
    void StartUpdateResources();
};

// A self-contained variant that checks and updates in one procedure (no procedure changes to it).
class ProcedureUpdateResource : public ResourceUpdateProgress {
public:
    VESK_PROCEDURE_NAME(ProcedureUpdateResource)
    bool mUpdateAllComplete = false;
    Engine::ComponentRef<LoadingForm> mUpdateLoadingUI;

    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
    void OnLeave(ProcedureOwner& owner, bool isShutdown) override;
    void OnDestroy(ProcedureOwner& owner) override;

protected:
    LoadingForm* LiveLoadingUI() const override;
    bool WithSpeed() const override { return false; }

private:
    void StartUpdate();
};

// Adds the procedures above to a registry, and their names to an entrance's list.
void RegisterUpdateProcedures(Framework::ProcedureRegistry& registry);
void AppendUpdateProcedureNames(std::vector<std::string>& names);

}  // namespace Vesk
