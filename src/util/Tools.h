#pragma once
// The static helper library the scripts call as Vesk.Tools.*. Text is UTF-16 code units inside
// every member (counting, indexing, casing and hashing work on code units; hashed bytes are
// UTF-16LE without a byte-order mark); the Lua face converts to and from UTF-8 once per call.
//
// The members are defined by group: ToolsNumber.cpp, ToolsText.cpp, ToolsTime.cpp,
// ToolsHash.cpp, ToolsFile.cpp, ToolsNet.cpp; the generic members are templates below. A new
// group declares its members here and defines them in a Tools<Group>.cpp of its own. A failure
// that a member does not answer with a documented result is thrown (std::invalid_argument,
// std::out_of_range, …) and reaches a calling script as a Lua error naming the member.
#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Camera.h"
#include "engine/GameObject.h"
#include "engine/Physics.h"
#include "engine/RectTransform.h"
#include "engine/Shader.h"
#include "util/ToolsDateTime.h"
#include "util/ToolsUtf.h"

namespace Vesk {

class IpLookupGroup;

// The names of an enumeration for Tools::ToEnum: specialise with
//   static constexpr std::pair<std::string_view, E> values[] = {{"A", E::A}, …};
template <class E>
struct EnumNames;

namespace ToolsDetail {
// White space as the scripts' platform trims it (the Unicode White_Space code units).
std::u16string_view Trim(std::u16string_view s);
// Decimal integer (optional sign, ASCII digits) and floating-point text; nullopt when the text
// is not one, or the integer does not fit 64 bits.
std::optional<int64_t> ParseInt64(std::u16string_view s);
std::optional<uint64_t> ParseUInt64(std::u16string_view s);
std::optional<double> ParseDouble(std::u16string_view s);
std::u16string ToText(int64_t v);
std::u16string ToText(uint64_t v);
std::u16string ToText(double v);
[[noreturn]] void ThrowNoConversion(std::u16string_view text, const char* type);
std::mt19937& Random();
std::string TypeName(const std::type_info& type);
void LogUnsupportedArrayType(const std::type_info& type);
void LogUnsupportedArrayType(std::string_view typeName);

// Calls f(piece) for every trimmed, non-empty piece of `s` split at any of `separators` ('|'
// when none are given).
template <class F>
void ForEachPiece(std::u16string_view s, std::u16string_view separators, F&& f) {
    if (separators.empty()) separators = u"|";
    for (size_t start = 0; start <= s.size();) {
        size_t end = s.find_first_of(separators, start);
        if (end == std::u16string_view::npos) end = s.size();
        std::u16string_view piece = Trim(s.substr(start, end - start));
        if (!piece.empty()) f(piece);
        start = end + 1;
    }
}

// Calls f(key, value) for every trimmed, non-empty entry of `s` between `d1`s; the value is
// nullopt unless the entry has exactly two parts around `d2`. Parts are not trimmed again.
template <class F>
void ForEachEntry(std::u16string_view s, char16_t d1, char16_t d2, F&& f) {
    for (size_t start = 0; start <= s.size();) {
        size_t end = s.find(d1, start);
        if (end == std::u16string_view::npos) end = s.size();
        std::u16string_view entry = Trim(s.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        const size_t cut = entry.find(d2);
        const bool two = cut != std::u16string_view::npos && entry.find(d2, cut + 1) == std::u16string_view::npos;
        f(entry.substr(0, cut), two ? std::optional(entry.substr(cut + 1)) : std::nullopt);
    }
}

template <class T>
T Convert(std::u16string_view s) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::u16string>) {
        return U(s);
    } else if constexpr (std::is_same_v<U, std::string>) {
        return Utf::ToUtf8(s);
    } else if constexpr (std::is_same_v<U, bool>) {
        std::u16string_view t = Trim(s);
        if (t.size() == 4 && (t[0] | 0x20) == u't' && (t[1] | 0x20) == u'r' && (t[2] | 0x20) == u'u' &&
            (t[3] | 0x20) == u'e')
            return true;
        if (t.size() == 5 && (t[0] | 0x20) == u'f' && (t[1] | 0x20) == u'a' && (t[2] | 0x20) == u'l' &&
            (t[3] | 0x20) == u's' && (t[4] | 0x20) == u'e')
            return false;
        ThrowNoConversion(s, "bool");
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        auto v = ParseInt64(s);
        if (!v || *v < std::numeric_limits<U>::min() || *v > std::numeric_limits<U>::max())
            ThrowNoConversion(s, "integer");
        return static_cast<U>(*v);
    } else if constexpr (std::is_integral_v<U>) {
        auto v = ParseUInt64(s);
        if (!v || *v > std::numeric_limits<U>::max()) ThrowNoConversion(s, "unsigned integer");
        return static_cast<U>(*v);
    } else if constexpr (std::is_floating_point_v<U>) {
        auto v = ParseDouble(s);
        if (!v) ThrowNoConversion(s, "number");
        return static_cast<U>(*v);
    } else {
        static_assert(std::is_enum_v<U>, "Split and SplitToDict convert to text, numbers, bool and enums");
        return U{};
    }
}

template <class T>
std::u16string Text(const T& v) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
        return std::u16string(v);
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        return Utf::ToUtf16(v);
    } else if constexpr (std::is_same_v<U, bool>) {
        return v ? u"True" : u"False";
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return ToText(static_cast<int64_t>(v));
    } else if constexpr (std::is_integral_v<U>) {
        return ToText(static_cast<uint64_t>(v));
    } else {
        static_assert(std::is_floating_point_v<U>, "DictToSplitStr writes text, numbers and bool");
        return ToText(static_cast<double>(v));
    }
}
}  // namespace ToolsDetail

