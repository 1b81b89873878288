/*
** The CSM configuration file: each line defines CSM names, as a module
** (name, then a body of up to three quoted strings: library, global
** options, connection options) or as a group of names already or newly
** defined. The file is outside input: every token is bounded (names 31
** characters, strings 1023), a line longer than 1023 characters is refused
** rather than read as two, and nothing is installed unless the whole file
** parses and checks. Module libraries are loaded by path through the
** platform's library loader.
*/
#include "asf/csm/csm.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "platform/win_module.h"

namespace {

// These six characters are the ones isspace accepts in the C locale; testing them directly keeps
// parsing independent of the current locale.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The argument is unsigned because it becomes a table index, and the table is shifted by one:
// character c sits at index c + 1.
bool name_char(unsigned char c)
{
    return c == '_' || (ascii_class_table[1 + c] & ASCII_ALNUM_TEST) != 0 || (c >= 0x80 && c <= 0xAD);
}

const char *skip_blanks(const char *p)
{
    while (*p != '\0' && blank(*p)) p++;
    return p;
}

// Compares through ascii_lower_map, so names differing only in ASCII case are the same CSM. The
// casts to unsigned char keep bytes of 0x80 and above from becoming negative indexes. The end test
// can look at x alone, because unequal bytes, including one name ending first, have already
// returned.
int32_t name_compare(const char *a, const char *b)
{
    for (;; a++, b++) {
        unsigned char x = ascii_lower_map[(unsigned char)*a], y = ascii_lower_map[(unsigned char)*b];
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// Returns 0 for a match, as csm_list_find expects; the key is a bare name, not another definition.
int32_t def_matches(const void *element, const void *key)
{
    return name_compare(((const CsmDefinition *)element)->name, (const char *)key);
}

// Copies the characters without their terminator and relies on csm_calloc handing out zeroed
// memory for the last byte. The caller owns the copy; null means no memory.
char *dup_text(const char *s)
{
    size_t n = strlen(s);
    auto *d = (char *)csm_calloc(n + 1);
    if (d != nullptr) memcpy(d, s, n);
    return d;
}

// Destructor for the elements of cfg->defs, the list that owns the definitions.
void def_free(void *element)
{
    auto *d = (CsmDefinition *)element;
    if (d == nullptr) return;
    csm_free(d->library);
    csm_free(d->global_options);
    csm_free(d->conn_options);
    // terminate is reached through the ops table, so it must run before ops is freed. A definition
    // that was never initialised has null ops and skips it.
    if (d->global != nullptr && d->ops != nullptr && d->ops->terminate != nullptr) {
        CsmStatus scratch;
        memset(&scratch, 0, sizeof scratch);
        d->ops->terminate(&d->global, &scratch);
    }
    csm_free(d->ops);
    // Members are only pointers to definitions that cfg->defs also holds, so the list nodes go and
    // the data is kept; freeing the data here would free each member twice.
    csm_list_clear(&d->members, CSM_KEEP);
    csm_free(d);
}

/* The body after '(' up to and including ')'. */
int32_t parse_body(const char **pos, CsmDefinition *def)
{
    // Items not handed over to def are freed at out, on success and failure alike.
    char *items[3] = {nullptr, nullptr, nullptr};
    int32_t index = 0;
    int32_t rc = CSM_E_SYNTAX;
    CsmToken tok;
    for (;;) {
        if (csm_token_next(pos, &tok) != 0 || tok.kind == CSM_TOKEN_NAME) goto out;
        if (tok.kind == CSM_TOKEN_STRING) {
            if (index >= 3 || items[index] != nullptr) goto out;
            items[index] = dup_text(tok.text);
            if (items[index] == nullptr) {
                rc = CSM_E_NOMEM;
                goto out;
            }
        }
        // csm_token_next leaves *pos on the character it reports in tok.next, so the caller steps
        // over it. An item may be empty: for "x.dll",,"opt") the second call returns kind 0 with
        // next ',', index goes from 1 to 2, and "opt" lands in items[2].
        if (tok.next == ',') {
            (*pos)++;
            if (++index >= 3) {
                /* A fourth item, empty or not, is one too many. */
                goto out;
            }
            continue;
        }
        if (tok.next == ')') {
            (*pos)++;
            break;
        }
        goto out;
    }
    // The library is stored as a copy of the part chosen for this side, so items[0] itself stays
    // behind and is freed at out.
    if (items[0] != nullptr) {
        char side[CSM_STRING_MAX + 1];
        rc = csm_side_value(items[0], side);
        if (rc != 0) goto out;
        def->library = dup_text(side);
        if (def->library == nullptr) {
            rc = CSM_E_NOMEM;
            goto out;
        }
    }
    def->global_options = items[1];
    def->conn_options = items[2];
    // Ownership of both option strings has passed to def; without this the loop at out would free
    // them under it.
    items[1] = items[2] = nullptr;
    rc = 0;
    // csm_builtin_lookup reports failure for every definition here, so a body without a library
    // string ends in CSM_E_NOBUILTIN.
    if (def->library == nullptr && csm_builtin_lookup(def) != 0) rc = CSM_E_NOBUILTIN;
out:
    for (char *s : items) csm_free(s);
    return rc;
}

// Reads one line with at most one token of lookahead. Definitions made before an error stay in
// cfg->defs and are freed by csm_config_free when the load fails.
int32_t parse_line(CsmConfig *cfg, const char *line)
{
    const char *pos = line;
    CsmDefinition *group = nullptr;
    CsmToken tok;
    for (;;) {
        if (csm_token_next(&pos, &tok) != 0) return CSM_E_SYNTAX;
        if (tok.kind == 0) {
            if (tok.next == ',') {
                pos++;
                continue;
            }
            if (tok.next == '\0') return 0;
            return CSM_E_SYNTAX;
        }
        if (tok.kind == CSM_TOKEN_STRING) return CSM_E_SYNTAX;
        auto *known = (CsmDefinition *)csm_list_find(&cfg->defs, def_matches, tok.text);
        if (known != nullptr) {
            // A known name is acceptable only as a group member followed by a comma or the end of
            // the line. With A already defined, "G A" makes A a member of G, while "A (" or a bare
            // "A" is a redefinition.
            if (group == nullptr || (tok.next != ',' && tok.next != '\0')) return CSM_E_REDEFINED;
            if (csm_list_append(&group->members, known) != 0) return CSM_E_NOMEM;
            continue;
        }
        auto *def = (CsmDefinition *)csm_calloc(sizeof(CsmDefinition));
        if (def == nullptr) return CSM_E_NOMEM;
        // The terminator is not copied; it comes from the zeroed allocation.
        memcpy(def->name, tok.text, (size_t)tok.len);
        csm_list_init(&def->members);
        // The definition joins the list before its body is parsed, so from here on the list owns
        // it and later error returns must not free it.
        if (csm_list_append(&cfg->defs, def) != 0) {
            csm_free(def);
            return CSM_E_NOMEM;
        }
        if (tok.next == '(') {
            pos++;
            int32_t rc = parse_body(&pos, def);
            if (rc != 0) return rc;
            if (group != nullptr && csm_list_append(&group->members, def) != 0) return CSM_E_NOMEM;
            continue;
        }
        if (tok.next == ',' || tok.next == '\0') return CSM_E_NODEF;
        // A new name directly followed by another name opens a group, and the names after it
        // become its members.
        if (name_char((unsigned char)tok.next)) {
            group = def;
            continue;
        }
        return CSM_E_SYNTAX;
    }
}

/* ---- the file as a line source ---- */

void *file_open(const char *path)
{
    return path != nullptr ? fopen(path, "r") : nullptr;
}

/* The next line into buf (at most size - 1 characters, its line end
** left out) and its length without the line end, which may exceed
** size - 1: the caller refuses such a line. -1 at the end of the file. */
int32_t file_read_line(void *handle, char *buf, int32_t size)
{
    // n counts every character of the line while only the first size - 1 are stored, which is how
    // the caller learns that a line was too long. The flag any separates an empty line, which
    // returns 0, from the end of the file.
    auto *f = (FILE *)handle;
    int32_t n = 0;
    int c = EOF;
    bool any = false;
    char last = 0;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < size - 1) buf[n] = (char)c;
        if (n < INT32_MAX) n++;
        last = (char)c;
    }
    if (!any) return -1;
    buf[n < size - 1 ? n : size - 1] = '\0';
    // Only the count drops; a stored '\r' remains in buf for csm_cfg_parse to strip. With size
    // 1024, 1023 characters plus '\r' count as 1024 and return 1023, so the line is still
    // accepted, whole.
    if (last == '\r' && n > 0) n--;
    return n;
}

void file_close(void *handle)
{
    if (handle != nullptr) fclose((FILE *)handle);
}

const CsmLineSource file_source = {file_open, file_read_line, file_close};

} // namespace

