/*
** Source and target tables of the command model built by hand for the
** restore engine's SQL tests, and a handle that loads a target of the test
** server from a source of the same (or of given) columns, every column
** mapped in order.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_TESTS_MVU_TARGET_FIXTURE_H
#define KESPRIT_MORVIST_TABLERESTORE_TESTS_MVU_TARGET_FIXTURE_H

#include "kesprit/morvist/tablerestore/tests/mvu_sql_fixture.h"

#include <cstring>

#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"

namespace mvusql
{

struct Col {
    const char *name;
    int16_t type;
    int16_t length;
    int16_t xtype;
};

inline char *dup(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

/* A table of the command model, built by hand: columns numbered from 1. */
inline mvu_table_t *make_table(const char *db, const char *owner, const char *name, const std::vector<Col> &cols,
                        const char *create_text, const char *column_text = nullptr)
{
    auto *t = static_cast<mvu_table_t *>(calloc(1, sizeof(mvu_table_t)));
    t->server = dup(kServer);
    t->database = dup(db);
    t->owner = dup(owner);
    t->name = dup(name);
    t->create_text = dup(create_text);
    t->column_list_text = dup(column_text);
    mvu_column_t **tail = &t->columns;
    int16_t n = 0;
    for (const Col &c : cols) {
        auto *col = static_cast<mvu_column_t *>(calloc(1, sizeof(mvu_column_t)));
        col->name = dup(c.name);
        col->number = ++n;
        col->type = c.type;
        col->length = c.length;
        col->xtype = c.xtype;
        *tail = col;
        tail = &col->next;
    }
    t->column_count = n;
    return t;
}

inline void free_table(mvu_table_t *t)
{
    if (t == nullptr) return;
    for (mvu_column_t *c = t->columns; c != nullptr;) {
        mvu_column_t *next = c->next;
        free(c->name);
        free(c);
        c = next;
    }
    free(t->server);
    free(t->database);
    free(t->owner);
    free(t->name);
    free(t->create_text);
    free(t->column_list_text);
    free(t);
}

/* A handle loading target table name of db from a source of the same
** columns (or of the source columns given), every column mapped in order. */
struct Target {
    Handle h;
    mvu_table_t *src = nullptr, *dst = nullptr;
    std::vector<mvu_colmap_t> map;
    std::string insert;

    Target(int number, const char *db, int32_t span, const char *owner, const char *name, const std::vector<Col> &cols,
           const std::string &create, const std::vector<Col> &src_cols = {})
        : h(number, db, span, name)
    {
        dst = make_table(db, owner, name, cols, create.c_str());
        src = make_table("arch", nullptr, name, src_cols.empty() ? cols : src_cols, nullptr);
        std::string names, marks;
        for (size_t i = 0; i < cols.size(); i++) {
            mvu_colmap_t m{};
            m.src_colno = m.dst_colno = (uint32_t)(i + 1);
            snprintf(m.src_name, sizeof m.src_name, "%s", cols[i].name);
            snprintf(m.dst_name, sizeof m.dst_name, "%s", cols[i].name);
            map.push_back(m);
            names += std::string(i ? ", " : "") + cols[i].name;
            marks += std::string(i ? ", " : "") + "?";
        }
        std::string full = owner != nullptr ? std::string("\"") + owner + "\"." + name : std::string(name);
        insert = "INSERT INTO " + full + " (" + names + ") VALUES (" + marks + ")";
        h->ah_srctab = src;
        h->ah_dsttab = dst;
        h->ah_colmap = map.data();
        h->ah_colmapsize = (int32_t)map.size();
        h->ah_insert = insert.data();
        snprintf(h->ah_stmtname, MVU_AH_NAME_SIZE, "ah_sqlstmp_%05d", number);
        snprintf(h->ah_cursorname, MVU_AH_NAME_SIZE, "ah_sqlcsrp_%05d", number);
    }
    ~Target()
    {
        free(h->ah_sqlda);
        free(h->ah_coldata);
        free(h->ah_indicators);
        free_table(src);
        free_table(dst);
    }
    mvu_handle_t *p() { return h.p(); }
    mvu_handle_t *operator->() { return h.p(); }
    /* Sets value i (an INTEGER as described) or its NULL. */
    void set_int(int i, int32_t v, bool null = false)
    {
        memcpy(mvu_get_sqldata(p(), i), &v, sizeof v);
        *mvu_get_sqlind(p(), i) = null ? -1 : 0;
    }
};

} // namespace mvusql

#endif
