#pragma once
// "End the process with status N" is an exception carrying the status. main()
// catches it and returns the status (our writers keep no buffer, so nothing is
// left to flush); tests catch it to observe it.
// Code that owns threads or OS resources must release them in destructors so
// that unwinding through it is safe.
namespace tw {

struct ExitRequest {
    int status;
};

[[noreturn]] inline void RequestExit(int status) { throw ExitRequest{status}; }

}  // namespace tw
