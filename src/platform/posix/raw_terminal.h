#pragma once
// Raw keyboard input for relaying keys to a child's pseudo terminal.
namespace tw::platform::posix {

// While one lives, the terminal on fd passes each byte on as it is typed:
// no echo, no canonical input, no signal keys (Ctrl-C, Ctrl-Z and the quit
// key are keys for the child's terminal, whose line discipline acts on them),
// no flow control, no CR-to-NL. Output processing stays as it was, so our
// own lines still end as before. Nothing changes when fd is not a terminal,
// when we run in the background of it (changing its modes would stop us),
// or while another one lives. The previous modes come back exactly when it
// ends, or from RestoreTerminalModes should we be ended first.
class RawTerminal {
public:
    explicit RawTerminal(int fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Whether the modes were changed.
    bool Active() const { return active_; }

private:
    bool active_ = false;
};

// For a signal handler about to end us: puts the terminal's modes back,
// gives sig its default action and raises it, to strike once the handler
// returns (it is blocked until then). Async-signal-safe.
void RestoreTerminalAndReraise(int sig);

}  // namespace tw::platform::posix
