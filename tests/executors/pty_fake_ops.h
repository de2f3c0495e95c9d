/*
 * Implements ConPtyOps in memory, so the runner can be driven with no real console or process.
 * Each handle it gives out is a number tied to a name; drop and usable check that number against
 * names_ and closed_, and the tests read the release order from released and any misuse from
 * faults. The runner's reading, typing and waiting meet at mu_ and cv_: ReadFile advances served_,
 * WriteFile extends typed, and WaitForSingleObject returns once both are complete. Two calls can
 * block without a limit: ReadFile until ptyOut is closed, ReadInput until StopInput.
 */
#pragma once
// A recording stand-in for the Windows calls of the pseudo-console runner.
// Pipes behave like pipes as far as the runner can tell: the console's output
// is served in chunks and then blocks until the console side is closed, and
// our standard input blocks after its text until the runner stops it. The
// process ends once it has read what was typed and its output has been read.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "executors/shell/pty_runner_logic.h"

namespace tw::executors::conpty::testing {

using platform::conpty::ConsoleScreenBufferInfo;
using platform::conpty::CreateProcessArgs;

// A test sets the knobs before the run and reads the records after it. lookedUp, consoleSize,
// updates, spawns and waits are written without mu_, so the calls that fill them must not overlap.
class FakeConPtyOps : public ConPtyOps {
public:
    // Where to fail: "pipe1", "pipe2", "size", "console", "attrsize",
    // "attrinit", "attrupdate", "process", "wait", "exitcode", "setmode"
    // (the first change of the input mode is refused); empty for none.
    std::string failAt;
    // Our standard input's console mode; absent when it is not a console.
    std::optional<uint32_t> inputMode = 0x1F7;
    // Matched on the function name alone, without the DLL.
    std::set<std::string> missingFunctions;
    // The window's edges are inclusive: columns 0 to 79 and rows 0 to 39 make a visible 80 by 40,
    // whatever the buffer's 300 rows.
    ConsoleScreenBufferInfo screen{{80, 300}, {0, 0, 79, 39}};
    uint32_t exitCode = 0;
    std::vector<std::string> consoleOutput;
    // Handed out by a single ReadInput call, so it must fit that call's buffer; text left over
    // would never be typed and the wait would run into its limit.
    std::string keyboard;

    // What the runner did.
    std::vector<std::string> lookedUp;
    std::vector<std::string> released;  // names in release order
    std::vector<std::string> faults;    // a released handle used or released again
    uint32_t consoleSize = 0;
    std::string consoleIn, consoleOut;
    // The sizes asked for, not the byte counts returned.
    std::vector<size_t> readSizes;
    std::string typed;  // what reached the console's input
    int listsInitialized = 0;
    int listsDeleted = 0;
    struct Update {
        uint32_t flags;
        uintptr_t attribute;
        std::string value;
        size_t size;
        // Whether this list had been initialized and not yet deleted at the time of the call.
        bool listInitialized;
    };
    std::vector<Update> updates;
    struct Spawn {
        std::optional<std::u16string> applicationName;
        std::u16string commandLine;
        bool inheritHandles;
        uint32_t creationFlags;
        std::optional<std::vector<char16_t>> environment;
        std::optional<std::u16string> currentDirectory;
        StartupInfoEx startupInfo;
        bool listLive;
    };
    std::vector<Spawn> spawns;
    std::vector<std::pair<std::string, uint32_t>> waits;
    struct ModeSet {
        // The mode asked for, kept even when the change is refused.
        uint32_t mode;
        bool inputStopped;  // the input task had been stopped
        bool succeeded;
    };
    std::vector<ModeSet> modesSet;
    std::optional<uint32_t> modeWhileReading;  // the mode when the input task first read

    // Takes mu_, which is not recursive, so code that holds the lock looks in names_ directly.
    std::string NameOf(Handle h) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = names_.find(h);
        return it == names_.end() ? "?" : it->second;
    }

    bool HasFunction(std::string_view dll, std::string_view name) override {
        // Recorded before the answer is worked out, so a missing function shows up in lookedUp as
        // well.
        lookedUp.push_back(std::string(dll) + "!" + std::string(name));
        return !missingFunctions.count(std::string(name));
    }