/* ================= tokens ================= */

int32_t csm_token_next(const char **pos, CsmToken *tok)
{
    // A return of 0 with kind 0 means no token was read, and next tells why: a bracket, a comma or
    // the end. A '#' skips to the end, so a comment looks like the end of the line.
    tok->len = 0;
    tok->kind = 0;
    tok->text[0] = '\0';
    const char *p = skip_blanks(*pos);
    unsigned char c = (unsigned char)*p;
    if (c == '"') {
        p++;
        tok->kind = CSM_TOKEN_STRING;
        while (*p != '\0' && *p != '"') {
            // Characters past the limit are consumed but not stored, so the position still moves
            // beyond the whole string.
            if (tok->len < CSM_STRING_MAX) tok->text[tok->len++] = *p;
            p++;
        }
        if (*p == '"') p++;
    } else if (c == '(' || c == ')' || c == ',' || c == '\0') {
        /* Not a token: the caller looks at the character. */
    } else if (c == '#') {
        while (*p != '\0') p++;
    } else if (name_char(c)) {
        tok->kind = CSM_TOKEN_NAME;
        while (*p != '\0' && name_char((unsigned char)*p)) {
            if (tok->len < CSM_NAME_MAX) tok->text[tok->len++] = *p;
            p++;
        }
    } else {
        *pos = p;
        tok->next = (char)c;
        return -1;
    }
    tok->text[tok->len] = '\0';
    p = skip_blanks(p);
    tok->next = *p;
    *pos = p;
    return 0;
}

