#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include "base/exit.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "model/load.h"
#include "tui/style.h"
#include "yaml/document.h"

namespace tw::cli {

namespace {

// A named file, read as the parser asks for it.
class FileReader : public Reader {
public:
    FileReader(std::FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
    ~FileReader() override { (void)std::fclose(f_); }  // read only: nothing to lose
    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        size_t got = std::fread(buf, 1, n, f_);
        if (got == 0 && std::ferror(f_)) return {0, Error("read " + path_ + ": " + ErrnoText(errno))};
        return {got, std::nullopt};
    }
    // Back to the first byte, to read the file again.
    bool Rewind() { return std::fseek(f_, 0, SEEK_SET) == 0; }

private:
    std::FILE* f_;
    std::string path_;
};

// Standard input past the first document is read to its end and dropped, as
// before, so prompts meet the end of a piped job file; an input that never
// ends meets the same bound as the document.
MaybeError drain(Reader& in, uint64_t alreadyRead) {
    const uint64_t bound = yaml::Limits().maxInputBytes;  // a multiple of 1 MiB
    char buf[65536];
    for (uint64_t total = alreadyRead;;) {
        auto [n, err] = in.Read(buf, sizeof buf);
        if (err) return err;
        if (n == 0) return std::nullopt;
        total += n;
        if (total > bound)
            return Error("standard input goes on past " + std::to_string(bound >> 20) +
                         " MiB after the job file's first document; is it the right input?");
    }
}

// Tells whether a file changed between two looks at it.
struct FileStamp {
    uint64_t size;
    std::filesystem::file_time_type written;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file; nothing for anything else.
std::optional<FileStamp> stampOf(const std::string& path) {
    std::error_code err;
    if (!std::filesystem::is_regular_file(path, err)) return std::nullopt;
    uint64_t size = std::filesystem::file_size(path, err);
    if (err) return std::nullopt;
    auto written = std::filesystem::last_write_time(path, err);
    if (err) return std::nullopt;
    return FileStamp{size, written};
}

bool quotesLines(const Error& error) {
    return std::any_of(error.problems.begin(), error.problems.end(), [](const Problem& p) { return p.line != 0; });
}

// The text of a file that failed to load, for the report to quote, read as far
// as a load reads. A file that changed since is not quoted: its lines may no
// longer be the ones the report names.
void readAgainForReport(FileReader& reader, const std::string& path, const FileStamp& stamp, std::string& text) {
    text.clear();
    if (!reader.Rewind()) return;
    const uint64_t bound = yaml::Limits().maxInputBytes;
    try {
        text.reserve(std::min(stamp.size, bound));
        char buf[65536];
        while (text.size() < bound) {
            auto [n, err] = reader.Read(buf, std::min<uint64_t>(sizeof buf, bound - text.size()));
            if (err || n == 0) break;
            text.append(buf, n);
        }
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    if (stampOf(path) != stamp) text.clear();
}

// The line of text that holds the given line number (counted from 1), without its line end.
std::string_view sourceLine(std::string_view text, uint32_t line) {
    size_t start = 0;
    for (uint32_t l = 1; l < line; ++l) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    size_t end = text.find('\n', start);
    std::string_view s = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

// Whether a source line can be shown as it is: not empty, not huge, and
// nothing in it that a terminal would act on or cannot draw.
bool quotable(std::string_view line) {
    if (line.empty() || line.size() > 400) return false;
    for (size_t i = 0; i < line.size();) {
        char32_t cp;
        size_t n = DecodeUtf8(line, i, cp);
        if (n == 0 || (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp < 0xA0)) return false;
        i += n;
    }
    return true;
}

// A caret under the column (counted in characters from 1); tabs are kept so
// the caret lines up however the terminal draws them.
std::string caretLine(std::string_view line, uint32_t column) {
    std::string out;
    size_t pos = 0;
    for (uint32_t c = 1; c < column && pos < line.size(); ++c) {
        out += line[pos] == '\t' ? '\t' : ' ';
        char32_t cp;
        pos += std::max<size_t>(1, DecodeUtf8(line, pos, cp));
    }
    return out + "^";
}

}  // namespace

std::string DisplayName(const std::string& path) {
    if (path == "-") return "<stdin>";
    if (path == "./tarnwick.yml") return "tarnwick.yml";
    return path;
}

std::string LoadFailureReport(const std::string& path, std::string_view text, const Error& error) {
    const std::string file = DisplayName(path);
    if (error.problems.empty()) return tui::Red(error.Text()) + "\n";
    std::string out;
    for (const Problem& p : error.problems) {
        if (!p.line) {
            std::string words = p.text;
            if (words == "EOF") words += ": the job file is empty (it holds no YAML document)";
            out += tui::Red(file + ": " + words) + "\n";
            continue;
        }
        out += tui::Red(file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + p.text) + "\n";
        std::string_view line = sourceLine(text, p.line);
        if (!quotable(line)) continue;
        out += std::string(line) + "\n";
        out += tui::Red(caretLine(line, p.column)) + "\n";
    }
    return out;
}

Result<JobFile> ReadTarnwickFile(const std::string& path, Reader& in, std::string& text, const LoadOptions& options) {
    JobFile file;
    std::vector<std::string>* names = options.listNames ? &file.order : nullptr;
    Result<model::JobMap> jobs = Error("");
    if (path == "-") {
        jobs = model::LoadJobFile(in, text, names, yaml::TextKept::All);
        if (jobs.ok())
            if (auto err = drain(in, text.size())) return Error(std::vector<Problem>{{0, 0, err->Text()}});
    } else {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return Error("open " + path + ": " + ErrnoText(errno));
        FileReader reader(f, path);
        // A file on disk is not kept whole while it loads: a report reads it
        // again. Anything else (a pipe, a device) can be read only once.
        std::optional<FileStamp> stamp = stampOf(path);
        jobs = model::LoadJobFile(reader, text, names, stamp ? yaml::TextKept::Recent : yaml::TextKept::All);
        if (!jobs && stamp && quotesLines(jobs.error())) readAgainForReport(reader, path, *stamp, text);
    }
    if (!jobs) return jobs.error();
    file.jobs = std::move(*jobs);
    return file;
}

JobFile loadTarnwickFile(const std::string& path, Console& console, const LoadOptions& options) {
    std::string text;
    std::optional<Result<JobFile>> file;
    try {
        file.emplace(ReadTarnwickFile(path, console.in, text, options));
    } catch (const std::bad_alloc&) {
        // Bounded input makes this unlikely, but a small machine may still run out.
        text.clear();
        text.shrink_to_fit();
        console.out.Write(tui::Red(DisplayName(path) + ": out of memory while reading the job file") + "\n");
        RequestExit(1);
    }
    if (!file->ok()) {
        console.out.Write(LoadFailureReport(path, text, file->error()));
        RequestExit(1);
    }
    return std::move(**file);
}

}  // namespace tw::cli
