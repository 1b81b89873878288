/*
** mkarchive: table-aware log records. A `record hinsert table=T ...` line
** (and hdelete, hupdate, hupbef, hupaft, repack, truncate, erase) names a
** table of the description and gives its row in the row statement's text
** (values separated by '|', \N for NULL, the row statement's escapes and
** value forms) or its changed columns (set=NAME:v|...). They are turned here
** into the plain records of the log: the table's partnum, the row in the
** stored form of the one row encoder (ma_rows.cpp), cut into pieces as
** `forward` cuts a row, rowids as the maker lays out the archived rows
** (rowid=#N: the N-th row of the table's row and rows statements), and the
** offsets and bytes of a partial update from the table's layout.
**
** The maker follows each rowid's row through the records in log order
** (the archived row, then what each record and each compensation record
** of a labelled record leaves), so that a delete, a before image or a
** partial update can take the row it replaces without repeating it.
** Distrusted: every name, rowid, value and count of the line; a rowid that
** holds no row, a value of another type, a partial update that changes the
** row's length, a BYTE/TEXT value (its blob pieces are not made) are
** refused with the line's number.
*/
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "tools/mkarchive/ma_archive.h"
#include "tools/mkarchive/ma_pages.h"

namespace ma {

namespace {

const uint32_t k_repack = 0x2000000u; /* lh_flags of both halves of a repack move */
const uint32_t k_last = 0x2u;         /* lh_flags of a row's last piece */

/* A row as texts of the table's columns. */
struct Image {
    std::vector<std::string> values;
    std::vector<bool> nulls;
};

/* What a rowid holds at a point of the log: nothing, or a row. */
using Slot = std::optional<Image>;

struct TableInfo {
    const Table *t = nullptr;
    int32_t partnum = 0;
    std::vector<uint32_t> homes;           /* rowid of archived row N at [N - 1] */
    std::map<uint32_t, int64_t> row_at;    /* archived rowid -> N */
    std::map<uint32_t, Slot> tracked;      /* rowids a record has named */
    bool cleared = false;                  /* truncated: archived rows gone */
};

/* What a labelled record changed, for a compensation record naming it. */
struct Change {
    std::string table;
    std::vector<std::pair<uint32_t, Slot>> before; /* rowid, what it held */
};

bool number(const std::string &s, int64_t &v)
{
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long x = strtoll(s.c_str(), &end, 0);
    if (end == s.c_str() || *end != '\0' || errno != 0) return false;
    v = x;
    return true;
}

std::string hex(const Bytes &b, size_t from, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = from; i < from + n; i++) {
        s.push_back(d[b[i] >> 4]);
        s.push_back(d[b[i] & 15]);
    }
    return s;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
    return s;
}

class Expander
{
  public:
    explicit Expander(Desc &d) : d_(d) {}

    bool expand(std::string &err)
    {
        bool any = false;
        for (const LogBackup &l : d_.logs)
            for (const LogItem &it : l.items) any = any || (it.kind == 0 && it.rec.table_aware);
        if (!any) return true;
        if (!layout(err)) return false;
        for (LogBackup &l : d_.logs) {
            std::vector<LogItem> out;
            for (const LogItem &it : l.items) {
                if (it.kind != 0 || !it.rec.table_aware) {
                    if (it.kind == 0 && it.rec.number == LOG_CLR) compensate(it.rec);
                    out.push_back(it);
                    continue;
                }
                std::vector<LogRecord> recs;
                if (!one(it.rec, recs, err)) {
                    err = "line " + std::to_string(it.rec.line) + ": " + err;
                    return false;
                }
                for (LogRecord &r : recs) {
                    LogItem x;
                    x.kind = 0;
                    x.rec = r;
                    out.push_back(x);
                }
            }
            l.items = out;
        }
        if (!held_.empty()) {
            err = "an hupbef in pieces of " + held_.begin()->first.first + " has no hupaft of its row after it";
            return false;
        }
        return true;
    }

