// Each method forwards to the system call of the same name. The two
// pseudo-console functions are looked up at run time in the system
// directory's kernel32.dll: systems before Windows 10 1809 lack them, and an
// import would keep the program from starting there at all. CreateProcessW
// also puts the process in a job of its own for the run (process_tree.h)
// before it runs, as the launcher does.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <mutex>
#include <optional>

#include "platform/conpty_ops.h"
#include "platform/win32/console_input.h"
#include "platform/win32/console_modes.h"
#include "platform/win32/handle.h"
#include "platform/win32/process_tree.h"
#include "platform/win32/wide.h"

namespace tw::platform::win32 {

namespace {

namespace cp = conpty;
using cp::Handle;

static_assert(sizeof(cp::StartupInfoEx) == sizeof(STARTUPINFOEXW));
static_assert(offsetof(cp::StartupInfoEx, dwFlags) == offsetof(STARTUPINFOEXW, StartupInfo.dwFlags));
static_assert(offsetof(cp::StartupInfoEx, hStdInput) == offsetof(STARTUPINFOEXW, StartupInfo.hStdInput));
static_assert(offsetof(cp::StartupInfoEx, lpAttributeList) == offsetof(STARTUPINFOEXW, lpAttributeList));
static_assert(sizeof(cp::ProcessInformation) == sizeof(PROCESS_INFORMATION));

using CreatePseudoConsoleFn = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, HPCON*);
using ClosePseudoConsoleFn = void(WINAPI*)(HPCON);

HANDLE h(Handle v) { return reinterpret_cast<HANDLE>(v); }
Handle v(HANDLE h) { return reinterpret_cast<Handle>(h); }

Error lastError() { return Error(LastErrorText()); }

FARPROC systemFunction(const char* dll, const char* name) {
    HMODULE mod = LoadLibraryExW(Widen(dll).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!mod) return nullptr;
    // kernel32 stays loaded for the life of every process, so the address
    // outlives this reference.
    FARPROC fn = GetProcAddress(mod, name);
    FreeLibrary(mod);
    return fn;
}

// The address of a system function as the type it has.
template <typename Fn>
Fn systemFunctionAs(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(systemFunction("kernel32.dll", name)));
}

class RealOps : public cp::ConPtyOps {
public:
    bool HasFunction(std::string_view dll, std::string_view name) override {
        return systemFunction(std::string(dll).c_str(), std::string(name).c_str()) != nullptr;
    }

    MaybeError CreatePipe(Handle& readEnd, Handle& writeEnd) override {
        HANDLE r = nullptr, w = nullptr;
        if (!::CreatePipe(&r, &w, nullptr, 0)) return lastError();
        readEnd = v(r);
        writeEnd = v(w);
        return std::nullopt;
    }

    MaybeError CreatePseudoConsole(uint32_t size, Handle input, Handle output, uint32_t flags, Handle& hpc) override {
        auto fn = systemFunctionAs<CreatePseudoConsoleFn>("CreatePseudoConsole");
        if (!fn) return Error(ErrorText(ERROR_PROC_NOT_FOUND));
        COORD c;
        c.X = static_cast<SHORT>(size & 0xFFFF);
        c.Y = static_cast<SHORT>(size >> 16);
        HPCON con = nullptr;
        HRESULT hr = fn(c, h(input), h(output), flags, &con);
        if (hr != S_OK) return Error(ErrorText(static_cast<uint32_t>(hr)));
        hpc = reinterpret_cast<Handle>(con);
        return std::nullopt;
    }

    void ClosePseudoConsole(Handle hpc) override {
        auto fn = systemFunctionAs<ClosePseudoConsoleFn>("ClosePseudoConsole");
        if (fn) fn(reinterpret_cast<HPCON>(hpc));
    }

    void CloseHandle(Handle handle) override { ::CloseHandle(h(handle)); }

    Result<size_t> AttributeListSize(uint32_t attributeCount) override {
        SIZE_T size = 0;
        // Fails by design with ERROR_INSUFFICIENT_BUFFER, giving the size.
        ::InitializeProcThreadAttributeList(nullptr, attributeCount, 0, &size);
        if (size == 0) return lastError();
        return static_cast<size_t>(size);
    }

