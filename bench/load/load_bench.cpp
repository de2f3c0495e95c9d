// Loading a large job file against libyaml's own parse of the same text.
//
//   load_bench --benchmark_filter=.            all, compare LibyamlEvents with LoadAndDefaults
//   /usr/bin/time -v load_bench --benchmark_filter=LoadAndDefaults   peak memory of one
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <string>

#include "model/load.h"
#include "yaml/document.h"

namespace {

constexpr int kJobs = 10000;

// Jobs as people write them: a shared shell, variables, several script
// entries with a block scalar, conditions with an overwrite, arguments.
std::string makeJobFile(int jobs) {
    std::string s;
    s.reserve(jobs * 900);
    s += "base:\n  shell: &bash\n    type: bash\n    bootCommand: [bash, -c]\n  variables: &common\n"
         "    REGION: eu-west-1\n    RETRIES: 3\n";
    for (int i = 0; i < jobs; ++i) {
        std::string n = std::to_string(i);
        s += "job" + n + ":\n";
        if (i % 2) s += "  shell: *bash\n";
        else s += "  shell:\n    type: docker\n    image: alpine:3.19\n    uidGid: \"1000:1000\"\n";
        s += "  allowFail: " + std::string(i % 3 ? "false" : "yes") + "\n";
        s += "  workDir: /src/project" + n + "\n";
        s += "  jobs:pre: [job" + std::to_string(i + 1) + ", base]\n";
        s += "  variables:\n    <<: *common\n    NAME: service-" + n +
             "\n    PORT: " + std::to_string(8000 + i % 1000) + "\n    DEBUG: false\n";
        s += "  script:\n"
             "    - echo \"building {{ .NAME }} on port {{ .PORT }}\"\n"
             "    - make -C src/" +
             n +
             " all\n"
             "    - |\n"
             "      for f in *.log; do\n"
             "        gzip \"$f\"\n"
             "      done\n";
        s += "  script:finalize: [rm -rf tmp/" + n + "]\n";
        s += "  conditional:\n"
             "    - if:\n        - BRANCH: main\n          CI: \"true\"\n"
             "      overwrite:\n        workDir: /release\n        script: [make release]\n";
        s += "  arguments:\n    version: The version to build\n"
             "    channel:\n      description: Release channel\n      default: stable\n"
             "      allowed: [stable, beta, nightly]\n";
        s += "  foreach:\n    - ARCH: amd64\n    - ARCH: arm64\n";
    }
    return s;
}

const std::string& jobFile() {
    static const std::string text = makeJobFile(kJobs);
    return text;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(jobFile().size()));
}

// libyaml alone: every event of the text, nothing kept.
void LibyamlEvents(benchmark::State& state) {
    const std::string& text = jobFile();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        size_t events = 0;
        for (bool done = false; !done;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) state.SkipWithError("libyaml failed");
            done = event.type == YAML_STREAM_END_EVENT || parser.error != YAML_NO_ERROR;
            yaml_event_delete(&event);
            ++events;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    setBytes(state);
}
BENCHMARK(LibyamlEvents)->Unit(benchmark::kMillisecond);

// The node tree only.
void DocumentParse(benchmark::State& state) {
    const std::string& text = jobFile();
    size_t arena = 0;
    for (auto _ : state) {
        auto doc = tw::yaml::Document::Parse(text);
        if (!doc.ok()) state.SkipWithError(doc.error().Text().c_str());
        arena = doc->BytesReserved();
        benchmark::DoNotOptimize(doc->Root().size());
    }
    state.counters["arena_MiB"] = static_cast<double>(arena) / (1 << 20);
    setBytes(state);
}
BENCHMARK(DocumentParse)->Unit(benchmark::kMillisecond);

// What the run command does before anything else: load, then defaults.
void LoadAndDefaults(benchmark::State& state) {
    const std::string& text = jobFile();
    for (auto _ : state) {
        auto jobs = tw::model::LoadJobFile(text);
        if (!jobs.ok()) state.SkipWithError(jobs.error().Text().c_str());
        tw::model::PrepareJobs(*jobs, {});
        benchmark::DoNotOptimize(jobs->size());
        // A run keeps its jobs to the end; freeing them is not part of loading.
        state.PauseTiming();
        { auto done = std::move(*jobs); }
        state.ResumeTiming();
    }
    setBytes(state);
}
BENCHMARK(LoadAndDefaults)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
