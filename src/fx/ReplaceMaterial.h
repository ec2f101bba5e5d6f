#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Transform.h"

namespace Vesk::Engine {
class Animator;
struct Material;
}  // namespace Vesk::Engine

namespace Vesk {

enum class DummyName {
    ShootDummy = 0,
    WeaponDummy = 1,
    AuxDummy = 2,
    AuxShootDummy = 3,
    ReplaceTurnTrans = 4,
    ReplaceTurnTrans_Attack = 5
};
enum class MaterialName { Invisible = 0 };

// A model's named attachment points, animation controllers and materials, set up in the scene
// and looked up by scripts to swap looks and attach things. The dictionaries are built from the
// lists when the component is created; of two entries with one name the first wins.
class ReplaceMaterial : public Engine::Cloneable<ReplaceMaterial> {
public:
    struct DummyType {
        DummyName name = DummyName::ShootDummy;
        std::weak_ptr<Engine::Transform> transform;
    };
    struct AnimatorType {
        std::string name;
        std::weak_ptr<Engine::Animator> animator;
    };
    struct MaterialType {
        MaterialName name = MaterialName::Invisible;
        std::shared_ptr<Engine::Material> material;
    };

    std::vector<DummyType> DummyList;
    std::map<DummyName, std::weak_ptr<Engine::Transform>> _BindTransform;
    std::vector<AnimatorType> AnimatorList;
    std::map<std::string, std::weak_ptr<Engine::Animator>> _AnimatorList;
    std::vector<MaterialType> MaterialList;
    std::map<MaterialName, std::shared_ptr<Engine::Material>> _MaterialList;

    // Entries named by object path relative to this object (scene set-ups): resolved and
    // appended to the lists, in the order given, when the component is created.
    void AddDummyPath(DummyName name, std::string path) {
        m_Paths.push_back({0, static_cast<int>(name), {}, std::move(path)});
    }
    void AddAnimatorPath(std::string name, std::string path) {
        m_Paths.push_back({1, 0, std::move(name), std::move(path)});
    }

    void Awake() override;
    // Builds the three dictionaries from the lists (what Awake does).
    void BuildDictionaries();
    void OnAfterClone(const Engine::CloneContext& ctx) override;

    // A handle on a transform that reads as gone once its object is.
    static std::weak_ptr<Engine::Transform> TransformRef(Engine::Transform* t);

private:
    struct PendingPath {
        int list;  // 0 DummyList, 1 AnimatorList
        int dummy;
        std::string animator, path;
    };
    std::vector<PendingPath> m_Paths;
};

}  // namespace Vesk
