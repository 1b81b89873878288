/*
** The test server's statement log (tl_inject.h).
*/
#include "tools/testlisten/tl_inject.h"

#include <cerrno>
#include <cstring>

namespace testlisten
{

TlStatementLog::~TlStatementLog()
{
    if (f_ != nullptr) fclose(f_);
}

bool TlStatementLog::open(const std::string &path, std::string *reason)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (f_ != nullptr) fclose(f_);
    f_ = fopen(path.c_str(), "a");
    if (f_ == nullptr) {
        *reason = strerror(errno);
        return false;
    }
    failed_ = false;
    return true;
}

std::string TlStatementLog::line(int32_t connection, const std::string &text)
{
    std::string out = std::to_string(connection) + "\t";
    out.reserve(out.size() + text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

void TlStatementLog::record(int32_t connection, const std::string &text)
{
    std::string l = line(connection, text) + "\n";
    std::lock_guard<std::mutex> lock(mu_);
    if (f_ == nullptr || failed_) return;
    if (fwrite(l.data(), 1, l.size(), f_) != l.size() || fflush(f_) != 0) {
        failed_ = true;
        fprintf(stderr, "testlisten: the statement log could not be written: %s\n", strerror(errno));
    }
}

} // namespace testlisten
