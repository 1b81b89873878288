/*
** mkworkload: writes a logical-restore workload (testsupport/workload.h)
** for the demo and the apply benchmark: OUTDIR/a.desc (the mkarchive
** description), OUTDIR/cmd (the restore command file), OUTDIR/expected.NAME
** (the predicted rows of target NAME, one per line, by k),
** OUTDIR/counts (one line "NAME inserted deleted updated" per target) and
** OUTDIR/changes (the committed changes, for the benchmark's peers).
** It reads nothing but its arguments.
*/
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/workload.h"

static int usage()
{
    fputs("usage: mkworkload [--bench] [--seed N] [--tables N] [--rows N] [--transactions N]\n"
          "                  [--changes N] [--per-tx N] [--per-log N] [--target-db NAME] OUTDIR\n",
          stderr);
    return 2;
}

/* Writes text as the file path: false when it could not be written whole,
** including a failure that only the final flush meets (a full disk). */
static bool write(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    f.close();
    return !f.fail();
}

int main(int argc, char **argv)
{
    wl::Options o;
    std::string out, target_db = "tgt";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto num = [&](int64_t lo, int64_t hi, int64_t &v) {
            if (i + 1 >= argc) return false;
            char *end = nullptr;
            long long x = strtoll(argv[++i], &end, 10);
            if (*end != '\0' || x < lo || x > hi) return false;
            v = x;
            return true;
        };
        int64_t v = 0;
        if (a == "--bench") o.bench = true;
        else if (a == "--seed" && num(0, UINT32_MAX, v)) o.seed = (uint32_t)v;
        else if (a == "--tables" && num(1, 100, v)) o.tables = (int32_t)v;
        else if (a == "--rows" && num(0, 1000000, v)) o.rows = (int32_t)v;
        else if (a == "--transactions" && num(0, 1000000, v)) o.transactions = (int32_t)v;
        else if (a == "--changes" && num(0, 100000000, v)) o.changes = v;
        else if (a == "--per-tx" && num(1, 10000, v)) o.per_tx = (int32_t)v;
        else if (a == "--per-log" && num(100, 10000000, v)) o.records_per_log = (int32_t)v;
        else if (a == "--target-db" && i + 1 < argc) target_db = argv[++i];
        else if (a.rfind("--", 0) != 0 && out.empty()) out = a;
        else return usage();
    }
    if (out.empty()) return usage();
    wl::Workload w(o);
    bool ok = write(out + "/a.desc", w.description()) && write(out + "/cmd", w.commands("", target_db)) &&
              write(out + "/changes", w.plain_changes());
    for (const auto &[name, rows] : w.predict()) {
        std::string text;
        for (const std::string &r : rows) text += r + "\n";
        ok = ok && write(out + "/expected." + name, text);
    }
    std::string counts;
    for (const auto &[name, c] : w.counts())
        counts += name + " " + std::to_string(c.inserted) + " " + std::to_string(c.deleted) + " " +
                  std::to_string(c.updated) + "\n";
    ok = ok && write(out + "/counts", counts);
    if (!ok) {
        fprintf(stderr, "mkworkload: cannot write into %s\n", out.c_str());
        return 1;
    }
    printf("%lld records in %d logs from log %d\n", (long long)w.records(), w.logs(), w.first_log());
    return 0;
}