class Tools {
public:
    Tools() = delete;

    // ---- numbers and bits (ToolsNumber.cpp) ---------------------------------------------------
    static int32_t GetNearestPower2(int32_t num);
    static bool CheckPow2(int32_t num);
    static int32_t GetGCD(int32_t a, int32_t b);
    static int32_t IntLerp(int32_t from, int32_t to);
    static uint32_t MakeDword(uint16_t high, uint16_t low);
    static uint16_t LoWord(uint32_t low);
    static uint16_t HiWord(uint32_t high);
    static uint64_t MakeLong(uint32_t high, uint32_t low);
    static uint32_t HiInt(uint64_t l);
    static uint32_t LowInt(uint64_t l);
    static int32_t BitNot(int32_t a);
    static int32_t BitAnd(int32_t a, int32_t b);
    static int32_t BitOr(int32_t a, int32_t b);
    static int32_t BitXor(int32_t a, int32_t b);
    static int32_t BitLShift(int32_t a, int32_t b);
    static int32_t BitRShift(int32_t a, int32_t b);
    static float GetNormalizedAngle(float _anyAngle);
    static bool Probability(float chancePercent);
    static bool Probability(uint8_t chancePercent);

    // ---- text (ToolsText.cpp) -----------------------------------------------------------------
    static std::u16string HumanizeTimeString(int32_t seconds);
    static std::u16string HumanizeNumber(int32_t number);
    static std::u16string NumberFormatTo3(int64_t num, std::u16string_view sp = u",");
    static std::u16string ToTitleCase(std::u16string_view word);
    static std::u16string ToSentenceCase(std::u16string_view str);
    // Null when the pattern has no group; throws std::invalid_argument for a bad pattern.
    static std::optional<std::vector<std::optional<std::u16string>>> Match(std::u16string_view find,
                                                                           std::u16string_view pattern);
    // A null string is nullopt.
    static bool IsNumber(std::optional<std::u16string_view> str);
    static bool IsContains(std::optional<std::u16string_view> numberStr, std::u16string_view testValue,
                           char16_t sp = u',');
    static std::u16string FormatToAssetUrl(std::u16string_view filePath);