void csm_side_keyword(char *buf)
{
    strcpy(buf, "farnholt");
}

// Text without '=' is one path for both sides. Otherwise the value after this side's word is taken
// up to the next comma: for the word client, "server=a.dll,client=b.dll" gives "b.dll". If the
// word is absent, out stays empty and the result is still 0; csm_module_resolve later refuses the
// empty path.
int32_t csm_side_value(const char *text, char *out)
{
    out[0] = '\0';
    if (strchr(text, '=') == nullptr) {
        snprintf(out, CSM_STRING_MAX + 1, "%s", text);
        return 0;
    }
    char keyword[16];
    csm_side_keyword(keyword);
    const char *word;
    if (strcmp(keyword, "server") == 0)
        word = "server";
    else if (strcmp(keyword, "farnholt") == 0)
        word = "client";
    else
        return CSM_E_NOMEM;
    size_t wl = strlen(word);
    for (const char *p = text; *p != '\0'; p++) {
        size_t i = 0;
        while (i < wl && p[i] != '\0' && ascii_lower_map[(unsigned char)p[i]] == (unsigned char)word[i]) i++;
        if (i < wl) continue;
        const char *q = p + wl;
        while (*q == ' ' || *q == '\t') q++;
        if (*q != '=') continue;
        q++;
        size_t n = strcspn(q, ",");
        if (n > CSM_STRING_MAX) n = CSM_STRING_MAX;
        memcpy(out, q, n);
        out[n] = '\0';
        return 0;
    }
    return 0;
}

/* ================= parse, check, load, free ================= */

int32_t csm_cfg_parse(CsmConfig *cfg, int32_t (*read_line)(void *, char *, int32_t), void *handle,
                      CsmErrorBlock *eb)
{
    if (cfg == nullptr || read_line == nullptr) return csm_error_set(eb, CSM_E_PARSER, (long)-1);
    char line[CSM_LINE_MAX];
    for (;;) {
        int32_t n = read_line(handle, line, sizeof line);
        if (n < 0) return 0;
        /* A line the buffer cannot hold whole is refused, not split. */
        if (n > CSM_LINE_MAX - 1) return csm_error_set(eb, CSM_E_SYNTAX);
        // A zero byte inside the line ends it here, whatever count read_line returned.
        size_t len = strnlen(line, sizeof line - 1);
        line[len] = '\0';
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        if (len == 0) continue;
        int32_t rc = parse_line(cfg, line);
        switch (rc) {
        case 0: break;
        case CSM_E_SYNTAX:
        case CSM_E_REDEFINED:
        case CSM_E_NODEF:
        case CSM_E_NOBUILTIN:
        case CSM_E_NOMEM: return csm_error_set(eb, rc);
        default: return csm_error_set(eb, CSM_E_PARSER, (long)rc);
        }
    }
}

