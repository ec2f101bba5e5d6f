/*
 * Declares the host's common access point to its components, usable without an instance because
 * the pointers and their accessors are static. One macro generates a getter and a setter per
 * component, a second one the matching private pointer. The pointers own nothing and start out
 * null, so a caller must be prepared for null before Start and after OnDestroy. The state is
 * shared by the whole process: a second Game would overwrite the entries of the first, and
 * destroying either one clears them for both.
 */
#pragma once
#include <string>

#include "engine/Component.h"

namespace Vesk {

namespace Framework {
// Declared and not included, since a pointer needs no complete type. A source file that calls
// methods on a component has to include that component's own header.
class BaseComponent;
class ConfigComponent;
class DataNodeComponent;
class DataTableComponent;
class DebuggerComponent;
class DownloadComponent;
class EntityComponent;
class EventComponent;
class FileSystemComponent;
class FsmComponent;
class LocalizationComponent;
class NetworkComponent;
class ObjectPoolComponent;
class ProcedureComponent;
class ResourceComponent;
class SceneComponent;
class SettingComponent;
class SoundComponent;
class UIComponent;
class WebRequestComponent;
}  // namespace Framework

// These belong to Vesk itself; declared inside the Framework block they would name different
// types.
class LuaComponent;
class TimerComponent;
class EffectComponent;
class GameDataComponent;

// The entry component: a static registry of every framework and custom component, filled once
// when it starts, plus the path constants and Quit.
class Game : public Engine::Component {
public:
    // A relative path; EditorProductPath resolves it.
    static inline const std::string ProductPath = "Product";
    // The dot is part of the value, so code that builds a file name must not add another.
    static inline const std::string ABExt = ".dat";
    static inline const std::string LuaPath = "Lua";
    // Relative, with a forward slash inside and no separator at the end, so a joined name has to
    // bring its own.
    static inline const std::string LuaUIPath = "game_lua/UI";
    // ProductPath made absolute against the current working directory, on every read.
    static std::string EditorProductPath();

// For LuaComponent and Lua this makes Lua(), which returns s_Lua, and SetLua(value), which stores
// the pointer as given, null included. The bodies may use fields declared further down because
// member functions are compiled against the complete class.
#define VESK_GAME_PROPERTY(Type, Name)       \
    static Type* Name() { return s_##Name; } \
    static void Set##Name(Type* value) { s_##Name = value; }
    // An entry here without a matching field in the private list does not compile.
    VESK_GAME_PROPERTY(Framework::BaseComponent, Base)
    VESK_GAME_PROPERTY(Framework::ConfigComponent, Config)
    VESK_GAME_PROPERTY(Framework::DataNodeComponent, DataNode)
    VESK_GAME_PROPERTY(Framework::DataTableComponent, DataTable)
    VESK_GAME_PROPERTY(Framework::DebuggerComponent, Debugger)
    VESK_GAME_PROPERTY(Framework::DownloadComponent, Download)
    VESK_GAME_PROPERTY(Framework::EntityComponent, Entity)
    VESK_GAME_PROPERTY(Framework::EventComponent, Event)
    VESK_GAME_PROPERTY(Framework::FileSystemComponent, FileSystem)
    VESK_GAME_PROPERTY(Framework::FsmComponent, Fsm)
    VESK_GAME_PROPERTY(Framework::LocalizationComponent, Localization)
    VESK_GAME_PROPERTY(Framework::NetworkComponent, Network)
    VESK_GAME_PROPERTY(Framework::ObjectPoolComponent, ObjectPool)
    VESK_GAME_PROPERTY(Framework::ProcedureComponent, Procedure)
    VESK_GAME_PROPERTY(Framework::ResourceComponent, Resource)
    VESK_GAME_PROPERTY(Framework::SceneComponent, Scene)
    VESK_GAME_PROPERTY(Framework::SettingComponent, Setting)
    VESK_GAME_PROPERTY(Framework::SoundComponent, Sound)
    VESK_GAME_PROPERTY(Framework::UIComponent, UI)
    VESK_GAME_PROPERTY(Framework::WebRequestComponent, WebRequest)
    VESK_GAME_PROPERTY(LuaComponent, Lua)
    VESK_GAME_PROPERTY(TimerComponent, Timer)
    VESK_GAME_PROPERTY(EffectComponent, Effect)
    VESK_GAME_PROPERTY(GameDataComponent, GameData)
#undef VESK_GAME_PROPERTY

    // Fills Base to Effect in table order.
    void InitGameComponents();
    // Fills GameData.
    static void InitCustomComponents();
    // Asks the framework to shut down with its quit kind.
    static void Quit();

    // Fills the registry, the framework entries first and GameData last.
    void Start() override;
    // The registry refers to components of this scene only: forget them with it.
    void OnDestroy() override;

private:
// The inline keyword lets the header itself define the pointer, one for the whole program, with
// null as its starting value.
#define VESK_GAME_FIELD(Type, Name) static inline Type* s_##Name = nullptr;
    // Keep this list in step with the accessors above: same types and same names.
    VESK_GAME_FIELD(Framework::BaseComponent, Base)
    VESK_GAME_FIELD(Framework::ConfigComponent, Config)
    VESK_GAME_FIELD(Framework::DataNodeComponent, DataNode)
    VESK_GAME_FIELD(Framework::DataTableComponent, DataTable)
    VESK_GAME_FIELD(Framework::DebuggerComponent, Debugger)
    VESK_GAME_FIELD(Framework::DownloadComponent, Download)
    VESK_GAME_FIELD(Framework::EntityComponent, Entity)
    VESK_GAME_FIELD(Framework::EventComponent, Event)
    VESK_GAME_FIELD(Framework::FileSystemComponent, FileSystem)
    VESK_GAME_FIELD(Framework::FsmComponent, Fsm)
    VESK_GAME_FIELD(Framework::LocalizationComponent, Localization)
    VESK_GAME_FIELD(Framework::NetworkComponent, Network)
    VESK_GAME_FIELD(Framework::ObjectPoolComponent, ObjectPool)
    VESK_GAME_FIELD(Framework::ProcedureComponent, Procedure)
    VESK_GAME_FIELD(Framework::ResourceComponent, Resource)
    VESK_GAME_FIELD(Framework::SceneComponent, Scene)
    VESK_GAME_FIELD(Framework::SettingComponent, Setting)
    VESK_GAME_FIELD(Framework::SoundComponent, Sound)
    VESK_GAME_FIELD(Framework::UIComponent, UI)
    VESK_GAME_FIELD(Framework::WebRequestComponent, WebRequest)
    VESK_GAME_FIELD(LuaComponent, Lua)
    VESK_GAME_FIELD(TimerComponent, Timer)
    VESK_GAME_FIELD(EffectComponent, Effect)
    VESK_GAME_FIELD(GameDataComponent, GameData)
#undef VESK_GAME_FIELD
};

}  // namespace Vesk
