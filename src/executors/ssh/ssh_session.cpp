#include "executors/ssh/ssh_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "executors/ssh/wire.h"

namespace tw::executors::ssh {

namespace {

// libssh2 frees what our sign callback returns with the session's free
// function; giving it our own allocator keeps both sides on the same heap.
LIBSSH2_ALLOC_FUNC(sessionAlloc) { return std::malloc(count); }
LIBSSH2_REALLOC_FUNC(sessionRealloc) { return std::realloc(ptr, count); }
LIBSSH2_FREE_FUNC(sessionFree) { std::free(ptr); }

struct SignContext {
    AgentClient& agent;
    const AgentKey& key;
    MaybeError error;
};

// The data to sign is the user-auth request; its algorithm name tells which
// RSA signature the server expects (newer libssh2 asks for rsa-sha2-*).
std::string signedAlgorithm(std::string_view data) {
    wire::Cursor c(data);
    if (!c.string() || c.byte() != 50 || !c.string() || !c.string() || !c.string() || !c.byte()) return {};
    auto alg = c.string();
    return alg ? std::string(*alg) : std::string();
}

LIBSSH2_USERAUTH_PUBLICKEY_SIGN_FUNC(signWithAgent) {
    auto* ctx = static_cast<SignContext*>(*abstract);
    std::string_view toSign(reinterpret_cast<const char*>(data), data_len);
    const std::string algorithm = signedAlgorithm(toSign);
    auto result = ctx->agent.Sign(ctx->key, toSign, agentSignFlags(algorithm));
    if (!result) {
        ctx->error = result.error();
        return -1;
    }
    // libssh2 writes the algorithm name itself and wants only the signature
    // bytes; a signature of another algorithm than announced would be refused.
    wire::Cursor c(*result);
    auto sigAlg = c.string();
    auto sigBytes = c.string();
    if (!sigAlg || !sigBytes) {
        ctx->error = Error("SSH agent sent a malformed signature");
        return -1;
    }
    if (!algorithm.empty() && *sigAlg != algorithm) {
        ctx->error = Error("SSH agent signed with " + std::string(*sigAlg) + " instead of " + algorithm);
        return -1;
    }
    void* buf = std::malloc(sigBytes->size());
    if (!buf) return -1;
    std::memcpy(buf, sigBytes->data(), sigBytes->size());
    *sig = static_cast<unsigned char*>(buf);
    *sig_len = sigBytes->size();
    return 0;
}

std::string joined(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : sep) + s;
    return out;
}

bool isRsa(const std::string& type) { return type == "ssh-rsa"; }

}  // namespace

int signalExitStatus(const std::string& signalName) {
    // The signals SSH names, with their usual numbers.
    static const std::map<std::string, int> numbers = {
        {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"ABRT", 6},  {"FPE", 8},  {"KILL", 9},
        {"USR1", 10}, {"SEGV", 11}, {"USR2", 12}, {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15},
    };
    auto it = numbers.find(signalName);
    return 128 + (it == numbers.end() ? 0 : it->second);
}

std::string SshConnection::lastError() const {
    char* msg = nullptr;
    int len = 0;
    libssh2_session_last_error(session_, &msg, &len, 0);
    return msg && len > 0 ? std::string(msg, static_cast<size_t>(len)) : std::string("unknown error");
}

Result<std::unique_ptr<SshConnection>> SshConnection::Connect(const ServerAddress& address, AgentClient& agent,
                                                              const KnownHosts& knownHosts) {
    std::unique_ptr<SshConnection> conn(new SshConnection());
    if (auto err = conn->handshake(address, knownHosts)) return *err;
    if (auto err = conn->authenticate(address, agent)) return *err;
    return conn;
}

