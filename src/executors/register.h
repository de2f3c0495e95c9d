#pragma once
// Start-up registration of the built-in executors in the engine's registry.
namespace tw::executors {
void RegisterShellExecutors();  // "bash", "powershell", "pwsh", "custom"
void RegisterDockerExecutor();  // "docker"
void RegisterSshExecutor();     // "ssh"
inline void RegisterAll() {
    RegisterShellExecutors();
    RegisterDockerExecutor();
    RegisterSshExecutor();
}
}  // namespace tw::executors
