#include "executors/ssh/ssh_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "executors/ssh/wire.h"
#include "platform/interrupt.h"

// Negotiating rsa-sha2 signatures and sending signals need 1.11.
static_assert(LIBSSH2_VERSION_NUM >= 0x010b01, "libssh2 1.11.1 or later is required (scripts/build-libssh2.sh)");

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
    if (!c.String() || c.Byte() != 50 || !c.String() || !c.String() || !c.String() || !c.Byte()) return {};
    auto alg = c.String();
    return alg ? std::string(*alg) : std::string();
}

LIBSSH2_USERAUTH_PUBLICKEY_SIGN_FUNC(signWithAgent) {
    auto* ctx = static_cast<SignContext*>(*abstract);
    std::string_view toSign(reinterpret_cast<const char*>(data), data_len);
    const std::string algorithm = signedAlgorithm(toSign);
    auto result = ctx->agent.Sign(ctx->key, toSign, AgentSignFlags(algorithm));
    if (!result) {
        ctx->error = result.error();
        return -1;
    }
    // libssh2 writes the algorithm name itself and wants only the signature
    // bytes; a signature of another algorithm than announced would be refused.
    wire::Cursor c(*result);
    auto sigAlg = c.String();
    auto sigBytes = c.String();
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

// The key type a host-key algorithm proves: RSA keys sign with SHA-2 too
// (servers since OpenSSH 8.8 offer nothing else), under the same key type.
std::string hostKeyType(std::string_view algorithm) {
    if (algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512") return "ssh-rsa";
    return std::string(algorithm);
}

// How long closing may take once a step failed or was interrupted: the last
// messages get this long to go out, then the connection is dropped.
constexpr auto kClosingBudget = std::chrono::milliseconds(500);

// How much of a command's output one read takes.
constexpr size_t kSshReadChunk = 32768;

}  // namespace

int SignalExitStatus(const std::string& signalName) {
    // The signals SSH names, with their usual numbers.
    static const std::map<std::string, int> numbers = {
        {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"ABRT", 6},  {"FPE", 8},   {"KILL", 9},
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

SshConnection::SshConnection(const ServerAddress& address)
    : address_(address), where_(address.server + ":" + std::to_string(address.port)) {}

LIBSSH2_RECV_FUNC(SshConnection::recvCallback) {
    auto* self = static_cast<SshConnection*>(*abstract);
    // Failing here ends whatever libssh2 is doing, even a loop over data
    // that never stops coming (a server flooding lines before its banner).
    if (self->stopIo()) return -EINTR;
    const long n = platform::SocketRecv(self->socket_.Native(), buffer, length);
    if (n > 0) self->received_ += static_cast<uint64_t>(n);
    return n;
}

LIBSSH2_SEND_FUNC(SshConnection::sendCallback) {
    auto* self = static_cast<SshConnection*>(*abstract);
    if (self->stopIo()) return -EINTR;
    return platform::SocketSend(self->socket_.Native(), buffer, length);
}

bool SshConnection::stopIo() const {
    if (closingDeadline_) return Clock::now() >= *closingDeadline_;
    return platform::Interrupted();
}

void SshConnection::startClosing(Clock::duration budget) {
    if (!closingDeadline_) closingDeadline_ = Clock::now() + budget;
}

void SshConnection::abandon() {
    if (abandoned_) return;
    abandoned_ = true;
    platform::ShutdownSocket(socket_);
}

bool SshConnection::waitForSocket() {
    const int dirs = libssh2_session_block_directions(session_);
    const bool in = dirs & LIBSSH2_SESSION_BLOCK_INBOUND, out = dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND;
    Result<platform::WaitEnd> w = platform::WaitEnd::Ready;
    if (closingDeadline_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*closingDeadline_ - Clock::now());
        if (left.count() <= 0) return false;
        w = platform::WaitSocketFor(socket_, in, out, left);
    } else {
        w = platform::WaitSocket(socket_, in, out);
    }
    if (!w) {
        waitError_ = w.error().Text();
        return false;
    }
    return *w == platform::WaitEnd::Ready;
}

template <typename Call>
int SshConnection::drive(Call call) {
    for (;;) {
        int rc = call();
        if (rc != LIBSSH2_ERROR_EAGAIN || !waitForSocket()) return rc;
    }
}

template <typename Describe>
Error SshConnection::failure(const std::string& step, Describe describe) {
    // What libssh2 says after an interrupt is only the consequence of it.
    if (platform::Interrupted()) {
        abandon();
        return Error("ssh: " + step + " " + where_ + ": interrupted");
    }
    if (!waitError_.empty()) {
        abandon();
        return Error("ssh: " + waitError_);
    }
    return Error(describe());
}

Result<std::unique_ptr<SshConnection>> SshConnection::Connect(const ServerAddress& address, AgentClient& agent,
                                                              const KnownHosts& knownHosts) {
    std::unique_ptr<SshConnection> conn(new SshConnection(address));
    if (auto err = conn->handshake(knownHosts)) return *err;
    if (auto err = conn->authenticate(agent)) return *err;
    return conn;
}

MaybeError SshConnection::handshake(const KnownHosts& knownHosts) {
    // Nothing to trust means nothing to connect to.
    const auto knownTypes = knownHosts.KeyTypesFor(address_.server, address_.port);
    if (knownTypes.empty()) {
        auto err = knownHosts.Check(address_.server, address_.port, {});
        return Error("ssh: " + (err ? err->Text() : std::string("no usable host key listed")));
    }

    auto sock = platform::TcpConnect(address_.server, address_.port);
    if (!sock) {
        if (platform::Interrupted()) return Error("ssh: connecting to " + where_ + ": interrupted");
        return sock.error();
    }
    socket_ = std::move(*sock);

    session_ = libssh2_session_init_ex(sessionAlloc, sessionFree, sessionRealloc, this);
    if (!session_) return Error("ssh: cannot create a session for " + where_);
    libssh2_session_set_blocking(session_, 0);
    libssh2_session_callback_set2(session_, LIBSSH2_CALLBACK_RECV,
                                  reinterpret_cast<libssh2_cb_generic*>(&recvCallback));
    libssh2_session_callback_set2(session_, LIBSSH2_CALLBACK_SEND,
                                  reinterpret_cast<libssh2_cb_generic*>(&sendCallback));

    // Offer only host-key types the user trusts for this host, so a server
    // that also has other keys shows us the one we can check.
    const char** algs = nullptr;
    int n = libssh2_session_supported_algs(session_, LIBSSH2_METHOD_HOSTKEY, &algs);
    std::vector<std::string> offered;
    for (int i = 0; i < n; ++i)
        if (std::find(knownTypes.begin(), knownTypes.end(), hostKeyType(algs[i])) != knownTypes.end())
            offered.push_back(algs[i]);
    if (n > 0) libssh2_free(session_, algs);
    if (offered.empty())
        return Error("ssh: " + KnownHostsName(address_.server, address_.port) + " is known only by key types (" +
                     joined(knownTypes, ", ") + ") this SSH library cannot check; refusing to connect");
    const std::string pref = joined(offered, ",");
    if (libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, pref.c_str()) != 0)
        return Error("ssh: cannot select host key types " + pref + ": " + lastError());

    if (drive([&] { return libssh2_session_handshake(session_, socket_.Native()); }) != 0)
        return failure("handshake with", [&] {
            return "ssh: handshake with " + where_ + " failed: " + lastError() +
                   " (host key types accepted from the known hosts file: " + pref + ")";
        });
    established_ = true;

    size_t keyLen = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session_, &keyLen, &keyType);
    if (!key) return Error("ssh: " + where_ + " sent no host key");
    if (auto err = knownHosts.Check(address_.server, address_.port, std::string_view(key, keyLen)))
        return Error("ssh: " + err->Text());
    return std::nullopt;
}