MaybeError SshConnection::handshake(const ServerAddress& address, const KnownHosts& knownHosts) {
    const std::string where = address.server + ":" + std::to_string(address.port);

    // Nothing to trust means nothing to connect to.
    const auto knownTypes = knownHosts.KeyTypesFor(address.server, address.port);
    if (knownTypes.empty()) {
        auto err = knownHosts.Check(address.server, address.port, {});
        return Error("ssh: " + (err ? err->text() : std::string("no usable host key listed")));
    }

    auto sock = platform::tcpConnect(address.server, address.port);
    if (!sock) return sock.error();
    socket_ = std::move(*sock);

    session_ = libssh2_session_init_ex(sessionAlloc, sessionFree, sessionRealloc, nullptr);
    if (!session_) return Error("ssh: cannot create a session for " + where);
    libssh2_session_set_blocking(session_, 1);

    // Offer only host-key types the user trusts for this host, so a server
    // that also has other keys shows us the one we can check.
    const char** algs = nullptr;
    int n = libssh2_session_supported_algs(session_, LIBSSH2_METHOD_HOSTKEY, &algs);
    std::vector<std::string> offered;
    for (int i = 0; i < n; ++i)
        if (std::find(knownTypes.begin(), knownTypes.end(), algs[i]) != knownTypes.end()) offered.push_back(algs[i]);
    if (n > 0) libssh2_free(session_, algs);
    if (offered.empty())
        return Error("ssh: " + knownHostsName(address.server, address.port) + " is known only by key types (" +
                     joined(knownTypes, ", ") + ") this SSH library cannot check; refusing to connect");
    const std::string pref = joined(offered, ",");
    if (libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, pref.c_str()) != 0)
        return Error("ssh: cannot select host key types " + pref + ": " + lastError());

    if (libssh2_session_handshake(session_, socket_.native()) != 0)
        return Error("ssh: handshake with " + where + " failed: " + lastError() +
                     " (host key types accepted from the known hosts file: " + pref + ")");
    established_ = true;

    size_t keyLen = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session_, &keyLen, &keyType);
    if (!key) return Error("ssh: " + where + " sent no host key");
    if (auto err = knownHosts.Check(address.server, address.port, std::string_view(key, keyLen)))
        return Error("ssh: " + err->text());
    return std::nullopt;
}

MaybeError SshConnection::authenticate(const ServerAddress& address, AgentClient& agent) {
    auto keys = agent.List();
    if (!keys) return keys.error();
    if (keys->empty())
        return Error("ssh: the SSH agent holds no keys; add one with ssh-add to log in as " + address.user);

    bool triedRsa = false;
    std::optional<Error> agentError;
    for (const auto& key : *keys) {
        SignContext ctx{agent, key, std::nullopt};
        void* abstract = &ctx;
        int rc = libssh2_userauth_publickey(session_, address.user.c_str(),
                                            reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size(),
                                            signWithAgent, &abstract);
        if (rc == 0) return std::nullopt;
        if (ctx.error) agentError = ctx.error;
        if (isRsa(key.type())) triedRsa = true;
        // A refused key lets us try the next; anything else means the connection is gone.
        if (rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED && rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && !ctx.error)
            return Error("ssh: authentication as " + address.user + " failed: " + lastError());
    }

    std::string msg = "ssh: unable to authenticate as " + address.user + " on " + address.server + ":" +
                      std::to_string(address.port) + ": the server accepted none of the " +
                      std::to_string(keys->size()) + " key(s) held by the SSH agent";
    if (agentError) msg += " (" + agentError->text() + ")";
#if LIBSSH2_VERSION_NUM < 0x010b00
    if (triedRsa)
        msg += "; note that RSA keys cannot be used with this build: its SSH library signs only with "
               "SHA-1 (ssh-rsa), which current OpenSSH servers refuse; use an ed25519 or ECDSA key";
#else
    (void)triedRsa;
#endif
    return Error(msg);
}

Result<std::unique_ptr<SshChannel>> SshConnection::OpenSession() {
    LIBSSH2_CHANNEL* ch = libssh2_channel_open_session(session_);
    if (!ch) return Error("ssh: cannot open a session: " + lastError());
    return std::unique_ptr<SshChannel>(new SshChannel(*this, ch));
}