    MaybeError CreatePipe(Handle& readEnd, Handle& writeEnd) override {
        // The count decides which pipe this is: the first carries input, the second output. With
        // "pipe2" the first pair has already been issued, and the runner has to release it.
        ++pipes_;
        if (failAt == "pipe" + std::to_string(pipes_)) return Error("Insufficient system resources exist");
        readEnd = issue(pipes_ == 1 ? "ptyIn" : "cmdOut");
        writeEnd = issue(pipes_ == 1 ? "cmdIn" : "ptyOut");
        return std::nullopt;
    }

    MaybeError CreatePseudoConsole(uint32_t size, Handle input, Handle output, uint32_t /*flags*/,
                                   Handle& hpc) override {
        // Noted ahead of the failure check, so a refused console still shows its size and ends.
        consoleSize = size;
        consoleIn = NameOf(input);
        consoleOut = NameOf(output);
        if (failAt == "console") return Error("The parameter is incorrect.");
        hpc = issue("hPc");
        return std::nullopt;
    }

    void ClosePseudoConsole(Handle h) override { drop(h, "hPc"); }
    // An empty expected name turns off the check of the handle's kind; a second release is still
    // reported.
    void CloseHandle(Handle h) override { drop(h, ""); }

    Result<size_t> AttributeListSize(uint32_t) override {
        if (failAt == "attrsize") return Error("The data area passed to a system call is too small.");
        return size_t{48};
    }
    MaybeError InitializeProcThreadAttributeList(void* list, uint32_t, size_t) override {
        if (failAt == "attrinit") return Error("Access is denied.");
        // A list is known by its address alone and its memory is left untouched, so later calls
        // must pass the same pointer.
        liveLists_.insert(list);
        ++listsInitialized;
        return std::nullopt;
    }
    MaybeError UpdateProcThreadAttribute(void* list, uint32_t flags, uintptr_t attribute, Handle value,
                                         size_t size) override {
        updates.push_back({flags, attribute, NameOf(value), size, liveLists_.count(list) > 0});
        if (failAt == "attrupdate") return Error("The parameter is incorrect.");
        return std::nullopt;
    }
    void DeleteProcThreadAttributeList(void* list) override {
        liveLists_.erase(list);
        ++listsDeleted;
    }

    Result<ProcessInformation> CreateProcessW(CreateProcessArgs& a) override {
        // Copied now because the runner may change or free its arguments after the call. listLive
        // has to be worked out here too: by the time a test looks, the list may be deleted.
        Spawn s{a.applicationName, a.commandLine,
                a.inheritHandles,  a.creationFlags,
                std::nullopt,      a.currentDirectory,
                *a.startupInfo,    liveLists_.count(a.startupInfo->lpAttributeList) > 0};
        if (a.environment) s.environment = *a.environment;
        spawns.push_back(std::move(s));
        if (failAt == "process") return Error("The system cannot find the file specified.");
        return ProcessInformation{issue("process"), issue("thread"), 4242, 4243};
    }

    MaybeError WaitForSingleObject(Handle h, uint32_t ms) override {
        waits.emplace_back(NameOf(h), ms);
        if (failAt == "wait") return Error("The handle is invalid.");
        // The limit only catches a runner that stopped reading or typing;
        // reaching it is a failure, not slowness.
        std::unique_lock<std::mutex> lock(mu_);
        // Output must be read to its end even if nobody wants it, and the keyboard text must have
        // arrived. With neither set, the condition holds at once.
        if (!cv_.wait_for(lock, std::chrono::seconds(30),
                          [&] { return typed.size() >= keyboard.size() && served_ == consoleOutput.size(); }))
            return Error("the process never ended: its input or output was left waiting");
        return std::nullopt;
    }
    Result<uint32_t> GetExitCodeProcess(Handle) override {
        if (failAt == "exitcode") return Error("Access is denied.");
        return exitCode;
    }

    Result<ConsoleScreenBufferInfo> GetConsoleScreenBufferInfo() override {
        if (failAt == "size") return Error("The handle is invalid.");
        return screen;
    }