    // Pieces of `str` split at any of `separators` ('|' when none), trimmed, empty ones skipped,
    // each converted to T (text, a number, bool or an enumeration with EnumNames).
    template <class T>
    static std::vector<T> Split(std::optional<std::u16string_view> str, std::u16string_view separators = {});
    // key<d2>value entries separated by d1; a later key wins. Ordered by key.
    template <class K, class V>
    static std::map<K, V> SplitToDict(std::optional<std::u16string_view> str, char16_t delimeter1 = u'|',
                                      char16_t delimeter2 = u':');
    // Every pair of `dict`, in its order, as key<d2>value<d1>.
    template <class Map>
    static std::u16string DictToSplitStr(const Map& dict, char16_t delimeter1 = u'|', char16_t delimeter2 = u':');

    // ---- raw records --------------------------------------------------------------------------
    template <class T>
    static std::vector<uint8_t> StructToBytes(const T& record);
    // Throws std::out_of_range when `offset` + the record's size passes the end.
    template <class T>
    static T BytesToStruct(std::span<const uint8_t> bytes, size_t offset = 0);
    template <class T>
    static std::vector<T> StrBytesToArray(std::u16string_view str, int32_t arraySize);

    // ---- time (ToolsTime.cpp) -----------------------------------------------------------------
    static int32_t GetUtcDay();
    static int32_t GetDeltaDay(DateTime origin);
    static int32_t GetDeltaHours(DateTime origin);
    static int32_t GetDeltaMinutes(DateTime origin);
    static DateTime GetDateTimeByUtcMilliseconds(int64_t utcTime, int32_t zone = 0);
    static DateTime GetDateTimeByUtcSeconds(double unixTimeStamp, int32_t zone = 0);
    static double GetUtcMilliseconds();
    static double GetUtcMilliseconds(DateTime date);
    static double GetUtcSeconds();
    static double GetUtcSeconds(DateTime date);

    // ---- hashing (ToolsHash.cpp): upper-case hexadecimal ------------------------------------
    static std::u16string MD5_Stream(std::istream& stream);
    // A failure to open or read is answered with its description instead of a digest. Only
    // files below the persistent-data or shipped-data directory are read; another path throws.
    static std::u16string MD5_File(std::u16string_view filePath);
    static std::vector<uint8_t> MD5_bytes(std::u16string_view str);
    static std::u16string MD5_16bit(std::u16string_view str);

    // ---- files (ToolsFile.cpp) ----------------------------------------------------------------
    // Scripts reach the persistent-data directory (read and write) and the shipped-data
    // directory (read); a relative path is taken below the persistent-data directory, and any
    // other path throws std::invalid_argument before the file system is touched.
    static bool HasWriteAccessToFolder(std::u16string_view folderPath);
    // Stops at, and returns true for, the first path for which `callback` returns true.
    static bool WalkDirectory(std::u16string_view dirpath, std::u16string_view suffix,
                              const std::function<bool(const std::u16string&)>& callback);

    // ---- network and device (ToolsNet.cpp) ----------------------------------------------------
    using IpAddress = boost::asio::ip::address;
    struct IpHostEntry {
        std::string HostName;
        std::vector<IpAddress> AddressList;
    };
    using IpCallback = std::function<void(std::optional<IpAddress>)>;

    static bool IsWifi();
    // An address literal is answered at once. A name is resolved off the main thread and the
    // answer comes on the main thread in a later frame (see IpLookupGroup); a failed resolution
    // is not answered. This form uses the process's own group.
    static void GetIpAddress(std::u16string_view host, IpCallback callback = {});
    static void GetIpAddress(IpLookupGroup& group, std::u16string_view host, IpCallback callback = {});
    static std::optional<IpAddress> GetIpAddressFromIpHostEntry(const IpHostEntry& entry);
    static void HandheldVibrate();
    static IpLookupGroup& DefaultIpLookups();

    // ---- types and containers -----------------------------------------------------------------
    // The value of E named `e` (exact case) or given as a decimal number that is one of its
    // values; throws std::invalid_argument otherwise.
    template <class E>
    static E ToEnum(std::u16string_view e);
    template <class T>
    static bool ArraysEqual(const std::vector<T>* a1, const std::vector<T>* a2);
    template <class T>
    static T GetRandomItemFromList(const std::vector<T>& list);

    // ==== scene and geometry helpers (ToolsScene*.cpp) ==========================================
    // Main thread only. Vectors come as separate float components; angles are degrees unless a
    // member says radians; `world` flags default to false (local values).