int32_t csm_config_check(CsmConfig *cfg, CsmErrorBlock *eb)
{
    if (cfg == nullptr) return csm_error_set(eb, CSM_E_NOCONFIG);
    for (CsmListNode *n = cfg->defs.first; n != nullptr; n = n->next) {
        auto *d = (CsmDefinition *)n->data;
        if (d->name[0] == '\0') return csm_error_set(eb, CSM_E_NONAMEDEF);
        // csm_chain_add recurses through members, so a group holding itself would never end.
        // Testing direct membership is enough for a parsed file, since a group's other members are
        // definitions that existed before it or ones with a body.
        for (CsmListNode *m = d->members.first; m != nullptr; m = m->next)
            if (m->data == d) return csm_error_set(eb, CSM_E_SELFGROUP, d->name);
        if (d->members.count == 0 && d->library == nullptr && d->init == nullptr)
            return csm_error_set(eb, CSM_E_EMPTYDEF, d->name);
    }
    return 0;
}

int32_t csm_config_load_from(CsmConfig **out, const CsmLineSource *src, const char *path, CsmErrorBlock *eb)
{
    if (out == nullptr || src == nullptr) return -1;
    *out = nullptr;
    void *h = src->open(path);
    if (h == nullptr) return csm_error_set(eb, CSM_E_OPEN, path != nullptr ? path : "");
    auto *cfg = (CsmConfig *)csm_calloc(sizeof(CsmConfig));
    if (cfg != nullptr) cfg->lock = csm_lock_new();
    if (cfg == nullptr || cfg->lock == nullptr) {
        src->close(h);
        csm_free(cfg);
        return -1;
    }
    // The list must be ready before parsing, because the failure path below clears it through
    // csm_config_free.
    csm_list_init(&cfg->defs);
    int32_t rc = csm_cfg_parse(cfg, src->read_line, h, eb);
    src->close(h);
    if (rc == 0) rc = csm_config_check(cfg, eb);
    if (rc != 0) {
        CsmErrorBlock scratch;
        csm_config_free(&cfg, &scratch);
        return -1;
    }
    *out = cfg;
    return 0;
}

int32_t csm_config_load(CsmConfig **out, const char *path, CsmErrorBlock *eb)
{
    return csm_config_load_from(out, &file_source, path, eb);
}

// Open chains reach their modules through these definitions, so they must be closed first. Null is
// accepted, and clearing the caller's pointer makes a second call do nothing.
int32_t csm_config_free(CsmConfig **cfg, CsmErrorBlock *)
{
    if (cfg == nullptr || *cfg == nullptr) return 0;
    csm_list_clear(&(*cfg)->defs, def_free);
    csm_lock_free((*cfg)->lock);
    csm_free(*cfg);
    *cfg = nullptr;
    return 0;
}

CsmDefinition *csm_config_find(const CsmConfig *cfg, const char *name)
{
    if (cfg == nullptr || name == nullptr) return nullptr;
    return (CsmDefinition *)csm_list_find(&cfg->defs, def_matches, name);
}

/* ================= modules ================= */

int32_t csm_builtin_lookup(CsmDefinition *)
{
    /* No module is built in: every one comes from its library. */
    return -1;
}

int32_t csm_module_load(const char *path, CsmInitFunc *init, char *msg, int32_t msgsize)
{
    if (msg != nullptr && msgsize > 0) msg[0] = '\0';
    HMODULE h = LoadLibraryA(path);
    // A null handle, the failure result of LoadLibraryA, is caught here as 0 < 32.
    if ((uintptr_t)h < 32) return CSM_E_LOAD;
    FARPROC f = GetProcAddress(h, "csm_init");
    if (f == nullptr) {
        FreeLibrary(h);
        return CSM_E_NOINIT;
    }
    *init = (CsmInitFunc)(void *)f;
    // The library stays loaded on success, because *init points into it.
    return 0;
}

int32_t csm_module_resolve(CsmDefinition *def, CsmErrorBlock *eb)
{
    if (def->init != nullptr) return 0;
    if (def->library == nullptr) return csm_error_set(eb, CSM_E_NOLIB);
    char msg[200] = "";
    // An empty path is turned into CSM_E_LOAD without calling the loader.
    int32_t rc = def->library[0] == '\0' ? CSM_E_LOAD : csm_module_load(def->library, &def->init, msg, sizeof msg);
    if (rc == 0) return 0;
    if (rc != CSM_E_LOAD && rc != CSM_E_NOINIT) rc = CSM_E_LOAD;
    if (msg[0] != '\0') fprintf(stderr, "%s\n", msg);
    return csm_error_set(eb, rc, def->library);
}
