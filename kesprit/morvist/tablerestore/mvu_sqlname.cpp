/*
** The restore engine's name rule for SQL texts. Every name that reaches a
** statement (target tables, owners, columns, servers, storage spaces) comes
** from outside: a command file, VIZURURISERVER, the archive's catalogue. A
** name is spliced only after the runtime's identifier check has taken it
** whole (no trailing blank trimmed away, nothing over 128 bytes), so no
** name can close a quote or start a second statement.
*/
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"

#include <cstdarg>
#include <cstdio>

#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_names.h"

namespace
{

void refuse(const char *name)
{
    msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256, name != nullptr ? name : "(null)");
}

/* True when the runtime takes name as a plain identifier exactly as given. */
bool plain(const char *name)
{
    char copy[RT_IDENT_MAX + 2];
    if (name == nullptr || strlen(name) > MVU_SQL_NAME_MAX) return false;
    if (rt_ident_check(name, 0, copy) != 0) return false;
    return strcmp(copy, name) == 0;
}

/* True for a non-empty run of ASCII letters, digits and '_'. */
bool suffix(const char *part)
{
    if (part[0] == '\0') return false;
    for (const char *c = part; *c != '\0'; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_'))
            return false;
    return true;
}

} // namespace

int mvu_sql_plain(const char *name) { return plain(name) ? 1 : 0; }

int mvu_sql_delimident(void) { return rt_getenv_name("DELIMIDENT") != nullptr ? 1 : 0; }

int mvu_sql_ident(const char *name, char *out)
{
    out[0] = '\0';
    if (plain(name)) {
        memcpy(out, name, strlen(name) + 1);
        return 0;
    }
    char copy[RT_IDENT_MAX + 2];
    char quoted[RT_IDENT_QUOTE_SIZE];
    /* rt_ident_quote passes a name through unquoted without DELIMIDENT, so
    ** it is asked only when the name will be delimited. */
    if (name != nullptr && strlen(name) <= MVU_SQL_NAME_MAX && mvu_sql_delimident() &&
        rt_ident_check(name, 1, copy) == 0 && rt_ident_quote(name, quoted) == 0 && quoted[0] == '"' &&
        strlen(quoted) < MVU_SQL_IDENT_SIZE) {
        memcpy(out, quoted, strlen(quoted) + 1);
        return 0;
    }
    refuse(name);
    return -1;
}

int mvu_sql_space_ok(const char *name)
{
    if (name == nullptr || name[0] == '\0' || strlen(name) > MVU_SQL_NAME_MAX) {
        refuse(name);
        return 0;
    }
    char part[MVU_SQL_NAME_MAX + 1];
    const char *p = name;
    for (;;) {
        size_t n = strcspn(p, ".");
        memcpy(part, p, n);
        part[n] = '\0';
        /* A part after a dot is a dbslice member's suffix ("sl.1"), which
        ** may begin with a digit: letters, digits and '_' only. */
        if (!(plain(part) || (p != name && suffix(part)))) {
            refuse(name);
            return 0;
        }
        if (p[n] == '\0') return 1;
        p += n + 1;
    }
}

int mvu_sql_literal(const char *text, int kind, char *out, size_t size)
{
    if (size > 0) out[0] = '\0';
    if (text == nullptr || size < 3) return -1;
    char q = (kind == MVU_SQL_LIT_VALUE && mvu_sql_delimident()) ? '\'' : '"';
    size_t o = 0;
    out[o++] = q;
    for (const char *p = text; *p != '\0'; p++) {
        size_t need = (*p == q) ? 2 : 1;
        if (o + need + 2 > size) {
            out[0] = '\0';
            return -1;
        }
        out[o++] = *p;
        if (*p == q) out[o++] = q;
    }
    out[o++] = q;
    out[o] = '\0';
    return 0;
}

std::string mvu_sql_fmt(const char *format, ...)
{
    va_list ap, aq;
    va_start(ap, format);
    va_copy(aq, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize((size_t)n + 1);
        vsnprintf(&out[0], out.size(), format, aq);
        out.resize((size_t)n);
    }
    va_end(aq);
    return out;
}