    // An engine object (scene object, component or asset) as these helpers compare it: a
    // destroyed object equals null, and so does no object at all.
    class EngineObject {
    public:
        EngineObject() = default;
        EngineObject(Engine::GameObject* go);                 // NOLINT: implicit like a pointer
        EngineObject(Engine::Component* component);           // NOLINT
        EngineObject(std::shared_ptr<Engine::Object> asset);  // NOLINT
        // An object that was destroyed before it could be referenced.
        static EngineObject Destroyed();
        bool IsAlive() const;
        Engine::GameObject* gameObject() const;
        Engine::Component* component() const;
        std::shared_ptr<Engine::Object> asset() const;
        friend bool operator==(const EngineObject& a, const EngineObject& b);

    private:
        std::weak_ptr<Engine::GameObject> m_GameObject;
        std::weak_ptr<Engine::Component> m_Component;
        std::weak_ptr<Engine::Object> m_Asset;
        const void* m_Identity = nullptr;
    };
    using HitCallback = std::function<void(const Engine::RaycastHit&)>;
    using Hit2DCallback = std::function<void(const Engine::RaycastHit2D&)>;

    // Every name FindShader was asked for, with what was found (null when nothing was).
    static inline std::map<std::string, std::shared_ptr<Engine::Shader>, std::less<>> CacheShaders;
    static EngineObject _null;  // writable by scripts; IsNull compares against it

    // ---- engine objects and hierarchy (ToolsSceneObjects.cpp) ----
    static bool IsNull(const EngineObject& obj);
    static std::shared_ptr<Engine::Shader> FindShader(std::string_view shaderName);
    static void SetLayer(Engine::GameObject& go, int32_t layer);
    // The component of type T on the descendant at `uri` (null when it has none). A path that
    // leads nowhere logs "Get Child Error: <uri>" when isLog and gives null.
    template <class T>
    static T* GetChildComponent(Engine::Transform& findTrans, std::string_view uri, bool isLog = true);
    template <class T>
    static T* GetChildComponent(std::string_view uri, Engine::Transform* findTrans, bool isLog = true);
    // The descendant at `uri` (the first step of GetChildComponent), logging a miss as it does.
    static Engine::GameObject* FindChild(Engine::Transform& findTrans, std::string_view uri, bool isLog);
    static Engine::GameObject* DFSFindObject(const Engine::Transform& parent, std::string_view name);
    static Engine::GameObject* GetSceneNode(std::string_view name, const Engine::Transform& findTrans,
                                            bool isLog = true);
    static Engine::GameObject* GetSceneNode(std::string_view name, const Engine::GameObject& go, bool isLog = true);
    static void DestroySceneNodeChildren(Engine::GameObject& go);
    static void SetActive(Engine::GameObject& go, bool value, std::optional<std::string_view> child = {});
    static void SetActive(Engine::Transform& trans, bool value, std::optional<std::string_view> child = {});
    static void SetActiveByTransform(Engine::Transform& obj, bool value);
    static std::string GetRootPathName(const Engine::Transform& transform);
    static void SetStaticRecursively(Engine::GameObject& obj);

    // ---- transforms (ToolsSceneTransforms.cpp) ----
    static void SetParent(Engine::Transform& child, bool worldPositionStays = true, bool selfPos = false,
                          bool selfRotation = false, bool selfScale = true);
    static void SetParent(Engine::Transform& child, Engine::Transform& parent, bool selfPos = false,
                          bool selfRotation = false, bool selfScale = true);
    static void ResetTransform(Engine::Transform& transform, bool selfPos = false, bool selfRotation = false,
                               bool selfScale = true);
    static void CopyTransformToTarget(const Engine::Transform& sourceTrans, Engine::Transform& targetTrans);
    static void SetPosition(Engine::Transform& t, float x, float y, float z, bool world = false);
    static void AddPosition(Engine::Transform& t, float x, float y, float z, bool world = false);
    static void SetForward(Engine::Transform& t, float x, float y, float z);
    static void SetEuler(Engine::Transform& t, float x, float y, float z, bool world = false);
    static void AddEuler(Engine::Transform& t, float x, float y, float z, bool world = false);
    static void SetQuaternion(Engine::Transform& t, float x, float y, float z, float w, bool world = false);
    static void SetScale(Engine::Transform& t, float x, float y, float z);
    static void AddScale(Engine::Transform& t, float x, float y, float z);
    static void LookAt(Engine::Transform& t, float dx, float dy, float dz);
    static void LookAtWorldUp(Engine::Transform& t, float dx, float dy, float dz, float ux, float uy, float uz);
    static void RotateAround(Engine::Transform& t, float cx, float cy, float cz, float speed, float anxisX,
                             float anxisY, float anxisZ);
    static void RotateUpAround(Engine::Transform& t, float cx, float cy, float cz, float speed);
    static void RotateRightAround(Engine::Transform& t, float cx, float cy, float cz, float speed);
    static void SetRigidPosition(Engine::Rigidbody& rigid, float x, float y, float z);
    static void SetRigidEuler(Engine::Rigidbody& rigid, float x, float y, float z);

