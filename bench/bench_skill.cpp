// Loading the skill editor's scene: 1,000 skills of about 20 effects each, in 10 template files.
// Each iteration measures, in the same run:
//   parse_ms  reading the files and parsing them with the JSON library alone (the baseline)
//   load_ms   reading, parsing and building them into skill components in a scene: the
//             template prototypes and their instances (GameObject::Instantiate deep-copies)
// load_per_parse = load_ms / parse_ms is the figure to read (target: within 3).
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/AtomicFile.h"
#include "engine/Scene.h"
#include "skill/SkillScene.h"

namespace {

using nlohmann::json;
// MakeEffect cycles through ten shapes, so 20 consecutive effects give each skill every shape
// exactly twice, whatever its number. That keeps the skills about equal in weight.
constexpr int kFiles = 10, kSkillsPerFile = 100, kEffects = 20;

// The JSON library turns a braced list into an object only when each element is a pair starting
// with a string. The outer list therefore becomes an object, while {0, 1, 0} stays an array.
json Fx(int i) { return {{"Asset", "fx/skill_" + std::to_string(i)}, {"Link", "self"}, {"Pos", {0, 1, 0}}}; }

// One of the effect types by turn, the nesting ones holding two more.
json MakeEffect(int i) {
    switch (i % 10) {
        case 0: return {{"type", "Damage"}, {"DamageRate", 1.25}, {"Effect", Fx(i)}};
        case 1: return {{"type", "Sound"}, {"Asset", "sfx/hit_" + std::to_string(i)}};
        case 2:
            return {{"type", "TargetBullet"},
                    {"Speed", 9.5},
                    {"Bullet", Fx(i)},
                    {"Affects", {{"hit", {{"type", "Damage"}, {"DamageRate", 0.5}}}}}};
        case 3: return {{"type", "Timer"}, {"CD", 0.25}, {"Count", 4}, {"Affects", {{"tick", {{"type", "Sound"}}}}}};
        case 4: return {{"type", "RectangleDamage"}, {"Length", 3}, {"Width", 1.5}, {"Pos", {0, 0, 1}}};
        case 5:
            // The extra pair of braces around the Property entry makes it an array holding one
            // object. With one pair fewer it would become a plain object.
            return {{"type", "AddBuff"},
                    {"Duration", 5},
                    {"BuffName", "buff"},
                    {"Property", {{{"Name", "atk"}, {"Value", 1.2}, {"Opera", 1}}}}};
        case 6: return {{"type", "MagicCicle"}, {"Radius", 4}, {"Time", 3}, {"Effect", Fx(i)}, {"Search", 5}};
        case 7:
            // Affects is an array of one effect here, whereas TargetBullet and Timer hold theirs
            // in an object keyed by name, so both layouts occur in the files.
            return {{"type", "MovingShape"},
                    {"ShapeType", 1},
                    {"ShapeArgs", {{"type", "_Ring"}, {"InnerRadius", 1}, {"OuterRadius", 2}, {"Angle", 90}}},
                    {"Affects", {{{"type", "Damage"}}}}};
        case 8: return {{"type", "VaringCircle"}, {"Radius", {1, 2, 3}}, {"TriggerTime", {0, 0.5, 1}}};
        default: return {{"type", "RotationAttack"}, {"Duration", 2}, {"Number", 3}, {"AttackID", i}};
    }
}

// Effect i of skill n is MakeEffect(n + i), so neighbouring skills overlap: e1 of skill 0 equals
// e0 of skill 1. The numbers passed run from 0 to 1018.
json MakeSkill(int n) {
    json affects = json::object();
    for (int i = 0; i < kEffects; ++i) affects["e" + std::to_string(i)] = MakeEffect(n + i);
    json components = json::array();
    // The trigger type runs through 1 to 28 and the target type through 1 to 31, each wrapping on
    // its own. Skill 28, for example, gets trigger type 1 and target type 29.
    components.push_back(
        {{"type", "PassiveSpell"},
         {"Triggers",
          {{{"Type", 1 + n % 28},
            {"CD", 2},
            {"Events", {{{"Time", 0.5}, {"Target", {{"Type", 1 + n % 31}, {"Value", 0}}}, {"Affects", affects}}}}}}}});
    json fields = json::array();
    for (int i = 0; i < 4; ++i)
        fields.push_back(
            {{"type", 1}, {"name", "p" + std::to_string(i)}, {"value", {{"type", "NumberField"}, {"value", i}}}});
    components.push_back({{"type", "ActiveSpell"}, {"skillLevels", {{{"type", "TableField"}, {"value", fields}}}}});
    return {{"name", "Skill" + std::to_string(n)}, {"components", components}};
}

struct Files {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> paths;
    Files() {
        dir = std::filesystem::temp_directory_path() / ("vesk_bench_skill_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (int f = 0; f < kFiles; ++f) {
            json root = {{"name", "Skills" + std::to_string(f)}, {"children", json::array()}};
            // Skill numbers continue from file to file, so names do not repeat: skill 5 of file 3
            // is number 305.
            for (int s = 0; s < kSkillsPerFile; ++s) root["children"].push_back(MakeSkill(f * kSkillsPerFile + s));
            paths.push_back(dir / ("Skills" + std::to_string(f) + ".json"));
            // An indent of 1 writes one value per line, so both measured passes also read and skip
            // that whitespace.
            Vesk::Engine::AtomicFile::Write(paths.back(), root.dump(1));
        }
    }
    ~Files() {
        // Passing an error_code keeps a failed removal from throwing, which inside a destructor
        // would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_LoadSkillScene(benchmark::State& state) {
    Files files;
    Vesk::Engine::Scene scene;
    using Clock = std::chrono::steady_clock;
    double parse = 0, load = 0;
    size_t objects = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (auto& p : files.paths) {
            // doc dies at the end of each turn, so freeing the parsed tree counts towards parse_ms
            // too.
            auto doc = json::parse(*Vesk::Engine::AtomicFile::Read(p));
            benchmark::DoNotOptimize(doc);
        }
        auto t1 = Clock::now();
        for (auto& p : files.paths) Vesk::SkillEditor::SkillScene::LoadFile(p)->Instantiate(scene);
        auto t2 = Clock::now();
        parse += std::chrono::duration<double, std::milli>(t1 - t0).count();
        load += std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.PauseTiming();
        // Reset in each iteration, so the counter reports the objects of one load and not a
        // running total.
        objects = 0;
        scene.ForEachObject([&](Vesk::Engine::GameObject&) { ++objects; });
        // Without this the scene would keep the instances of earlier iterations and grow with each
        // one.
        scene.Clear();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_ms"] = parse / n;
    state.counters["load_ms"] = load / n;
    // The iteration count cancels out, so this is a ratio of totals: 200 ms of parsing and 500 ms
    // of loading give 2.5.
    state.counters["load_per_parse"] = load / parse;
    state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_LoadSkillScene)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