MaybeError SshConnection::authenticate(AgentClient& agent) {
    const std::string& user = address_.user;
    auto keys = agent.List();
    if (!keys) return failure("asking the SSH agent for keys to log in to", [&] { return keys.error().Text(); });
    if (keys->empty()) return Error("ssh: the SSH agent holds no keys; add one with ssh-add to log in as " + user);

    MaybeError agentError;
    for (const auto& key : *keys) {
        SignContext ctx{agent, key, std::nullopt};
        void* abstract = &ctx;
        int rc = drive([&] {
            return libssh2_userauth_publickey(session_, user.c_str(),
                                              reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size(),
                                              signWithAgent, &abstract);
        });
        if (rc == 0) return std::nullopt;
        if (platform::Interrupted() || !waitError_.empty())
            return failure("authenticating as " + user + " on", [] { return std::string(); });
        if (ctx.error) agentError = ctx.error;
        // A refused key lets us try the next; anything else means the connection is gone.
        if (rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED && rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && !ctx.error)
            return Error("ssh: authentication as " + user + " failed: " + lastError());
    }

    std::string msg = "ssh: unable to authenticate as " + user + " on " + where_ +
                      ": the server accepted none of the " + std::to_string(keys->size()) +
                      " key(s) held by the SSH agent";
    if (agentError) msg += " (" + agentError->Text() + ")";
    return Error(msg);
}

