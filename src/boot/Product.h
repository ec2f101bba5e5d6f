#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Scene.h"
#include "engine/Template.h"
#include "framework/Language.h"
#include "framework/ResourceComponent.h"

namespace Vesk {

// A product.json that cannot be used; what() names the file and the member.
class ProductError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A game product: the directory `vesk run` starts from, described by its optional product.json
// (format in docs/products.md). Every path in it is relative to the product directory and must
// stay inside it.
struct Product {
    enum class Mode { Editor, Package, Updatable };
    struct UIGroup {
        std::string name;
        int depth = 0;
    };
    // uiGroups' depths lie within +-MaxUIGroupDepth.
    static constexpr int MaxUIGroupDepth = 100000;

    std::filesystem::path directory;
    std::string name;
    std::string entrance = "ProcedureLaunch";
    Mode resourceMode = Mode::Editor;
    std::optional<Framework::Language> editorLanguage;
    std::optional<Framework::Language> language;  // start language; else the environment's
    std::filesystem::path shippedData = "StreamingAssets";
    std::optional<std::filesystem::path> buildInfo;  // text assets, when assigned
    std::optional<std::filesystem::path> dictionary;
    std::shared_ptr<const Engine::Template> fadeForm, loadingForm, dialogForm;
    std::vector<std::string> soundGroups{"Music", "Sound", "UISound"};
    std::vector<UIGroup> uiGroups{{"Default", 0}};

    // Reads <directory>/product.json when it exists (defaults otherwise) and the templates it
    // names. Throws ProductError (and TemplateError for a bad template).
    static Product Load(const std::filesystem::path& directory);
    static std::optional<Mode> ParseMode(const std::string& text);
    static std::string_view ToString(Mode mode);

    // Configures a freshly built entry scene: editor/resource mode, paths, languages, the
    // dictionary reader, the JSON adapter, sound and UI groups, the game data's templates and
    // text assets, and a UI camera.
    void Apply(Engine::Scene& scene) const;
};

}  // namespace Vesk
