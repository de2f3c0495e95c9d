/*
 * Drains a reader into one string, or cuts its bytes into lines. ReadLine searches buf_ from pos_
 * for a line feed and calls fill for more bytes until it finds one or the source ends; a read
 * error counts as the end and is remembered.
 */
#include "base/io.h"

#include <algorithm>

namespace tw {

Result<std::string> ReadAll(Reader& r) {
    std::string all;
    char buf[65536];
    for (;;) {
        auto [n, err] = r.Read(buf, sizeof buf);
        if (err) return *err;
        if (n == 0) return all;
        all.append(buf, n);
    }
}

bool LineReader::fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        // Only the consumed front goes; ReadLine keeps scanned relative to pos_, so it stays right
        // after the shift.
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char tmp[65536];
    auto [n, err] = src_.Read(tmp, sizeof tmp);
    if (err || n == 0) {
        eof_ = true;
        return false;
    }
    buf_.append(tmp, n);
    return true;
}

std::string LineReader::ReadLine() {
    size_t scanned = 0;
    bool overlong = false;
    for (;;) {
        size_t nl = buf_.find('\n', pos_ + scanned);
        if (nl != std::string::npos) {
            std::string line = buf_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
            if (overlong || line.size() > kMaxLine) return {};
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // These bytes hold no line feed, so the next search skips them.
        scanned = buf_.size() - pos_;
        if (scanned > kMaxLine) {
            // Keep memory bounded: drop what we have of an overlong line.
            overlong = true;
            pos_ = buf_.size();
            scanned = 0;
        }
        if (!fill()) {
            std::string line = buf_.substr(pos_);
            pos_ = buf_.size();
            if (overlong || line.size() > kMaxLine) return {};
            return line;
        }
    }
}

}  // namespace tw
