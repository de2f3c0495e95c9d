#include "engine/executor.h"

namespace tw::engine {

std::map<std::string, ExecutorConstructor>& executorMap() {
    static std::map<std::string, ExecutorConstructor> registry;
    return registry;
}

void RegisterExecutor(const std::string& name, ExecutorConstructor ctor) { executorMap()[name] = std::move(ctor); }

}  // namespace tw::engine
