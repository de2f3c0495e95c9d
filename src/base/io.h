#pragma once
// The byte sinks and sources every part prints to and reads from. The real
// program wires them to the process's standard streams (see platform/console.h);
// tests wire them to memory.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tw {

class Writer {
public:
    virtual ~Writer() = default;
    // Writes all of data; returns the count written and an error, if any.
    virtual std::pair<size_t, MaybeError> Write(std::string_view data) = 0;
};

class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to n bytes. A count of 0 with no error means end of input.
    virtual std::pair<size_t, MaybeError> Read(char* buf, size_t n) = 0;
};

// Collects everything written; safe to write from several threads.
class StringWriter : public Writer {
public:
    std::pair<size_t, MaybeError> Write(std::string_view data) override {
        std::lock_guard<std::mutex> lock(mu_);
        buf_.append(data);
        return {data.size(), std::nullopt};
    }
    std::string Str() const {
        std::lock_guard<std::mutex> lock(mu_);
        return buf_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        buf_.clear();
    }

private:
    mutable std::mutex mu_;
    std::string buf_;
};

// Serves a fixed text, then end of input.
class StringReader : public Reader {
public:
    explicit StringReader(std::string data = {}) : data_(std::move(data)) {}
    std::pair<size_t, MaybeError> Read(char* buf, size_t n) override {
        size_t k = std::min(n, data_.size() - pos_);
        data_.copy(buf, k, pos_);
        pos_ += k;
        return {k, std::nullopt};
    }

private:
    std::string data_;
    size_t pos_ = 0;
};

// Reads a whole source to its end.
Result<std::string> ReadAll(Reader& r);

// One buffered line reader shared by every prompt, so that answers piped in
// several lines reach the prompts in order.
class LineReader {
public:
    static constexpr size_t kMaxLine = 65535;
    explicit LineReader(Reader& src) : src_(src) {}
    // The next line without its line feed (and one carriage return before it).
    // End of input with nothing left, a read error, or a line longer than
    // kMaxLine bytes gives the empty text; the rest of an overlong line is
    // dropped up to and including its line feed.
    std::string ReadLine();

private:
    bool fill();
    Reader& src_;
    std::string buf_;
    size_t pos_ = 0;
    bool eof_ = false;
};

// The three standard streams of one command run.
struct Console {
    Writer& out;
    Writer& err;
    Reader& in;
    // out and err end in one file (`> log 2>&1`, one terminal): a child's
    // two streams are then given one pipe, which keeps their order.
    bool outAndErrAreOneFile = false;
};

}  // namespace tw