SshConnection::~SshConnection() {
    if (session_) {
        libssh2_session_set_blocking(session_, 1);
        if (established_) libssh2_session_disconnect(session_, "done");
        libssh2_session_free(session_);
    }
    // socket_ closes itself after the session is gone.
}

SshChannel::~SshChannel() {
    libssh2_session_set_blocking(conn_.session_, 1);
    libssh2_channel_free(channel_);
}

MaybeError SshChannel::waitForSocket() {
    int dirs = libssh2_session_block_directions(conn_.session_);
    return platform::waitSocket(conn_.socket_, dirs & LIBSSH2_SESSION_BLOCK_INBOUND,
                                dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND);
}

MaybeError SshChannel::Run(const std::string& command, Writer& out, Writer& err) {
    LIBSSH2_SESSION* s = conn_.session_;
    if (libssh2_channel_process_startup(channel_, "exec", 4, command.data(),
                                        static_cast<unsigned int>(command.size())) != 0)
        return Error("ssh: cannot start the command: " + conn_.lastError());
    // No input of ours: the remote command reads end of input at once.
    if (libssh2_channel_send_eof(channel_) != 0) return Error("ssh: cannot close the command's input: " + conn_.lastError());

    // One thread reads both streams without blocking, so neither can fill
    // its window and stall the command while we wait on the other.
    libssh2_session_set_blocking(s, 0);
    MaybeError copyError;
    char buf[32768];
    bool done[2] = {false, false};
    Writer* sinks[2] = {&out, &err};
    while (!done[0] || !done[1]) {
        bool progress = false;
        for (int stream = 0; stream < 2; ++stream) {
            while (!done[stream]) {
                ssize_t n = libssh2_channel_read_ex(channel_, stream, buf, sizeof buf);
                if (n > 0) {
                    progress = true;
                    // After a failed write keep draining, so the command can still end.
                    if (!copyError) {
                        if (auto [w, werr] = sinks[stream]->Write(std::string_view(buf, static_cast<size_t>(n))); werr)
                            copyError = werr;
                    }
                    continue;
                }
                if (n == LIBSSH2_ERROR_EAGAIN) break;
                if (n < 0) return Error("ssh: reading the command's output failed: " + conn_.lastError());
                if (libssh2_channel_eof(channel_)) done[stream] = true;
                break;
            }
        }
        if (!progress && (!done[0] || !done[1]))
            if (auto e = waitForSocket()) return e;
    }

    int rc;
    while ((rc = libssh2_channel_close(channel_)) == LIBSSH2_ERROR_EAGAIN)
        if (auto e = waitForSocket()) return e;
    if (rc == 0)
        while ((rc = libssh2_channel_wait_closed(channel_)) == LIBSSH2_ERROR_EAGAIN)
            if (auto e = waitForSocket()) return e;
    libssh2_session_set_blocking(s, 1);
    if (rc != 0) return Error("ssh: closing the session failed: " + conn_.lastError());

    // libssh2 reports 0 both for status 0 and for no status at all; both are success.
    int status = libssh2_channel_get_exit_status(channel_);
    char* sig = nullptr;
    size_t sigLen = 0;
    char* msg = nullptr;
    size_t msgLen = 0;
    libssh2_channel_get_exit_signal(channel_, &sig, &sigLen, &msg, &msgLen, nullptr, nullptr);
    std::string signal = sig ? std::string(sig, sigLen) : std::string();
    std::string message = msg ? std::string(msg, msgLen) : std::string();
    if (sig) libssh2_free(s, sig);
    if (msg) libssh2_free(s, msg);

    if (!signal.empty() && status == 0) status = signalExitStatus(signal);
    if (status == 0) return copyError;
    std::string text = "Process exited with status " + std::to_string(status);
    if (!signal.empty()) text += " from signal " + signal;
    if (!message.empty()) text += ". Reason was: " + message;
    return Error(text);
}

}  // namespace tw::executors::ssh
