#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/exit.h"
#include "cli/commands.h"
#include "model/load.h"
#include "tui/style.h"

namespace tw::cli {

namespace {

// The C library's reason, in the lower-case form of the system's messages.
std::string reason(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

Result<std::string> readFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Error("open " + path + ": " + reason(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        data.append(buf, n);
        if (n < sizeof buf) break;
    }
    bool failed = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (failed) return Error("read " + path + ": " + reason(err));
    return data;
}

}  // namespace

Result<model::JobMap> readTarnwickFile(const std::string& path, Reader& in) {
    Result<std::string> data = path == "-" ? ReadAll(in) : readFile(path);
    if (!data) return data.error();
    return model::LoadJobFile(*data);
}

model::JobMap loadTarnwickFile(const std::string& path, Console& console) {
    Result<model::JobMap> jobs = readTarnwickFile(path, console.in);
    if (!jobs) {
        console.out.Write(tui::Red(jobs.error().text()) + "\n");
        exitProcess(1);
    }
    return std::move(*jobs);
}

}  // namespace tw::cli