  private:
    Desc &d_;
    std::map<std::string, TableInfo> tables_;
    std::map<std::string, Change> changes_;
    /* The remainder pieces of a before image in pieces, held until the
    ** after image's home record of the same row: a whole-image update is
    ** logged HUPBEF, HUPAFT, then the before image's remainders and the
    ** after image's (the previous record of an HUPAFT is its HUPBEF). */
    std::map<std::pair<std::string, uint32_t>, std::vector<LogRecord>> held_;

    /* The partnum of every table with columns and the rowids of its rows
    ** as the maker lays them out. */
    bool layout(std::string &err)
    {
        for (const auto &[num, s] : d_.spaces) {
            std::map<std::string, int32_t> lp = table_lpages(d_, num);
            bool rows = false;
            for (const Table &t : d_.tables) rows = rows || (t.space == num && !t.columns.empty());
            std::map<std::string, std::vector<uint32_t>> homes;
            if (rows) {
                std::map<std::pair<int32_t, int64_t>, Bytes> pages;
                std::map<std::string, RowInfo> info;
                if (!row_pages(d_, s, d_.generation, pages, info, err, &homes)) return false;
            }
            for (const Table &t : d_.tables) {
                if (t.space != num) continue;
                TableInfo ti;
                ti.t = &t;
                ti.partnum = (int32_t)((uint32_t)num << 20 | (uint32_t)lp[t.name]);
                ti.homes = homes[t.name];
                for (size_t i = 0; i < ti.homes.size(); i++) ti.row_at[ti.homes[i]] = (int64_t)i + 1;
                tables_[t.name] = ti;
            }
        }
        return true;
    }

    bool rowid_of(TableInfo &ti, const std::string &text, uint32_t &rowid, std::string &err)
    {
        int64_t v = 0;
        if (text.size() > 1 && text[0] == '#') {
            if (!number(text.substr(1), v) || v < 1 || v > (int64_t)ti.homes.size()) {
                err = "table " + ti.t->name + " has no row " + text + " (rows #1 to #" +
                      std::to_string(ti.homes.size()) + ")";
                return false;
            }
            rowid = ti.homes[(size_t)v - 1];
            return true;
        }
        if (!number(text, v) || v < 1 || v > (int64_t)UINT32_MAX) {
            err = "bad rowid '" + text + "' (a number or #N)";
            return false;
        }
        rowid = (uint32_t)v;
        return true;
    }

    /* What rowid holds here: what the last record naming it left, else its
    ** archived row. */
    Slot current(TableInfo &ti, uint32_t rowid)
    {
        auto it = ti.tracked.find(rowid);
        if (it != ti.tracked.end()) return it->second;
        auto a = ti.row_at.find(rowid);
        if (a == ti.row_at.end() || ti.cleared) return std::nullopt;
        Image im;
        row_texts(*ti.t, a->second, im.values, im.nulls);
        return im;
    }

    bool parse_row(const TableInfo &ti, const std::string &text, Image &im, std::string &err)
    {
        split_row(text, im.values, im.nulls);
        if (im.values.size() != ti.t->columns.size()) {
            err = "row of " + ti.t->name + " has " + std::to_string(im.values.size()) + " values for " +
                  std::to_string(ti.t->columns.size()) + " columns";
            return false;
        }
        return true;
    }

