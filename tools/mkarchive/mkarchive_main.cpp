/*
** mkarchive: makes archive volumes (files in tape order, directory-mode
** files or one stream), logical-log backup volumes, the chunk files of the
** server they come from and a find file, from a short text description; and
** checks that chunk files hold the archived pages. The tests use it to give
** the archive reader something to read.
*/
#include <cstdio>
#include <string>
#include <vector>

#include "tools/mkarchive/ma_archive.h"
#include "tools/mkarchive/ma_pages.h"
#include "tools/mkarchive/ma_store.h"

static const char kUsage[] =
    "usage: mkarchive make [--base DIR] DESCRIPTION OUTDIR [DESCRIPTION OUTDIR]...\n"
    "       mkarchive verify [--base DIR] DESCRIPTION\n"
    "       mkarchive rows DESCRIPTION TABLE\n"
    "       mkarchive store --xbsa LIBRARY --catalogue FILE [--base DIR] DESCRIPTION\n"
    "\n"
    "make    writes the volumes (and log-backup volumes) into OUTDIR, the\n"
    "        chunk files the description names and OUTDIR/find_file; more\n"
    "        pairs are made in turn, each as a run of its own would make it,\n"
    "        up to the first that fails (the exit status is its).\n"
    "verify  checks that the chunk files hold every archived page, byte for\n"
    "        byte, at (chunk offset + page) x 4096.\n"
    "rows    prints each row of TABLE in its stored form, one line of hex\n"
    "        digits per row (BYTE/TEXT descriptors name no piece).\n"
    "Relative chunk paths are taken from DIR, else from the description's\n"
    "directory. Description format: docs/archive-maker.md.\n"
    "\n"
    "Exit status: 0 done (all pages as archived), 1 a file could not be\n"
    "written or read or a page differs, 2 bad usage or description.\n";

static int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

/* Reads the description at path into d; a description that does not
** parse is said on standard error. */
static bool parsed(const std::string &path, const std::string &base, ma::Desc &d)
{
    std::string err;
    if (ma::parse_description(path, base, d, err)) return true;
    fprintf(stderr, "mkarchive: %s\n", err.c_str());
    return false;
}

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    if (args[0] == "--help" || args[0] == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "store") return ma::store_command(args);
    std::string cmd = args[0], base;
    std::vector<std::string> pos;
    for (size_t i = 1; i < args.size(); i++) {
        if (args[i] == "--base" && i + 1 < args.size()) base = args[++i];
        else if (args[i].rfind("--", 0) == 0) return usage();
        else pos.push_back(args[i]);
    }
    if (!((cmd == "make" && pos.size() >= 2 && pos.size() % 2 == 0) || (cmd == "verify" && pos.size() == 1) ||
          (cmd == "rows" && pos.size() == 2)))
        return usage();
    if (cmd == "make") {
        /* Each pair from a description of its own: nothing of one archive
        ** is kept for the next. */
        for (size_t i = 0; i < pos.size(); i += 2) {
            ma::Desc d;
            std::string err;
            if (!parsed(pos[i], base, d)) return 2;
            int rc = ma::make_archive(d, pos[i + 1], err);
            if (rc != 0) {
                fprintf(stderr, "mkarchive: %s\n", err.c_str());
                return rc;
            }
        }
        return 0;
    }
    ma::Desc d;
    std::string err;
    if (!parsed(pos[0], base, d)) return 2;
    if (cmd == "rows") {
        for (const ma::Table &t : d.tables) {
            if (t.name != pos[1]) continue;
            int64_t total = (int64_t)t.rows.size() + t.generated;
            for (int64_t r = 1; r <= total; r++) {
                ma::Bytes row;
                if (!ma::encode_row(t, r, row, nullptr, err)) {
                    fprintf(stderr, "mkarchive: %s\n", err.c_str());
                    return 2;
                }
                for (uint8_t b : row) printf("%02x", b);
                printf("\n");
            }
            return 0;
        }
        fprintf(stderr, "mkarchive: no table %s\n", pos[1].c_str());
        return 2;
    }
    int64_t wrong = ma::verify_chunks(d, stdout, err);
    if (wrong < 0) {
        fprintf(stderr, "mkarchive: %s\n", err.c_str());
        return wrong == -2 ? 2 : 1;
    }
    return wrong == 0 ? 0 : 1;
}