Result<std::unique_ptr<SshChannel>> SshConnection::OpenSession() {
    LIBSSH2_CHANNEL* ch = nullptr;
    drive([&] {
        ch = libssh2_channel_open_session(session_);
        return ch ? 0 : libssh2_session_last_errno(session_);
    });
    if (!ch) return failure("opening a session on", [&] { return "ssh: cannot open a session: " + lastError(); });
    return std::unique_ptr<SshChannel>(new SshChannel(*this, ch));
}

SshConnection::~SshConnection() {
    if (!session_) return;
    // A clean end says goodbye; after a failure or an interrupt nothing
    // waits on the server.
    if (established_ && !abandoned_) {
        startClosing(kClosingBudget);
        drive([&] { return libssh2_session_disconnect(session_, "done"); });
    }
    abandon();
    // Nothing can block on a connection that is shut down; the loop only
    // guards against a libssh2 that asks again.
    for (int i = 0; i < 3 && libssh2_session_free(session_) == LIBSSH2_ERROR_EAGAIN; ++i) {}
    // socket_ closes itself after the session is gone.
}

SshChannel::~SshChannel() {
    // A channel left open means its command did not end normally: do not
    // wait for the server to close it.
    if (!closed_) conn_.abandon();
    for (int i = 0; i < 3 && libssh2_channel_free(channel_) == LIBSSH2_ERROR_EAGAIN; ++i) {}
}

Error SshChannel::interrupted() {
    // The command gets the interrupt's signal, then the channel is closed;
    // both within the closing budget, whatever the server does.
    conn_.startClosing(kClosingBudget);
    const char* sig = platform::InterruptSignalName();
    int rc = conn_.drive([&] { return libssh2_channel_signal_ex(channel_, sig, std::strlen(sig)); });
    std::string text = "ssh: the command on " + conn_.where_ + " was interrupted";
    if (rc == 0) text += std::string("; sent it the signal ") + sig;
    else text += "; could not send it a signal: " + conn_.lastError();
    if (conn_.drive([&] { return libssh2_channel_close(channel_); }) == 0) closed_ = true;
    return Error(text);
}

template <typename Describe>
Error SshChannel::failure(const std::string& step, Describe describe) {
    if (platform::Interrupted()) return interrupted();
    return conn_.failure(step, describe);
}

MaybeError SshChannel::Run(const std::string& command, Writer& out, Writer& err) {
    if (auto e = requestExec(command)) return e;
    if (auto e = relayOutput(out, err)) return e;
    if (auto e = awaitClose()) return e;
    return commandOutcome();
}