    // ---- UI rectangles ----
    static void SetAnchorPosition(Engine::RectTransform& rect, float x, float y);
    static void AddAnchorPosition(Engine::RectTransform& rect, float x, float y);
    // The anchored position and the object's local z.
    static void SetAnchorPosition3D(Engine::RectTransform& rect, float x, float y, float z);
    static void SetAnchorMin(Engine::RectTransform& rect, float x, float y);
    static void SetAnchorMax(Engine::RectTransform& rect, float x, float y);
    static void SetPivot(Engine::RectTransform& rect, float x, float y);
    static void SetSizeDelta(Engine::RectTransform& rect, float x, float y);
    static void AddSizeDelta(Engine::RectTransform& rect, float x, float y);

    // ---- movement steps: true once the target is reached ----
    static bool MoveTowards(Engine::Transform& t, float step, float x, float y, float z, float precision = 0.001f);
    // Moves the anchored position by at most speed × the scaled frame time (z is ignored).
    static bool ScreenScreenTowards(Engine::RectTransform& rect, float speed, float x, float y, float z,
                                    float precision = 0.001f);
    // Turns the forward axis by at most `step` radians towards the direction (x, y, z).
    static bool ForwardTowards(Engine::Transform& t, float step, float x, float y, float z, float precision = 0.01f);
    static bool V3_MoveTowards(float x, float y, float z, float step, float dx, float dy, float dz, float& fx,
                               float& fy, float& fz, float precision = 0.001f);

    // ---- particles, colliders, UI (ToolsSceneRender.cpp) ----
    static void ScaleParticleSystem(Engine::GameObject& gameObj, float scale);
    static void SetParticleSystemRenderQueue(Engine::Transform& parent, int32_t renderQueue = 3900);
    static bool SetParticleSystemRenderSortOrder(Engine::Transform& parent, int32_t sortOrder);
    static void AdjustCollidersCenterZ(Engine::GameObject& gameObj, float z = 0.0f);
    static bool IsPointerOverUIObject();
    // The world point through `worldcamera` to the screen, then to `parent`'s local space as
    // seen by `uicamera` (null: an overlay canvas). On failure ox = oy = 0 and false.
    static bool WorldToUILocalPoint(float x, float y, float z, const Engine::Camera& worldcamera,
                                    const Engine::Camera* uicamera, const Engine::RectTransform& parent, float& ox,
                                    float& oy);

    // ---- physics casts (ToolsScenePhysics.cpp): the callback sees each hit before the return ----
    static bool PhysicsRaycast(const Engine::Ray& ray, const HitCallback& callback = {});
    static bool PhysicsLinecast(float x, float y, float z, float dx, float dy, float dz, int32_t layerMask,
                                const HitCallback& callback = {});
    static bool PhysicsSphereCast(Engine::Vector3 origin, float radius, Engine::Vector3 direction, float maxDistance,
                                  int32_t layerMask, const HitCallback& callback = {});
    static bool PhysicsCapsuleCast(float x, float y, float z, float height, float radius, float dirx, float diry,
                                   float dirz, float maxDistance, int32_t layerMask, const HitCallback& callback = {});
    static bool PhysicsCapsuleCastAll(float x, float y, float z, float height, float radius, float dirx, float diry,
                                      float dirz, float maxDistance, int32_t layerMask,
                                      const HitCallback& callback = {});
    static bool Physics2DLinecast(float x, float y, float dx, float dy, int32_t layerMask,
                                  const Hit2DCallback& callback = {});
    // The integer is a layer mask, as for the other casts; the distance is unlimited.
    static bool PhysicsRaycastMask(const Engine::Ray& ray, int32_t layermask, const HitCallback& callback = {});