    /* set=NAME:v|NAME:v over a row: the row with those values. */
    bool apply_set(const TableInfo &ti, const std::string &text, Image &im, std::vector<size_t> &cols,
                   std::string &err)
    {
        std::vector<std::string> items;
        std::string cur;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                cur.push_back(text[i]);
                cur.push_back(text[++i]);
            } else if (text[i] == '|') {
                items.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(text[i]);
            }
        }
        items.push_back(cur);
        for (const std::string &item : items) {
            size_t colon = item.find(':');
            if (colon == std::string::npos) {
                err = "set=NAME:v|NAME:v... ('" + item + "')";
                return false;
            }
            std::string name = lower(item.substr(0, colon));
            size_t k = 0;
            while (k < ti.t->columns.size() && lower(ti.t->columns[k].name) != name) k++;
            if (k == ti.t->columns.size()) {
                err = "table " + ti.t->name + " has no column '" + item.substr(0, colon) + "'";
                return false;
            }
            std::vector<std::string> v;
            std::vector<bool> n;
            split_row(item.substr(colon + 1), v, n);
            im.values[k] = n[0] ? "" : v[0];
            im.nulls[k] = n[0];
            cols.push_back(k);
        }
        return true;
    }

    /* The stored form of a row; BYTE and TEXT values must be NULL or empty
    ** (their blob pieces are not made). Also each column's offset. */
    bool encode(const TableInfo &ti, const Image &im, Bytes &row, std::vector<size_t> *offs, std::string &err)
    {
        std::vector<std::pair<size_t, std::string>> blobs;
        if (!encode_row_values(*ti.t, ti.t->columns, im.values, im.nulls, row, &blobs, err)) return false;
        if (!blobs.empty()) {
            err = "table " + ti.t->name + ": a BYTE or TEXT value in a log record is not made (NULL or empty only)";
            return false;
        }
        if (offs) {
            size_t at = 0;
            for (size_t k = 0; k < ti.t->columns.size(); k++) {
                offs->push_back(at);
                Bytes b;
                std::vector<std::string> v(1, im.values[k]);
                std::vector<bool> n(1, im.nulls[k]);
                std::vector<Column> c(1, ti.t->columns[k]);
                if (!encode_row_values(*ti.t, c, v, n, b, nullptr, err)) return false;
                at += b.size();
            }
            offs->push_back(at);
        }
        return true;
    }

    /* The plain records of a row cut into k pieces as `forward` cuts it:
    ** the home record of type home at rowid, then remainder records of type
    ** rest at rowid + 1, + 2 ...; each but the last names the next. */
    bool pieces(const LogRecord &src, const TableInfo &ti, int32_t home, int32_t rest, uint32_t rowid,
                const Bytes &row, int64_t k, uint32_t flags, std::vector<LogRecord> &out, std::string &err)
    {
        if (k < 1 || k > 64 || (size_t)k > std::max<size_t>(row.size(), 1)) {
            err = "pieces=N from 1 to 64, at most one per byte of the row";
            return false;
        }
        size_t per = (row.size() + (size_t)k - 1) / (size_t)k;
        for (int64_t j = 0; j < k; j++) {
            LogRecord r = base(src, j == 0);
            r.type = log_type_name(j == 0 ? home : rest);
            r.number = j == 0 ? home : rest;
            size_t from = std::min(row.size(), (size_t)j * per), to = std::min(row.size(), from + per);
            r.kv["partnum"] = std::to_string(ti.partnum);
            r.kv["rowid"] = std::to_string(rowid + (uint32_t)j);
            r.kv["link"] = j == 0 ? "0" : std::to_string(rowid + (uint32_t)j - 1);
            r.kv["data"] = hex(row, from, to - from);
            uint32_t f = flags;
            if (j + 1 < k) r.kv["next"] = std::to_string(rowid + (uint32_t)j + 1);
            else f |= k_last;
            r.kv["flags"] = std::to_string(f);
            out.push_back(r);
        }
        return true;
    }

    /* A plain record carrying the line's header values (xid, subsystem,
    ** distance, pad; the label on the first record only). */
    LogRecord base(const LogRecord &src, bool first)
    {
        LogRecord r;
        r.line = src.line;
        for (const char *k : {"xid", "subsystem", "distance", "pad"})
            if (src.kv.count(k)) r.kv[k] = src.kv.at(k);
        if (first && !src.label.empty()) r.label = src.label;
        return r;
    }

    void remember(const LogRecord &src, const TableInfo &ti, std::initializer_list<uint32_t> rowids)
    {
        if (src.label.empty()) return;
        Change c;
        c.table = ti.t->name;
        for (uint32_t r : rowids) c.before.push_back({r, current(const_cast<TableInfo &>(ti), r)});
        changes_[src.label] = c;
    }

    /* A compensation record naming a labelled table record puts back what
    ** that record's rowids held before it. */
    void compensate(const LogRecord &clr)
    {
        auto u = clr.kv.find("undo");
        if (u == clr.kv.end()) return;
        std::string name = u->second.size() > 1 && u->second[0] == '@' ? u->second.substr(1) : u->second;
        auto c = changes_.find(name);
        if (c == changes_.end()) return;
        TableInfo &ti = tables_[c->second.table];
        for (const auto &[rowid, slot] : c->second.before) ti.tracked[rowid] = slot;
    }

    bool one(const LogRecord &src, std::vector<LogRecord> &out, std::string &err)
    {
        const std::string &type = src.type;
        auto tk = src.kv.find("table");
        if (tk == src.kv.end() || !tables_.count(tk->second)) {
            err = "record " + type + " needs table= naming a table of the description";
            return false;
        }
        TableInfo &ti = tables_[tk->second];
        if (type == "clr") {
            /* A compensation record of the table, undoing a labelled record. */
            if (!src.kv.count("undo") || !src.tail_key.empty()) {
                err = "record clr needs undo=@LABEL and takes no row= or set=";
                return false;
            }
            LogRecord r = base(src, true);
            r.type = "CLR";
            r.number = LOG_CLR;
            r.kv["partnum"] = std::to_string(ti.partnum);
            r.kv["undo"] = src.kv.at("undo");
            for (const char *k : {"flags", "undopos"})
                if (src.kv.count(k)) r.kv[k] = src.kv.at(k);
            compensate(r);
            out.push_back(r);
            return true;
        }
        if (type == "truncate" || type == "erase") {
            if (!src.tail_key.empty()) {
                err = "record " + type + " takes no row= or set=";
                return false;
            }
            LogRecord r = base(src, true);
            r.type = type == "truncate" ? "TRUNCATE" : "ERASE";
            r.number = type == "truncate" ? LOG_TRUNCATE : LOG_ERASE;
            r.kv["partnum"] = std::to_string(ti.partnum);
            if (src.kv.count("flags")) r.kv["flags"] = src.kv.at("flags");
            if (type == "truncate" && src.words.count("reuse")) r.words.insert("reuse");
            out.push_back(r);
            if (type == "truncate") {
                for (auto &[rowid, slot] : ti.tracked) slot.reset();
                ti.cleared = true;
            }
            return true;
        }
        if (ti.t->columns.empty() || ti.t->compress || !ti.t->alters.empty()) {
            err = "table " + ti.t->name + ": row records need a table with columns, not compressed nor altered";
            return false;
        }
        uint32_t rowid = 0;
        if (!src.kv.count("rowid") || !rowid_of(ti, src.kv.at("rowid"), rowid, err)) {
            if (err.empty()) err = "record " + type + " needs rowid=R or rowid=#N";
            return false;
        }
        int64_t flags = 0, k = 1;
        if ((src.kv.count("flags") && (!number(src.kv.at("flags"), flags) || flags < 0 || flags > UINT32_MAX)) ||
            (src.kv.count("pieces") && !number(src.kv.at("pieces"), k))) {
            err = "bad flags= or pieces=";
            return false;
        }
        const bool has_row = src.tail_key == "row", has_set = src.tail_key == "set";
        Image im;
        if (has_row && !parse_row(ti, src.tail, im, err)) return false;
        Bytes row;
        if (type == "hinsert") {
            if (!has_row) {
                err = "record hinsert needs row=";
                return false;
            }
            if (!encode(ti, im, row, nullptr, err)) return false;
            remember(src, ti, {rowid});
            if (!pieces(src, ti, LOG_HINSERT, LOG_RINSERT, rowid, row, k, (uint32_t)flags, out, err)) return false;
            ti.tracked[rowid] = im;
            return true;
        }
        /* The others replace what the rowid holds: the row= given, else
        ** the row the log has left there. */
        Slot now = current(ti, rowid);
        if (!has_row) {
            if (!now) {
                err = "rowid " + src.kv.at("rowid") + " of " + ti.t->name + " holds no row here (give row=)";
                return false;
            }
            im = *now;
        }
        if (type == "hdelete" || type == "hupbef") {
            if (has_set) {
                err = "record " + type + " takes row=, not set=";
                return false;
            }
            if (!encode(ti, im, row, nullptr, err)) return false;
            remember(src, ti, {rowid});
            bool del = type == "hdelete";
            std::vector<LogRecord> recs;
            if (!pieces(src, ti, del ? LOG_HDELETE : LOG_HUPBEF, del ? LOG_RDELETE : LOG_RUPBEF, rowid, row, k,
                        (uint32_t)flags, recs, err))
                return false;
            out.push_back(recs[0]);
            if (del) out.insert(out.end(), recs.begin() + 1, recs.end());
            else held_[{ti.t->name, rowid}] = std::vector<LogRecord>(recs.begin() + 1, recs.end());
            if (del) ti.tracked[rowid].reset();
            else ti.tracked[rowid] = im;
            return true;
        }
        if (type == "hupaft") {
            std::vector<size_t> cols;
            if (has_set && !apply_set(ti, src.tail, im, cols, err)) return false;
            if (!has_row && !has_set) {
                err = "record hupaft needs row= or set=";
                return false;
            }
            if (!encode(ti, im, row, nullptr, err)) return false;
            std::vector<LogRecord> recs;
            if (!pieces(src, ti, LOG_HUPAFT, LOG_RUPAFT, rowid, row, k, (uint32_t)flags, recs, err)) return false;
            out.push_back(recs[0]);
            auto h = held_.find({ti.t->name, rowid});
            if (h != held_.end()) {
                out.insert(out.end(), h->second.begin(), h->second.end());
                held_.erase(h);
            }
            out.insert(out.end(), recs.begin() + 1, recs.end());
            ti.tracked[rowid] = im;
            return true;
        }
        if (type == "hupdate") {
            if (!has_set || k != 1) {
                err = "record hupdate needs set=NAME:v|... and takes no pieces=";
                return false;
            }
            Bytes old;
            std::vector<size_t> ooff, noff, cols;
            if (!encode(ti, im, old, &ooff, err)) return false;
            Image after = im;
            if (!apply_set(ti, src.tail, after, cols, err)) return false;
            if (!encode(ti, after, row, &noff, err)) return false;
            if (ooff != noff) {
                err = "a partial update keeps every column's length (use hupbef and hupaft)";
                return false;
            }
            std::sort(cols.begin(), cols.end());
            cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
            std::string diffs;
            for (size_t c : cols) {
                size_t at = ooff[c], n = ooff[c + 1] - at;
                if (n == 0) continue;
                diffs += (diffs.empty() ? "" : ",") + std::to_string(at) + ":" + hex(old, at, n) + ":" + hex(row, at, n);
            }
            remember(src, ti, {rowid});
            LogRecord r = base(src, true);
            r.type = "HUPDATE";
            r.number = LOG_HUPDATE;
            r.kv["partnum"] = std::to_string(ti.partnum);
            r.kv["rowid"] = std::to_string(rowid);
            r.kv["old"] = std::to_string(old.size());
            r.kv["new"] = std::to_string(row.size());
            if (!diffs.empty()) r.kv["diffs"] = diffs;
            r.kv["flags"] = std::to_string((uint32_t)flags | k_last);
            out.push_back(r);
            ti.tracked[rowid] = after;
            return true;
        }
        if (type == "repack") {
            uint32_t to = 0;
            if (!src.kv.count("to") || !rowid_of(ti, src.kv.at("to"), to, err) || has_set || k != 1) {
                if (err.empty()) err = "record repack needs to=ROWID, takes no set= nor pieces=";
                return false;
            }
            if (!encode(ti, im, row, nullptr, err)) return false;
            remember(src, ti, {rowid, to});
            uint32_t f = (uint32_t)flags | k_repack;
            if (!pieces(src, ti, LOG_HDELETE, LOG_RDELETE, rowid, row, 1, f, out, err)) return false;
            LogRecord plain = src;
            plain.label.clear();
            if (!pieces(plain, ti, LOG_HINSERT, LOG_RINSERT, to, row, 1, f, out, err)) return false;
            ti.tracked[rowid].reset();
            ti.tracked[to] = im;
            return true;
        }
        err = "unknown table record '" + type + "'";
        return false;
    }
};

} // namespace

bool is_table_record_type(const std::string &word)
{
    static const std::set<std::string> k = {"hinsert", "hdelete", "hupdate",  "hupbef", "hupaft",
                                            "repack",  "clr",     "truncate", "erase"};
    return k.count(word) != 0;
}

bool expand_table_records(Desc &d, std::string &err)
{
    Expander e(d);
    return e.expand(err);
}

} // namespace ma
