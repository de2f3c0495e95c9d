#pragma once
// An engine over in-memory streams with a recording executor registered as
// "rec": entries beginning with "fail" fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/io.h"
#include "engine/engine.h"

namespace tw::engine::testing {

struct Recorded {
    std::vector<std::string> runs;  // "job:entry"
};

class RecordingExecutor : public Executor {
public:
    explicit RecordingExecutor(Recorded& r) : rec_(r) {}
    MaybeError Execute(model::Job& job, const std::string& entry) override {
        rec_.runs.push_back(job.Name + ":" + entry);
        if (entry.rfind("fail", 0) == 0) {
            if (job.AllowFail) return std::nullopt;
            return Error("failed " + entry);
        }
        return std::nullopt;
    }

private:
    Recorded& rec_;
};

class EngineTest : public ::testing::Test {
protected:
    model::Job& addJob(const std::string& name) {
        model::Job& j = jobs[name];
        j.Name = name;
        j.Shell = model::Shell{};
        j.Shell->Type = "rec";
        return j;
    }

    Engine& engine(const std::vector<std::string>& environment = {}, const model::VariableMap& additional = {}) {
        eng = Engine::New(jobs, additional, environment, console, executors);
        return *eng;
    }

    // Runs fn; returns the exit status it requested, or -1 when it returned.
    template <typename F>
    int exitStatusOf(F&& fn) {
        try {
            fn();
        } catch (const ExitRequest& e) {
            return e.status;
        }
        return -1;
    }

    Recorded rec;
    // The engine's executors: the process-wide registry stays as it is.
    ExecutorTable executors{{"rec", [this](Engine&) { return std::make_unique<RecordingExecutor>(rec); }}};
    model::JobMap jobs;
    StringWriter out, err;
    StringReader in{""};
    Console console{out, err, in};
    std::unique_ptr<Engine> eng;
};

inline model::StringList L(std::initializer_list<std::string_view> l) { return l; }

}  // namespace tw::engine::testing
