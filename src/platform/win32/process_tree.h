#pragma once
// The processes of one entry as one job object: the entry's process and
// everything it starts end together, at the second interrupt and when we end
// however we do (the system closes our handle to the job, and a job closed
// for the last time kills what it holds), as a process group does on POSIX.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "base/error.h"
#include "platform/win32/handle.h"

namespace tw::platform::win32 {

class ProcessTree {
public:
    ProcessTree() = default;
    ~ProcessTree();
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    // Puts a process started with CREATE_SUSPENDED, so that it has started
    // nothing yet, into a new job and lets it run; until the tree is
    // destroyed, the second interrupt ends the job. On an error the process
    // has been terminated and never ran. Where the system cannot put it in a
    // job (ours is one that cannot nest, before Windows 8), it runs outside
    // one: only the process itself is ended then.
    MaybeError Adopt(HANDLE process, HANDLE thread);

    // Ends every process of the job; false when there is no job.
    bool Terminate();

private:
    OwnedHandle job_;
    HANDLE previous_ = nullptr;
    bool registered_ = false;
};

// For the second interrupt, on the control handler's thread: terminates every
// process of the tree made last that still lives; false when there is none.
bool TerminateRunningTree();

}  // namespace tw::platform::win32
