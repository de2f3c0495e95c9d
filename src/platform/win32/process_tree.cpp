#include "platform/win32/process_tree.h"

#include <atomic>

#include "platform/win32/wide.h"

namespace tw::platform::win32 {

namespace {

// The job of the running entry, for the control handler, which the system
// runs on a thread of its own; null while none runs.
std::atomic<HANDLE> gRunningJob{nullptr};
static_assert(std::atomic<HANDLE>::is_always_lock_free);

// Whether a process still runs in the job.
bool holdsProcesses(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    // When the system cannot tell, assume so: the job is then kept.
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return true;
    return info.ActiveProcesses > 0;
}

}  // namespace

MaybeError ProcessTree::Adopt(HANDLE process, HANDLE thread) {
    auto fail = [process](const std::string& text) {
        TerminateProcess(process, 1);
        return Error(text);
    };
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return fail("job object: " + LastErrorText());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A program that asks to leave the job on purpose may, as one that starts
    // a session of its own leaves its group on POSIX.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return fail("job object: " + LastErrorText());
    if (AssignProcessToJobObject(job.get(), process)) {
        job_ = std::move(job);
        previous_ = gRunningJob.exchange(job_.get());
        registered_ = true;
    } else if (GetLastError() != ERROR_ACCESS_DENIED) {
        return fail("job object: " + LastErrorText());
    }
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) return fail("resume thread: " + LastErrorText());
    return std::nullopt;
}

ProcessTree::~ProcessTree() {
    if (registered_) gRunningJob.store(previous_);
    // What the entry left running lives on until we end, as on POSIX it
    // outlives the entry; closing the job now would kill it.
    if (job_ && holdsProcesses(job_.get())) (void)job_.release();
}

bool ProcessTree::Terminate() { return job_ && TerminateJobObject(job_.get(), 1); }

bool TerminateRunningTree() {
    HANDLE job = gRunningJob.load();
    return job && TerminateJobObject(job, 1);
}

}  // namespace tw::platform::win32
