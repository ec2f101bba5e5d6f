// The raycast index against the walk over every object: randomised scenes, random points,
// then the scene changed in ways that do not change its shape.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "engine/Camera.h"
#include "engine/EventSystem.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/UI.h"

using namespace Vesk::Engine;

namespace {

// A UI scene grown from one seed, with the checks that compare the index with the full walk.
// Building, changing and probing all draw from the same generator, so a seed repeats the whole
// run, and an extra draw anywhere shifts the values that come after it.
struct RandomUi {
    std::mt19937 rng;
    Scene scene;
    EventSystem* es = nullptr;
    // Plain pointers to objects the scene owns. Once an object is destroyed its entry dangles, as
    // do those of its descendants, so Perturb must not run after that.
    std::vector<GameObject*> objects;
    std::vector<Camera*> cameras;

    explicit RandomUi(unsigned seed) : rng(seed) {
        es = scene.CreateGameObject("EventSystem")->AddComponent<EventSystem>();
        for (int c = 0; c < 2; ++c) {
            auto camGo = scene.CreateGameObject("Camera");
            camGo->transform.SetPosition({Uniform(-50, 50), Uniform(-50, 50), -800});
            auto* cam = camGo->AddComponent<Camera>();
            // The first camera is orthographic and the second perspective, so both kinds of
            // projection are compared.
            cam->orthographic = c == 0;
            cam->orthographicSize = 540;
            cameras.push_back(cam);
        }
        for (int c = 0; c < 4; ++c) {
            auto root = scene.CreateGameObject("Canvas");
            auto* canvas = root->AddComponent<Canvas>();
            // Four canvases share the three orders 0 to 2, so at least two are always tied, and
            // both searches have to settle ties alike.
            canvas->sortingOrder = Int(0, 2);
            if (Int(0, 2) > 0) {
                canvas->renderMode = RenderMode::ScreenSpaceCamera;
                canvas->worldCamera = cameras[static_cast<size_t>(Int(0, 1))];
            }
            // About one canvas in six has its raycaster off and should give no results.
            root->AddComponent<GraphicRaycaster>()->enabled = Int(0, 5) > 0;
            Grow(*root, 3);
        }
    }
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Both ends are included, so Int(0, 4) == 0 holds about once in five draws.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // Adds 2 to 6 children at each level. Three levels give a canvas between 2 + 4 + 8 = 14 and 6
    // + 36 + 216 = 258 objects.
    void Grow(GameObject& parent, int levels) {
        const int n = Int(2, 6);
        for (int i = 0; i < n; ++i) {
            auto go = parent.CreateChild("N");
            go->transform.localPosition = {Uniform(-300, 900), Uniform(-300, 700), Uniform(-5, 5)};
            if (Int(0, 4) == 0) go->transform.SetLocalEulerAngles({0, 0, Uniform(-40, 40)});
            if (Int(0, 4) == 0) go->transform.localScale = {Uniform(0.5f, 2), Uniform(0.5f, 2), 1};
            auto* rect = go->AddComponent<RectTransform>();
            rect->sizeDelta = {Uniform(10, 300), Uniform(10, 300)};
            rect->pivot = {Uniform(0, 1), Uniform(0, 1)};
            // Half the objects get an image and a third of the others a text; the rest have no
            // graphic but still place their children.
            if (Int(0, 1) == 0)
                go->AddComponent<Image>()->raycastTarget = Int(0, 6) > 0;
            else if (Int(0, 2) == 0)
                go->AddComponent<Text>();
            if (Int(0, 8) == 0) go->AddComponent<CanvasGroup>()->blocksRaycasts = Int(0, 1) == 0;
            if (Int(0, 10) == 0) {
                auto* nested = go->AddComponent<Canvas>();
                nested->overrideSorting = true;
                // The range is wider than that of the root canvases, so a nested canvas can sort
                // below or above all of them.
                nested->sortingOrder = Int(-1, 3);
            }
            // Added before the recursion, so a parent always stands before its children in the
            // list.
            objects.push_back(go.get());
            if (levels > 1) Grow(*go, levels - 1);
        }
    }

    // Changes values the hit test reads without touching the scene's shape.
    void Perturb() {
        for (int i = 0; i < 20; ++i) {
            GameObject* go = objects[static_cast<size_t>(Int(0, static_cast<int>(objects.size()) - 1))];
            switch (Int(0, 4)) {
                case 0: go->transform.localPosition.x += Uniform(-100, 100); break;
                // Grow gives every listed object a RectTransform, so no check is needed here;
                // images and canvas groups are on some objects only and are tested for null below.
                case 1: go->GetComponent<RectTransform>()->sizeDelta.y = Uniform(10, 300); break;
                case 2:
                    if (auto* image = go->GetComponent<Image>()) image->raycastTarget = !image->raycastTarget;
                    break;
                case 3:
                    if (auto* group = go->GetComponent<CanvasGroup>()) group->blocksRaycasts = !group->blocksRaycasts;
                    break;
                default: go->transform.localScale.y = Uniform(0.5f, 2); break;
            }
        }
        // Moves the perspective camera, so anything the index keeps that depends on a camera has
        // to be brought up to date as well.
        cameras[1]->gameObject()->transform.localPosition.x += Uniform(-20, 20);
    }

    // Points reach 100 pixels beyond each edge of the screen, so positions outside it are compared
    // too.
    void ExpectSameAnswers(int points) {
        std::vector<RaycastResult> fast, slow;
        for (int i = 0; i < points; ++i) {
            PointerEventData d;
            d.position = {Uniform(-100, static_cast<float>(Screen::width) + 100),
                          Uniform(-100, static_cast<float>(Screen::height) + 100)};
            es->RaycastAll(d, fast);
            es->RaycastAllBruteForce(d, slow);
            // Stops this function when the sizes differ, because the loop below indexes both lists
            // by the size of the first.
            ASSERT_EQ(fast.size(), slow.size()) << "at " << d.position.x << "," << d.position.y;
            for (size_t k = 0; k < fast.size(); ++k) {
                EXPECT_EQ(fast[k].gameObject, slow[k].gameObject);
                EXPECT_EQ(fast[k].depth, slow[k].depth);
                EXPECT_EQ(fast[k].sortingOrder, slow[k].sortingOrder);
                // Compared exactly, without a tolerance, so both searches must arrive at the very
                // same float.
                EXPECT_EQ(fast[k].distance, slow[k].distance);
            }
        }
    }
};

TEST(RaycastIndexTest, AgreesWithTheFullWalkOnRandomScenes) {
    size_t hits = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // Adds the seed to any failure message, which is enough to build the same scene again.
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomUi ui(seed);
        ui.ExpectSameAnswers(300);
        ui.Perturb();
        ui.ExpectSameAnswers(300);
        // Unlike Perturb, these two steps change the shape of the scene, so the index has to
        // notice objects that went inactive or are gone.
        ui.objects[3]->SetActive(false);
        ui.objects[7]->DestroyNow();
        ui.ExpectSameAnswers(100);
        std::vector<RaycastResult> r;
        ui.es->RaycastAll({{400, 300}, -1}, r);
        // Two empty lists would also agree, so hits at one fixed point are summed over the twelve
        // seeds to show that there was something to compare.
        hits += r.size();
    }
    EXPECT_GT(hits, 0u) << "the scenes must have something under the pointer to compare";
}

}  // namespace