    MaybeError InitializeProcThreadAttributeList(void* list, uint32_t attributeCount, size_t size) override {
        SIZE_T s = size;
        if (!::InitializeProcThreadAttributeList(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list), attributeCount, 0,
                                                 &s))
            return lastError();
        return std::nullopt;
    }

    MaybeError UpdateProcThreadAttribute(void* list, uint32_t flags, uintptr_t attribute, Handle value,
                                         size_t valueSize) override {
        // The console attribute takes the handle itself as its value, not a
        // pointer to it.
        if (!::UpdateProcThreadAttribute(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list), flags, attribute,
                                         reinterpret_cast<void*>(value), valueSize, nullptr, nullptr))
            return lastError();
        return std::nullopt;
    }

    void DeleteProcThreadAttributeList(void* list) override {
        ::DeleteProcThreadAttributeList(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list));
    }

    Result<cp::ProcessInformation> CreateProcessW(cp::CreateProcessArgs& args) override {
        std::wstring app = args.applicationName ? wide(*args.applicationName) : std::wstring();
        std::wstring commandLine = wide(args.commandLine);
        std::wstring dir = args.currentDirectory ? wide(*args.currentDirectory) : std::wstring();
        void* env = args.environment ? const_cast<char16_t*>(args.environment->data()) : nullptr;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(args.applicationName ? app.c_str() : nullptr, commandLine.data(), nullptr, nullptr,
                              args.inheritHandles, args.creationFlags | CREATE_SUSPENDED, env,
                              args.currentDirectory ? dir.c_str() : nullptr,
                              reinterpret_cast<STARTUPINFOW*>(args.startupInfo), &pi))
            return lastError();
        // A process this object started before leaves the interrupt's reach
        // first: the old tree ends before the new one is made.
        tree_.reset();
        tree_.emplace();
        if (auto err = tree_->Adopt(pi.hProcess, pi.hThread)) {
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
            return *err;
        }
        return cp::ProcessInformation{v(pi.hProcess), v(pi.hThread), pi.dwProcessId, pi.dwThreadId};
    }

    MaybeError WaitForSingleObject(Handle handle, uint32_t milliseconds) override {
        if (::WaitForSingleObject(h(handle), milliseconds) == WAIT_FAILED) return lastError();
        return std::nullopt;
    }

    Result<uint32_t> GetExitCodeProcess(Handle process) override {
        DWORD code = 0;
        if (!::GetExitCodeProcess(h(process), &code)) return lastError();
        return static_cast<uint32_t>(code);
    }

    Result<cp::ConsoleScreenBufferInfo> GetConsoleScreenBufferInfo() override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!::GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return lastError();
        cp::ConsoleScreenBufferInfo out;
        out.dwSize = {info.dwSize.X, info.dwSize.Y};
        out.srWindow = {info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom};
        return out;
    }

    Result<uint32_t> GetConsoleInputMode() override {
        DWORD mode = 0;
        if (!::GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return lastError();
        read_ = mode;
        return static_cast<uint32_t>(mode);
    }

    // Setting the mode read last puts it back; any other keeps that one for
    // the control handler until then.
    MaybeError SetConsoleInputMode(uint32_t mode) override {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        bool back = read_ && mode == *read_;
        if (!back && read_) KeepInputMode(in, *read_);
        if (!::SetConsoleMode(in, mode)) {
            Error err = lastError();
            if (!back) ForgetInputMode();
            return err;
        }
        if (back) ForgetInputMode();
        return std::nullopt;
    }

    std::pair<size_t, MaybeError> ReadFile(Handle handle, char* buf, size_t n) override {
        DWORD got = 0;
        if (!::ReadFile(h(handle), buf, clampSize(n), &got, nullptr)) return {0, lastError()};
        return {got, std::nullopt};
    }

    std::pair<size_t, MaybeError> WriteFile(Handle handle, const char* buf, size_t n) override {
        DWORD put = 0;
        if (!::WriteFile(h(handle), buf, clampSize(n), &put, nullptr)) return {put, lastError()};
        return {put, std::nullopt};
    }

    // Our standard input. A blocked read is cancelled by StopInput through
    // CancelSynchronousIo on the reading thread; a console is read as UTF-16
    // and handed on as UTF-8, which the pseudo console expects.
    std::pair<size_t, MaybeError> ReadInput(char* buf, size_t n) override {
        if (n == 0) return {0, std::nullopt};
        if (console_.HasPending()) return {console_.Take(buf, n), std::nullopt};
        if (console_.Ended()) return {0, std::nullopt};
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) return {0, std::nullopt};
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopped_) return {0, std::nullopt};
            // Without our own handle to this thread StopInput could not
            // cancel the read below.
            HANDLE self = nullptr;
            if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS))
                return {0, Error("DuplicateHandle: " + LastErrorText())};
            reader_.reset(self);
        }
        DWORD mode;
        const bool isConsole = GetConsoleMode(in, &mode);
        BOOL ok;
        DWORD got = 0;
        if (isConsole) ok = console_.Fill(in);
        else ok = ::ReadFile(in, buf, clampSize(n), &got, nullptr);
        DWORD err = ok ? 0 : GetLastError();
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(mu_);
            reader_.reset();
            stopped = stopped_;
        }
        if (stopped) return {0, std::nullopt};
        if (!ok) {
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return {0, std::nullopt};
            return {0, Error(ErrorText(err))};
        }
        if (isConsole) return {console_.Take(buf, n), std::nullopt};
        return {got, std::nullopt};
    }

    void StopInput() override {
        // The reader may be just about to block: cancel until it is out.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                stopped_ = true;
                if (!reader_) return;
                CancelSynchronousIo(reader_.get());
            }
            Sleep(1);
        }
    }

private:
    static DWORD clampSize(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, 1u << 30)); }

    static std::wstring wide(const std::u16string& s) {
        std::wstring out(s.begin(), s.end());
        // A trailing NUL the caller added is already the terminator.
        while (!out.empty() && out.back() == L'\0') out.pop_back();
        return out;
    }

    std::optional<DWORD> read_;
    std::optional<ProcessTree> tree_;
    std::mutex mu_;
    bool stopped_ = false;
    OwnedHandle reader_;
    ConsoleInput console_;
};

}  // namespace

}  // namespace tw::platform::win32

namespace tw::platform::conpty {

std::unique_ptr<ConPtyOps> NewConPtyOps() { return std::make_unique<win32::RealOps>(); }

}  // namespace tw::platform::conpty