    // ---- geometry (ToolsSceneGeometry.cpp) ----
    static std::vector<Engine::Vector3> GetSmartNpcPoints(Engine::Vector3 startDirection, int32_t nNum,
                                                          Engine::Vector3 pAnchorPos, float fAngle, float nRadius);
    static std::vector<Engine::Vector3> GetParallelPoints(Engine::Vector3 startPos, Engine::Vector3 startDirection,
                                                          int32_t nNum, float meterInterval);
    static bool LineIntersectionPoint(Engine::Vector2& intersectPoint, Engine::Vector2 ps1, Engine::Vector2 pe1,
                                      Engine::Vector2 ps2, Engine::Vector2 pe2);
    static Engine::Vector2 GetRelativePositionOfEllipse(float longTargetDistance, float shortDistance, float angle);
    static float Angle(Engine::Vector2 from, Engine::Vector2 to);
    static float AngleSignedInPlane(float x1, float z1, float x2, float z2);
};

// Name resolutions that end together. Each answer is queued when it arrives and handed to its
// callback by Dispatch on the main thread; while a player runs, Dispatch is called at the start
// of every frame. Cancel (or destroying the group) drops everything still pending: no callback
// of a cancelled lookup ever runs, and the group takes no new lookups.
class IpLookupGroup : public std::enable_shared_from_this<IpLookupGroup> {
public:
    static std::shared_ptr<IpLookupGroup> Create();
    ~IpLookupGroup();
    IpLookupGroup(const IpLookupGroup&) = delete;
    IpLookupGroup& operator=(const IpLookupGroup&) = delete;

    void Cancel();
    // Runs the callbacks of the answers that have arrived. Main thread.
    void Dispatch();
    // Lookups started and not yet answered (or cancelled and not yet finished by the resolver).
    size_t Pending() const;

private:
    IpLookupGroup() = default;
    friend class Tools;
    struct State;
    void Start(std::string host, Tools::IpCallback callback);
    std::shared_ptr<State> m_State;
};

// ---- templates --------------------------------------------------------------------------------

template <class T>
std::vector<T> Tools::Split(std::optional<std::u16string_view> str, std::u16string_view separators) {
    std::vector<T> out;
    if (!str) return out;
    ToolsDetail::ForEachPiece(*str, separators, [&](std::u16string_view piece) {
        if constexpr (std::is_enum_v<T>)
            out.push_back(ToEnum<T>(piece));
        else
            out.push_back(ToolsDetail::Convert<T>(piece));
    });
    return out;
}

template <class K, class V>
std::map<K, V> Tools::SplitToDict(std::optional<std::u16string_view> str, char16_t delimeter1, char16_t delimeter2) {
    std::map<K, V> out;
    if (!str) return out;
    auto convert = []<class T>(std::u16string_view part, T*) {
        if constexpr (std::is_enum_v<T>)
            return ToEnum<T>(part);
        else
            return ToolsDetail::Convert<T>(part);
    };
    ToolsDetail::ForEachEntry(*str, delimeter1, delimeter2,
                              [&](std::u16string_view key, std::optional<std::u16string_view> value) {
                                  K k = convert(key, static_cast<K*>(nullptr));
                                  V v = value ? convert(*value, static_cast<V*>(nullptr)) : V{};
                                  out.insert_or_assign(std::move(k), std::move(v));
                              });
    return out;
}

template <class Map>
std::u16string Tools::DictToSplitStr(const Map& dict, char16_t delimeter1, char16_t delimeter2) {
    std::u16string out;
    for (const auto& [k, v] : dict) {
        out += ToolsDetail::Text(k);
        out += delimeter2;
        out += ToolsDetail::Text(v);
        out += delimeter1;
    }
    return out;
}