    Result<uint32_t> GetConsoleInputMode() override {
        std::lock_guard<std::mutex> lock(mu_);
        if (!inputMode) return Error("The handle is invalid.");
        return *inputMode;
    }
    MaybeError SetConsoleInputMode(uint32_t mode) override {
        std::lock_guard<std::mutex> lock(mu_);
        // Tested before the push below, so only the first change is refused. A later attempt would
        // succeed and leave a second entry.
        bool refuse = failAt == "setmode" && modesSet.empty();
        modesSet.push_back({mode, stopped_, !refuse});
        if (!inputMode) return Error("The handle is invalid.");
        if (refuse) return Error("The parameter is incorrect.");
        inputMode = mode;
        return std::nullopt;
    }

    std::pair<size_t, MaybeError> ReadFile(Handle h, char* buf, size_t n) override {
        std::unique_lock<std::mutex> lock(mu_);
        if (!usable(h, "cmdOut")) return {0, Error("The handle is invalid.")};
        readSizes.push_back(n);
        if (served_ < consoleOutput.size()) {
            const std::string& chunk = consoleOutput[served_];
            // A read never crosses into the next chunk. With n = 32768, a chunk of 40000 bytes
            // comes out as 32768 and then 7232; only the second read raises served_.
            size_t k = chunk.copy(buf, n, offset_);
            offset_ += k;
            if (offset_ == chunk.size()) ++served_, offset_ = 0;
            cv_.notify_all();
            return {k, std::nullopt};
        }
        // The wait lets go of mu_, so the other calls can go on while this one blocks. drop wakes
        // it when ptyOut is released.
        cv_.wait(lock, [&] { return closed_.count("ptyOut") > 0; });
        return {0, Error("The pipe has been ended.")};
    }

    std::pair<size_t, MaybeError> WriteFile(Handle h, const char* buf, size_t n) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (!usable(h, "cmdIn")) return {0, Error("The handle is invalid.")};
        typed.append(buf, n);
        cv_.notify_all();
        return {n, std::nullopt};
    }

    std::pair<size_t, MaybeError> ReadInput(char* buf, size_t n) override {
        std::unique_lock<std::mutex> lock(mu_);
        // Only the first read counts, and it is noted even if the input has been stopped by then.
        if (!modeWhileReading && inputMode) modeWhileReading = *inputMode;
        if (!keyboardServed_ && !stopped_) {
            keyboardServed_ = true;
            size_t k = std::min(n, keyboard.size());
            keyboard.copy(buf, k);
            if (k > 0) return {k, std::nullopt};
        }
        // Empty keyboard text also ends up here, so no typing means a blocked read and not an
        // early end of input.
        cv_.wait(lock, [&] { return stopped_; });
        return {0, std::nullopt};
    }
    void StopInput() override {
        std::lock_guard<std::mutex> lock(mu_);
        // Stays set, so a stop that comes before the first read is not lost.
        stopped_ = true;
        cv_.notify_all();
    }

private:
    Handle issue(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu_);
        // Numbers are not reused, so an old handle still leads to its name after release. They
        // start above 0, the value a closed Pty keeps in its fields.
        Handle h = next_++;
        names_[h] = name;
        return h;
    }

    void drop(Handle h, const std::string& expect) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = names_.find(h);
        std::string name = it == names_.end() ? "?" : it->second;
        if (!expect.empty() && name != expect) faults.push_back("closed " + name + " as " + expect);
        if (closed_.count(name)) faults.push_back("released twice: " + name);
        closed_.insert(name);
        // Added even when a fault was found, so a double release appears twice in the list.
        released.push_back(name);
        cv_.notify_all();
    }

    // Called with mu_ held.
    bool usable(Handle h, const std::string& expect) {
        auto it = names_.find(h);
        std::string name = it == names_.end() ? "?" : it->second;
        // A handle of the wrong kind is reported but still served; only a released one makes the
        // call fail.
        if (name != expect) faults.push_back("used " + name + " for " + expect);
        if (closed_.count(name)) {
            faults.push_back("used after release: " + name);
            return false;
        }
        return true;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<Handle, std::string> names_;
    // Holds names, not handles, which works as long as each name is issued once: use a new fake
    // for each run.
    std::set<std::string> closed_;
    std::set<void*> liveLists_;
    Handle next_ = 0x100;
    int pipes_ = 0;
    // Chunks read to their last byte; offset_ is the position inside the next one.
    size_t served_ = 0;
    size_t offset_ = 0;
    bool keyboardServed_ = false;
    bool stopped_ = false;
};

}  // namespace tw::executors::conpty::testing
