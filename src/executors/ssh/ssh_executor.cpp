/*
 * Runs one script entry of a job as a command on a remote host. Execute gathers the address, the
 * agent and the known hosts, which Connect needs together, then opens a session and runs the
 * expanded entry in it. The first step to return an error ends the entry, and checkError decides
 * whether the caller sees it.
 */
#include "executors/ssh/ssh_executor.h"

#include "executors/register.h"
#include "executors/ssh/agent_client.h"
#include "executors/ssh/known_hosts.h"
#include "executors/ssh/server_string.h"
#include "executors/ssh/ssh_session.h"
#include "platform/agent_transport.h"
#include "platform/environment.h"

namespace tw::executors::ssh {

Result<std::string> UserKnownHostsPath() {
    const char* var = platform::HomeVariable();
    const char sep = platform::PathSeparator();
    auto home = platform::Getenv(var);
    // An empty value counts as unset; otherwise the path would start at the root, as in
    // "/.ssh/known_hosts".
    if (!home || home->empty())
        return Error(std::string("ssh: cannot find the known hosts file: ") + var + " is not set; refusing to connect");
    return *home + sep + ".ssh" + sep + "known_hosts";
}

MaybeError SshExecutor::checkError(const model::Job& job, MaybeError err) {
    // With AllowFail even a refused connection comes back as success, and nothing is printed.
    if (!err || job.AllowFail) return std::nullopt;
    Engine.Print(err->Text() + "\n");
    return err;
}

MaybeError SshExecutor::Execute(model::Job& job, const std::string& entry) {
    // Objects are declared in the order they are opened, so leaving this
    // function on any path (an error, or a template failure unwinding)
    // closes session, connection and agent in reverse.
    auto address = splitServerString(job);
    if (!address) return checkError(job, address.error());

    auto agentConn = platform::newAgentConnection();
    if (!agentConn) return checkError(job, agentConn.error());
    AgentClient agent(**agentConn, **agentConn);

    auto path = UserKnownHostsPath();
    if (!path) return checkError(job, path.error());
    // Loaded before Connect, so an unreadable file ends the entry before a socket to the server is
    // opened.
    auto knownHosts = KnownHosts::Load(*path);
    if (!knownHosts) return checkError(job, Error("ssh: " + knownHosts.error().Text() + "; refusing to connect"));

    auto conn = SshConnection::Connect(*address, agent, *knownHosts);
    if (!conn) return checkError(job, conn.error());

    auto session = (*conn)->OpenSession();
    if (!session) return checkError(job, session.error());

    auto target = Engine.GetCmdOutputTarget(job);
    const std::string scriptExpanded = Engine.ExpandVarsWithTemplateEngine(entry, job);
    // A nonzero remote status is an error from Run too, so AllowFail also covers "Process exited
    // with status 3".
    return checkError(job, (*session)->Run(scriptExpanded, *target.stdoutWriter, *target.stderrWriter));
}

}  // namespace tw::executors::ssh

namespace tw::executors {

void RegisterSshExecutor() {
    engine::RegisterExecutor("ssh", [](engine::Engine& e) { return std::make_unique<ssh::SshExecutor>(e); });
}

}  // namespace tw::executors
