// Parsing and executing templates, and expanding one script entry the way
// the engine does before every command.
//
//   template_bench                                   all cases
//   bench/template/compare_go.sh                     the same templates through Go's text/template
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/io.h"
#include "engine/engine.h"
#include "template/template.h"

namespace {

using namespace tw;

// Binary mode keeps the file's bytes as they are. A file that cannot be opened gives the empty
// text, not an error.
std::string readTemplate(const std::string& name) {
    std::ifstream in(std::string(TEMPLATE_BENCH_DIR) + "/" + name + ".tmpl", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a job sees: an environment of 60 variables plus a few job variables.
const std::map<std::string, std::string>& benchVars() {
    // Built on the first call and kept until exit, so the returned reference stays good for the
    // benchmarks that view it.
    static const std::map<std::string, std::string> vars = [] {
        std::map<std::string, std::string> v;
        for (int i = 0; i < 60; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "VAR_%02d", i);
            // Fixed arithmetic gives varied values that are the same on each run: i = 1 gives
            // value-919, i = 2 gives 15838 % 1000, so value-838.
            v[name] = "value-" + std::to_string(i * 7919 % 1000);
        }
        v["HOME"] = "/home/builder";
        v["NAME"] = "service";
        v["PORT"] = "8080";
        return v;
    }();
    return vars;
}

tmpl::FuncMap benchFuncs() {
    tmpl::FuncMap f;
    f["iterate"] = tmpl::Function{{tmpl::ParamType::Int, tmpl::ParamType::Int},
                                  false,
                                  "[]int",
                                  [](std::vector<tmpl::Value>& a) -> Result<tmpl::Value> {
                                      std::vector<tmpl::Value> items;
                                      // Both ends are included: 1 and 3 give 1, 2, 3, while a
                                      // first argument above the second gives an empty list.
                                      for (int64_t i = a[0].AsInt(); i <= a[1].AsInt(); i++)
                                          items.push_back(tmpl::Value::Integer(i));
                                      return tmpl::Value::List(std::move(items), tmpl::ElemType::Int);
                                  }};
    return f;
}

// Throws on a bad option or template, so that BM_Execute never times a template that did not
// parse.
tmpl::Template parsed(const std::string& text) {
    tmpl::Template t("template");
    t.Funcs(benchFuncs());
    if (auto err = t.Option("missingkey=zero")) throw std::runtime_error(err->Text());
    if (auto err = t.Parse(text)) throw std::runtime_error(err->Text());
    return t;
}

void BM_Parse(benchmark::State& state, const std::string& name) {
    const std::string text = readTemplate(name);
    const tmpl::FuncMap funcs = benchFuncs();
    for (auto _ : state) {
        // A new template each round, so the time covers construction, function registration and
        // the option as well as the parse; the file and the function table are prepared outside
        // the loop.
        tmpl::Template t("template");
        t.Funcs(funcs);
        // A known option: it cannot fail.
        static_cast<void>(t.Option("missingkey=zero"));
        benchmark::DoNotOptimize(t.Parse(text));
    }
}

void BM_Execute(benchmark::State& state, const std::string& name) {
    const tmpl::Template t = parsed(readTemplate(name));
    const tmpl::Value data = tmpl::Value::StringMapRef(benchVars());
    size_t bytes = 0;
    for (auto _ : state) {
        auto out = t.Execute(data);
        // Counts rendered output, so the reported throughput is about text produced, not template
        // source read.
        bytes += out->size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(BM_Parse, loop, std::string("loop"));
BENCHMARK_CAPTURE(BM_Execute, loop, std::string("loop"));
BENCHMARK_CAPTURE(BM_Parse, lookups, std::string("lookups"));
BENCHMARK_CAPTURE(BM_Execute, lookups, std::string("lookups"));
BENCHMARK_CAPTURE(BM_Parse, entry, std::string("entry"));
BENCHMARK_CAPTURE(BM_Execute, entry, std::string("entry"));

// The engine's whole expansion of one entry: variable view, function table, parse, execute.
void BM_ExpandEntry(benchmark::State& state) {
    model::JobMap jobs;
    // A reference into the map: the job is filled in before New receives jobs, and the same job is
    // passed to each expansion.
    model::Job& job = jobs["build"];
    job.Name = "build";
    // NAME and PORT have the same values in benchVars(), so the expanded text does not depend on
    // which source wins.
    job.Variables = model::PackedVariableMap{{"NAME", "service"}, {"PORT", "8080"}};
    std::vector<std::string> environ;
    for (const auto& [k, v] : benchVars()) environ.push_back(k + "=" + v);
    StringWriter out, err;
    StringReader in;
    Console console{out, err, in};
    auto engine = engine::Engine::New(jobs, {}, environ, console);
    const std::string entry = readTemplate("entry");
    for (auto _ : state) benchmark::DoNotOptimize(engine->ExpandVarsWithTemplateEngine(entry, job));
}
BENCHMARK(BM_ExpandEntry);

}  // namespace

BENCHMARK_MAIN();
