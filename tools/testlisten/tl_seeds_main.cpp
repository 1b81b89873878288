/*
** tlseeds DIR: writes the seed inputs of the test server's fuzzing harness
** (fuzz_testlisten): the requests of every golden session
** (testsupport/sqli_golden.h: BYTE and TEXT, collection and row images, XA
** among them), cut into the receive pieces the harness
** reads (a length byte, then that many bytes), one file per session and one
** per step.
*/
#include <cstdio>
#include <string>

#include "testsupport/sqli_golden.h"

namespace
{

/* The bytes as pieces of at most 200 bytes, each after its length byte. */
std::string framed(const std::string &bytes)
{
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 200) {
        std::string piece = bytes.substr(at, 200);
        out += (char)piece.size();
        out += piece;
    }
    return out;
}

bool write(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tlseeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    for (const sqligolden::Session &s : sqligolden::sessions()) {
        std::string all;
        int k = 0;
        for (const sqligolden::Step &st : s.steps) {
            all += st.request;
            if (!write(dir + "/" + s.name + "_" + std::to_string(k++), framed(st.request))) return 1;
        }
        if (!write(dir + "/" + s.name, framed(all))) return 1;
    }
    return 0;
}
