/*
 * Holds one executor table, created on first use; registering a name again replaces its
 * constructor.
 */
#include "engine/executor.h"

namespace tw::engine {

ExecutorTable& executorMap() {
    static ExecutorTable registry;
    return registry;
}

void RegisterExecutor(const std::string& name, ExecutorConstructor ctor) { executorMap()[name] = std::move(ctor); }

}  // namespace tw::engine
