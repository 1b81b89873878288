/*
** mkrestorepoint: makes a restore point and the chunk files it belongs to
** from a short text description of a server's storage, and checks chunk
** files against what a restore must leave in them. The tests and the demo
** use it to give trevask something to restore.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkrestorepoint/rp_desc.h"
#include "tools/mkrestorepoint/rp_files.h"

static const char kUsage[] =
    "usage: mkrestorepoint make [--base DIR] DESCRIPTION OUTDIR\n"
    "       mkrestorepoint verify [--base DIR] [--made] DESCRIPTION\n"
    "\n"
    "make    writes the chunk files (and mirrors) the description names, and\n"
    "        into OUTDIR the restore point: reserved_pages and chunk.<n>.\n"
    "verify  checks every page of the chunk files against what a restore must\n"
    "        leave in them (with --made: against the contents as made).\n"
    "Relative chunk paths are taken from DIR, else from the description's\n"
    "directory. Description format: docs/restore-point-maker.md.\n"
    "\n"
    "Exit status: 0 done (all pages as expected), 1 a file could not be\n"
    "written or read or a page is wrong, 2 bad usage or description.\n";

static int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    if (args[0] == "--help" || args[0] == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    std::string cmd = args[0], base;
    bool made = false;
    std::vector<std::string> pos;
    for (size_t i = 1; i < args.size(); i++) {
        if (args[i] == "--base" && i + 1 < args.size()) base = args[++i];
        else if (args[i] == "--made" && cmd == "verify") made = true;
        else if (args[i].rfind("--", 0) == 0) return usage();
        else pos.push_back(args[i]);
    }
    if (!((cmd == "make" && pos.size() == 2) || (cmd == "verify" && pos.size() == 1))) return usage();

    rp::Desc d;
    std::string err;
    if (!rp::parse_description(pos[0], base, d, err)) {
        fprintf(stderr, "mkrestorepoint: %s\n", err.c_str());
        return 2;
    }
    if (cmd == "make") {
        int rc = rp::make_restore_point(d, pos[1], err);
        if (rc != 0) fprintf(stderr, "mkrestorepoint: %s\n", err.c_str());
        return rc;
    }
    int64_t wrong = rp::verify_chunks(d, !made, stdout, err);
    if (wrong < 0) {
        fprintf(stderr, "mkrestorepoint: %s\n", err.c_str());
        return wrong == -2 ? 2 : 1;
    }
    return wrong == 0 ? 0 : 1;
}
