#pragma once
// The Windows operations the pseudo-console runner (in executors/shell) needs,
// one method per system call. The runner's decisions are written against this
// list so that they build and can be exercised on any host; the real
// implementation (win32/) forwards each method to the call of the same name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw::platform::conpty {

// HANDLE and HPCON; zero means "none".
using Handle = std::uintptr_t;

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kStartfUseStdHandles = 0x00000100;
inline constexpr uint32_t kExtendedStartupInfoPresent = 0x00080000;
inline constexpr uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr uintptr_t kProcThreadAttributePseudoConsole = 0x00020016;
inline constexpr size_t kStartupInfoExSize = 112;

// Console input modes.
inline constexpr uint32_t kEnableProcessedInput = 0x0001;
inline constexpr uint32_t kEnableLineInput = 0x0002;
inline constexpr uint32_t kEnableEchoInput = 0x0004;
inline constexpr uint32_t kEnableVirtualTerminalInput = 0x0200;

struct SmallRect {
    int16_t Left = 0;
    int16_t Top = 0;
    int16_t Right = 0;
    int16_t Bottom = 0;
};

struct Coord {
    int16_t X = 0;
    int16_t Y = 0;
};

// The parts of CONSOLE_SCREEN_BUFFER_INFO the runner reads.
struct ConsoleScreenBufferInfo {
    Coord dwSize;
    SmallRect srWindow;
};

struct ProcessInformation {
    Handle hProcess = 0;
    Handle hThread = 0;
    uint32_t dwProcessId = 0;
    uint32_t dwThreadId = 0;
};

// STARTUPINFOEXW, field for field, so that on a 64-bit host it has the same
// 112-byte layout the Windows call expects.
struct StartupInfoEx {
    uint32_t cb = 0;
    char16_t* lpReserved = nullptr;
    char16_t* lpDesktop = nullptr;
    char16_t* lpTitle = nullptr;
    uint32_t dwX = 0;
    uint32_t dwY = 0;
    uint32_t dwXSize = 0;
    uint32_t dwYSize = 0;
    uint32_t dwXCountChars = 0;
    uint32_t dwYCountChars = 0;
    uint32_t dwFillAttribute = 0;
    uint32_t dwFlags = 0;
    uint16_t wShowWindow = 0;
    uint16_t cbReserved2 = 0;
    unsigned char* lpReserved2 = nullptr;
    Handle hStdInput = 0;
    Handle hStdOutput = 0;
    Handle hStdError = 0;
    void* lpAttributeList = nullptr;
};
static_assert(sizeof(void*) != 8 || sizeof(StartupInfoEx) == kStartupInfoExSize);

// What CreateProcessW receives besides the startup information.
struct CreateProcessArgs {
    // Always absent: the program is the first token of the command line.
    std::optional<std::u16string> applicationName;
    // NUL-terminated; CreateProcessW may write into it.
    std::u16string commandLine;
    bool inheritHandles = false;
    uint32_t creationFlags = 0;
    // Absent: the child inherits our environment.
    const std::vector<char16_t>* environment = nullptr;
    // Absent: the child starts in our current directory.
    std::optional<std::u16string> currentDirectory;
    StartupInfoEx* startupInfo = nullptr;
};

class ConPtyOps {
public:
    virtual ~ConPtyOps() = default;

    // GetProcAddress on the system directory's copy of dll.
    virtual bool HasFunction(std::string_view dll, std::string_view name) = 0;

    virtual MaybeError CreatePipe(Handle& readEnd, Handle& writeEnd) = 0;
    // size packs COORD as one word: X in the low half, Y in the high half.
    // A failing HRESULT comes back as an error carrying the system's text.
    virtual MaybeError CreatePseudoConsole(uint32_t size, Handle input, Handle output, uint32_t flags, Handle& hpc) = 0;
    virtual void ClosePseudoConsole(Handle hpc) = 0;
    virtual void CloseHandle(Handle h) = 0;

    // The size query of InitializeProcThreadAttributeList (a null list).
    virtual Result<size_t> AttributeListSize(uint32_t attributeCount) = 0;
    virtual MaybeError InitializeProcThreadAttributeList(void* list, uint32_t attributeCount, size_t size) = 0;
    virtual MaybeError UpdateProcThreadAttribute(void* list, uint32_t flags, uintptr_t attribute, Handle value,
                                                 size_t valueSize) = 0;
    virtual void DeleteProcThreadAttributeList(void* list) = 0;

    virtual Result<ProcessInformation> CreateProcessW(CreateProcessArgs& args) = 0;
    virtual MaybeError WaitForSingleObject(Handle h, uint32_t milliseconds) = 0;
    virtual Result<uint32_t> GetExitCodeProcess(Handle process) = 0;

    // On our own standard output handle.
    virtual Result<ConsoleScreenBufferInfo> GetConsoleScreenBufferInfo() = 0;

    // GetConsoleMode and SetConsoleMode on our own standard input; an error
    // when it is not a console. The real implementation keeps the mode it
    // read while a different one is set, so that RestoreTerminalModes (the
    // interrupt path) can put it back should we be ended meanwhile.
    virtual Result<uint32_t> GetConsoleInputMode() = 0;
    virtual MaybeError SetConsoleInputMode(uint32_t mode) = 0;

    // Synchronous transfers; a broken pipe is an error.
    virtual std::pair<size_t, MaybeError> ReadFile(Handle h, char* buf, size_t n) = 0;
    virtual std::pair<size_t, MaybeError> WriteFile(Handle h, const char* buf, size_t n) = 0;

    // Our own standard input, as the input task reads it. After StopInput a
    // pending or later ReadInput returns end of input, so the task can be
    // joined without taking keyboard input meant for whatever runs next.
    // One ops object serves one run.
    virtual std::pair<size_t, MaybeError> ReadInput(char* buf, size_t n) = 0;
    virtual void StopInput() = 0;
};

// The host's pseudo-console operations, a new object for each interactive run
// (and one for the start-up probe). Null on hosts whose own pseudo terminals
// serve instead (pty.h).
std::unique_ptr<ConPtyOps> NewConPtyOps();

}  // namespace tw::platform::conpty
