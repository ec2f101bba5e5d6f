// What scripts see of the presentation effects.
#include "../lua/HostFixture.h"
#include "engine/GameObject.h"
#include "engine/RenderComponents.h"
#include "fx/BlurEffect.h"
#include "fx/LightningChain.h"
#include "fx/ReplaceMaterial.h"

namespace Vesk::Test {
namespace {

// Adds nothing to the fixture; TEST_F takes the suite name from the class, so these tests are
// listed under their own name.
class FxBindingTest : public HostFixture {};

TEST_F(FxBindingTest, ScriptsSetTheChainAndReadItsDerivedData) {
    auto bolt = scene.CreateGameObject("Bolt");
    bolt->AddComponent<Engine::LineRenderer>();
    auto* chain = bolt->AddComponent<LightningChain>();
    env().SetGlobal("bolt", bolt.get());
    // RefreshData is called by hand because no Step runs here and the setters only mark the
    // derived data as outdated. The results go into globals because the local c is gone when the
    // chunk ends.
    Run(R"(
        local c = Vesk.LightningChain.Get(bolt)
        c.LineVertexCount = 8
        c.RandomSeed = 4
        c.noiseAmplitude = 0.25
        c._receiverPosition = Vesk.Engine.Vector3(0, 3, 0)
        c:RefreshData()
        distance = c._Distance
        seed = c._Seed
        amplitude = c._NoiseAmplitude.y
    )");
    EXPECT_EQ(chain->LineVertexCount(), 8);
    EXPECT_FLOAT_EQ(Eval<float>("return distance"), 3);
    EXPECT_FLOAT_EQ(Eval<float>("return seed"), 4);
    // The derived amplitude is a tenth of the set one: 0.25 gives 0.025.
    EXPECT_FLOAT_EQ(Eval<float>("return amplitude"), 0.025f);
}

TEST_F(FxBindingTest, BlurAndMaterialLookupsFromScripts) {
    auto cam = scene.CreateGameObject("Camera");
    auto* blur = cam->AddComponent<BlurEffect>();
    // Set before the script runs, as StartBlur is expected to return false in this state.
    blur->_Error = true;
    auto looks = std::make_shared<ReplaceMaterial>();
    auto invisible = std::make_shared<Engine::Material>();
    invisible->name = "Invisible";
    // The list is filled before the component is attached, and the script below looks the material
    // up by its enum key.
    looks->MaterialList = {{MaterialName::Invisible, invisible}};
    cam->AddComponentInstance(looks);
    env().SetGlobal("cam", cam.get());
    EXPECT_FALSE(Eval<bool>("return Vesk.BlurEffect.Get(cam):StartBlur()"));
    EXPECT_EQ(Eval<int>("return Vesk.BlurEffect.Get(cam).DownSampleNum"), 4);
    EXPECT_EQ(Eval<std::string>("return Vesk.ReplaceMaterial.Get(cam)._MaterialList[Vesk.MaterialName.Invisible].name"),
              "Invisible");
    EXPECT_EQ(Eval<std::string>("return Vesk.Engine.Shader.Find('oakvane/post/Blur').name"), "oakvane/post/Blur");
    EXPECT_EQ(Eval<int>("return Vesk.Engine.Shader.Find('oakvane/post/Blur').passCount"), 3);
    // The value is written and read back through the same material, so this covers both float
    // accessors and creating a material from a shader.
    Run(R"(
        local m = Vesk.Engine.Material(Vesk.Engine.Shader.Find('oakvane/ui/OutlineShader'))
        m:SetFloat('_OutlineWidth', 2)
        width = m:GetFloat('_OutlineWidth')
    )");
    EXPECT_FLOAT_EQ(Eval<float>("return width"), 2);
}

}  // namespace
}  // namespace Vesk::Test