template <class T>
std::vector<uint8_t> Tools::StructToBytes(const T& record) {
    static_assert(std::is_trivially_copyable_v<T>, "StructToBytes copies the native layout of a plain record");
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

template <class T>
T Tools::BytesToStruct(std::span<const uint8_t> bytes, size_t offset) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>,
                  "BytesToStruct fills a plain record from its native layout");
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        throw std::out_of_range("BytesToStruct: " + std::to_string(sizeof(T)) + " bytes at offset " +
                                std::to_string(offset) + " pass the end of " + std::to_string(bytes.size()) + " bytes");
    T out;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return out;
}

template <class T>
std::vector<T> Tools::StrBytesToArray(std::u16string_view str, int32_t arraySize) {
    if (arraySize < 0) throw std::invalid_argument("negative array size");
    std::vector<T> out(static_cast<size_t>(arraySize));
    constexpr bool supported =
        std::is_integral_v<T> && !std::is_same_v<T, bool> &&
        !(std::is_same_v<T, char> || std::is_same_v<T, signed char>)&&!std::is_same_v<T, char16_t> &&
        !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t>;
    if constexpr (!supported) {
        for (size_t i = 0; i < out.size(); ++i) ToolsDetail::LogUnsupportedArrayType(typeid(T));
        return out;
    } else {
        const size_t total = out.size() * sizeof(T);
        std::vector<uint8_t> buffer(total, 0);
        for (size_t i = 0; i < str.size() && 2 * i < total; ++i) {
            buffer[2 * i] = static_cast<uint8_t>(str[i] & 0xFF);
            if (2 * i + 1 < total) buffer[2 * i + 1] = static_cast<uint8_t>(str[i] >> 8);
        }
        for (size_t i = 0; i < out.size(); ++i) {
            std::make_unsigned_t<T> v = 0;
            for (size_t b = 0; b < sizeof(T); ++b)
                v |= static_cast<std::make_unsigned_t<T>>(
                    static_cast<std::make_unsigned_t<T>>(buffer[i * sizeof(T) + b]) << (8 * b));
            out[i] = static_cast<T>(v);
        }
        return out;
    }
}

template <class E>
E Tools::ToEnum(std::u16string_view e) {
    static_assert(std::is_enum_v<E>);
    for (const auto& [name, value] : EnumNames<E>::values)
        if (e.size() == name.size() && std::equal(name.begin(), name.end(), e.begin())) return value;
    std::u16string_view t = ToolsDetail::Trim(e);
    if (auto n = ToolsDetail::ParseInt64(t))
        for (const auto& entry : EnumNames<E>::values)
            if (static_cast<int64_t>(entry.second) == *n) return entry.second;
    throw std::invalid_argument("'" + Utf::ToUtf8(e) + "' is not a value of " + ToolsDetail::TypeName(typeid(E)));
}

template <class T>
bool Tools::ArraysEqual(const std::vector<T>* a1, const std::vector<T>* a2) {
    if (a1 == a2) return true;
    if (!a1 || !a2 || a1->size() != a2->size()) return false;
    return std::equal(a1->begin(), a1->end(), a2->begin());
}

template <class T>
T Tools::GetRandomItemFromList(const std::vector<T>& list) {
    if (list.empty()) return T{};
    std::uniform_int_distribution<size_t> pick(0, list.size() - 1);
    return list[pick(ToolsDetail::Random())];
}

// ---- scene helpers: statics and templates --------------------------------------------------------

inline Tools::EngineObject Tools::_null;

template <class T>
T* Tools::GetChildComponent(Engine::Transform& findTrans, std::string_view uri, bool isLog) {
    Engine::GameObject* go = FindChild(findTrans, uri, isLog);
    return go ? go->GetComponent<T>() : nullptr;
}

template <class T>
T* Tools::GetChildComponent(std::string_view uri, Engine::Transform* findTrans, bool isLog) {
    return findTrans ? GetChildComponent<T>(*findTrans, uri, isLog) : nullptr;
}

}  // namespace Vesk