MaybeError SshChannel::requestExec(const std::string& command) {
    // The library sends the request on the first calls and takes the answer
    // on later ones, with the same command. The answer is not waited for
    // here: a server may send output, a status and its close before it, or
    // instead of it.
    command_ = command;
    for (;;) {
        int rc = startCommand();
        if (rc == 0) {
            answered_ = true;
            return std::nullopt;
        }
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return failure("starting the command on",
                           [&] { return "ssh: cannot start the command: " + conn_.lastError(); });
        // Once nothing waits to be written, the request is out.
        if (!(libssh2_session_block_directions(conn_.session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND)) return std::nullopt;
        if (!conn_.waitForSocket()) return failure("starting the command on", [] { return std::string(); });
    }
}

int SshChannel::startCommand() {
    return libssh2_channel_process_startup(channel_, "exec", 4, command_.data(),
                                           static_cast<unsigned int>(command_.size()));
}

Result<bool> SshChannel::takeAnswer() {
    bool moved = false;
    if (!answered_) {
        int rc = startCommand();
        if (rc == LIBSSH2_ERROR_EAGAIN) return false;
        if (rc != 0)
            return failure("starting the command on",
                           [&] { return "ssh: cannot start the command: " + conn_.lastError(); });
        answered_ = moved = true;
    }
    if (!inputClosed_) {
        // No input of ours: the remote command reads end of input at once.
        int rc = libssh2_channel_send_eof(channel_);
        if (rc == LIBSSH2_ERROR_EAGAIN) return moved;
        if (rc != 0)
            return failure("starting the command on",
                           [&] { return "ssh: cannot close the command's input: " + conn_.lastError(); });
        inputClosed_ = moved = true;
    }
    return moved;
}

MaybeError SshChannel::relayOutput(Writer& out, Writer& err) {
    for (;;) {
        const uint64_t receivedBefore = conn_.received_;
        auto answered = takeAnswer();
        if (!answered) return answered.error();
        auto copied = copyStreams(out, err);
        if (!copied) return copied.error();
        auto dropped = dropOtherStreams();
        if (!dropped) return dropped.error();
        // What came off the socket during this round may wait in the queue
        // behind a look that has passed (reading standard error also queues
        // output): only a round that took nothing new has seen everything.
        if (*answered || *copied || *dropped || conn_.received_ != receivedBefore) continue;
        // The end of file (or the close) with nothing of either stream left.
        if (libssh2_channel_eof(channel_) == 1) return std::nullopt;
        if (!conn_.waitForSocket()) return failure("reading the command's output from", [] { return std::string(); });
    }
}

Result<bool> SshChannel::copyStreams(Writer& out, Writer& err) {
    // One thread reads both streams, so neither can fill its window and
    // stall the command while we wait on the other.
    char buf[kSshReadChunk];
    Writer* sinks[2] = {&out, &err};
    bool copied = false;
    for (int stream = 0; stream < 2; ++stream) {
        for (;;) {
            ssize_t n = libssh2_channel_read_ex(channel_, stream, buf, sizeof buf);
            if (n == 0 || n == LIBSSH2_ERROR_EAGAIN) break;
            if (n < 0)
                return failure("reading the command's output from",
                               [&] { return "ssh: reading the command's output failed: " + conn_.lastError(); });
            copied = true;
            // After a failed write keep draining, so the command can still end.
            if (copyError_) continue;
            if (auto [w, werr] = sinks[stream]->Write(std::string_view(buf, static_cast<size_t>(n))); werr)
                copyError_ = werr;
        }
    }
    return copied;
}

bool SshChannel::readsSawQueue() const {
    // A read first widens the window once it is below three quarters of the
    // first window plus the size asked for, and returns without looking at
    // the queue when that message cannot go out yet.
    unsigned long firstWindow = 0;
    const unsigned long window = libssh2_channel_window_read_ex(channel_, nullptr, &firstWindow);
    return window >= firstWindow / 4 * 3 + kSshReadChunk;
}

Result<bool> SshChannel::dropOtherStreams() {
    // Extended data of a type other than standard error has no reader: left
    // queued it would hide the end of output and keep its share of the
    // window. The library drops extended data of every type at once, so
    // this comes only after standard error's read has taken all of its own.
    // Not repeated until done: while another message of ours is half sent,
    // the window cannot be given back, and only the next round finishes
    // that message.
    if (!readsSawQueue()) return false;
    int dropped = libssh2_channel_flush_ex(channel_, LIBSSH2_CHANNEL_FLUSH_EXTENDED_DATA);
    if (dropped == LIBSSH2_ERROR_EAGAIN) return false;
    if (dropped < 0)
        return failure("reading the command's output from",
                       [&] { return "ssh: reading the command's output failed: " + conn_.lastError(); });
    return dropped > 0;
}

MaybeError SshChannel::awaitClose() {
    // Both streams have ended, but the command may still run: its status
    // comes before the server's close, which only then is answered with
    // ours. A close of our own at the end of file would lose that status.
    // A server that never answered is still told that no input comes, in
    // case it waits for that before closing.
    if (!inputClosed_ && conn_.drive([&] { return libssh2_channel_send_eof(channel_); }) == 0) inputClosed_ = true;
    int rc = conn_.drive([&] { return libssh2_channel_wait_closed(channel_); });
    if (rc == 0) rc = conn_.drive([&] { return libssh2_channel_close(channel_); });
    if (rc != 0)
        return failure("closing the session on",
                       [&] { return "ssh: closing the session failed: " + conn_.lastError(); });
    closed_ = true;
    // Everything the server sent before its close has been read, an answer
    // that came after its end of file too.
    if (!answered_) answered_ = startCommand() == 0;
    return std::nullopt;
}

MaybeError SshChannel::commandOutcome() {
    // libssh2 reports 0 both for status 0 and for no status at all. Both are
    // success for a command the server confirmed; servers built on some SSH
    // libraries close the channel without an end of file after every
    // command, with status 0.
    int status = libssh2_channel_get_exit_status(channel_);
    char* sig = nullptr;
    size_t sigLen = 0;
    char* msg = nullptr;
    size_t msgLen = 0;
    libssh2_channel_get_exit_signal(channel_, &sig, &sigLen, &msg, &msgLen, nullptr, nullptr);
    std::string signal = sig ? std::string(sig, sigLen) : std::string();
    std::string message = msg ? std::string(msg, msgLen) : std::string();
    if (sig) libssh2_free(conn_.session_, sig);
    if (msg) libssh2_free(conn_.session_, msg);

    if (!signal.empty() && status == 0) status = SignalExitStatus(signal);
    if (status == 0) {
        // A channel closed in place of an answer leaves only a status other
        // than 0 to tell how the command ended.
        if (!answered_)
            return Error("ssh: running the command on " + conn_.where_ + ": the channel closed without an exit status");
        return std::move(copyError_);
    }
    std::string text = "Process exited with status " + std::to_string(status);
    if (!signal.empty()) text += " from signal " + signal;
    if (!message.empty()) text += ". Reason was: " + message;
    return Error(text);
}

}  // namespace tw::executors::ssh
