/*
** The text form of the connect request: one line for the server program,
**   norvald USER -pPASSWORD VERSION SERVICE OPTIONS -fIEEEI NAME=VALUE... :MWORD
** where OPTIONS say what to open and how, and MWORD carries in the
** text-safe form what words cannot (protocol, versions, open kind and
** flags, server name, the client identity).
**
** The reader splits at blanks and newlines and finds fields by position and
** by their first characters, so a line carries a request back only when no
** text breaks that layout. The builder therefore refuses, before it writes
** anything, every request whose line would be read back into other fields
** (pf_text_form_check); the binary form carries those.
*/
#include <cstdio>
#include <cstring>

#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/pf_request.h"
#include "asf/pfslsqi/pf_wire.h"

// Turns a connect request into one line of words and reads such a line back. Building makes the
// option words, has pf_text_form_check judge the whole request, writes the line and appends the
// ':' word from pfutl_b64_request. Parsing cuts the line in place, decodes the ':' word first,
// then takes the fields by position, the options and the environment pairs; what the ':' word
// carried wins over what the option words say. Writer, check and reader share one layout, so a
// change to the words of one needs the same change in the other two. Parsed records are handed to
// the caller's references as soon as they exist, so a later failure still leaves them there to be
// freed.
#define PF_SRC "pfslsqi/text"

// Also the service name given to a parsed request that has no 'm' word.
static const char server_program[] = "norvald";
static const char own_float_format[] = "IEEEI";

int32_t al_text_request_hook(const char *current, const char *next)
{
    (void)current;
    (void)next;
    return 0;
}

static bool is_empty(const char *t)
{
    return t == nullptr || *t == '\0';
}

// Looks for the same two characters at which pfutl_split_words cuts; a tab is an ordinary
// character to both.
static bool has_separator(const char *t)
{
    return t != nullptr && (strchr(t, ' ') != nullptr || strchr(t, '\n') != nullptr);
}

static bool starts_with(const char *t, const char *prefix)
{
    return t != nullptr && strncmp(t, prefix, strlen(prefix)) == 0;
}

// Must skip the same pairs as pfutl_add_env_pair, or the word count in pf_text_form_check would
// differ from the line that is written.
static bool env_pair_sent(const rt_connenv_t *env, int32_t i)
{
    return env->names[i] != nullptr && env->values[i] != nullptr && strcmp(env->names[i], "VIZURURISERVER") != 0;
}

/* Appends text to the option text of PF_TEXT_OPTIONS_ROOM bytes; false when
** it would not fit. */
static bool opt_add(char *out, const char *text)
{
    // One byte is kept for the NUL: with 500 characters present, 11 more fit and 12 do not. A null
    // text adds nothing and succeeds.
    size_t have = strlen(out);
    size_t n = text != nullptr ? strlen(text) : 0;
    if (have + n >= PF_TEXT_OPTIONS_ROOM) return false;
    if (n > 0) memcpy(out + have, text, n);
    out[have + n] = '\0';
    return true;
}

/* The option words of an open request. 0, -25563 for an open kind the text
** form does not write, -408 when they pass 511 characters. */
static int32_t build_options(const OpenParams *op, char *out)
{
    // An absent database leaves the bare letter, as in "-c", which the reader takes as an empty
    // text.
    const char *db = op->database != nullptr ? op->database : "";
    uint32_t f = op->flags;
    bool ok = true;
    out[0] = '\0';
    switch (op->kind) {
    case PF_OPEN_C:
        // The "-" holds the sixth place when text 3 is absent, so that the next option stays the
        // seventh word, where the reader looks for it. Database "stores", no text 3, flag A and
        // text 4 "t4" give "-cstores - -at4".
        ok = opt_add(out, "-c") && opt_add(out, db) && opt_add(out, " ") &&
             opt_add(out, is_empty(op->text3) ? "-" : op->text3);
        // One of these options at most is written: B goes before A, and A before L. With B, text 4
        // is not written.
        if (f & PF_OF_B)
            ok = ok && opt_add(out, " -b");
        else if (f & (PF_OF_A | PF_OF_L))
            ok = ok && opt_add(out, (f & PF_OF_A) ? " -a" : " -l") && opt_add(out, op->text4);
        break;
    case PF_OPEN_D:
        ok = opt_add(out, "-d") && opt_add(out, db) && (!(f & PF_OF_E) || opt_add(out, " -e"));
        break;
    case PF_OPEN_S:
        // The lone "-" is needed: pfutl_parse_text fails an s option that has no sixth word.
        ok = opt_add(out, "-s") && opt_add(out, db) && opt_add(out, " -");
        if (f & (PF_OF_A | PF_OF_L)) ok = ok && opt_add(out, (f & PF_OF_A) ? " -a" : " -l") && opt_add(out, op->text4);
        break;
    case PF_OPEN_N:
        ok = opt_add(out, "-n") && opt_add(out, db);
        // The first flag found wins, as the reader looks at a single word here.
        if (f & PF_OF_A)
            ok = ok && opt_add(out, " -a");
        else if (f & PF_OF_L)
            ok = ok && opt_add(out, " -l");
        else if (f & PF_OF_N)
            ok = ok && opt_add(out, " -n");
        break;
    case PF_OPEN_R:
        ok = opt_add(out, "-r") && opt_add(out, db);
        break;
    case PF_OPEN_P:
        ok = opt_add(out, "-p");
        break;
    case PF_OPEN_L:
        ok = opt_add(out, "-l") && opt_add(out, op->text3);
        break;
    case PF_OPEN_X:
        // Writing "-x" succeeds here, but pf_text_form_check then refuses the kind, and
        // pfutl_parse_text knows no such letter.
        ok = opt_add(out, "-x");
        break;
    case PF_OPEN_XD:
        // These are the words of kinds D and P. The reader gets the real kind back from the 'm'
        // word's open_kind.
        ok = *db != '\0' ? opt_add(out, "-d") && opt_add(out, db) : opt_add(out, "-p");
        break;
    default:
        return ASF_E_BADARG;
    }
    // Text 6 comes before text 5 because pfutl_group_args reads them in that order. Without text 6
    // the whole group is left out, text 5 included.
    if (!is_empty(op->text6)) {
        ok = ok && opt_add(out, (f & PF_OF_GR) ? " -gr " : " -g ") && opt_add(out, op->text6);
        if (!is_empty(op->text5)) ok = ok && opt_add(out, " ") && opt_add(out, op->text5);
    }
    return ok ? 0 : PF_E_CODEC;
}

// Counting blanks is enough because the option words are joined by single blanks and the caller
// has already refused texts that hold a separator: "-cstores t3 -g g6 g5" has 4 blanks and 5
// words.
static int32_t count_words(const char *t)
{
    int32_t n = 1;
    for (; *t != '\0'; t++)
        if (*t == ' ') n++;
    return n;
}

// The tests build on one another: the null tests come before any field is read, and the separator
// tests come before the words are counted. The first test that fails sets the reason and returns.
int32_t pf_text_form_check(const ServiceBlock *sb, const ConnectPayload *payload, const rt_connenv_t *env,
                           const char **why)
{
// The do-while makes the macro a single statement, so it can stand after an if without braces.
#define REFUSE(reason)                                                                                            \
    do {                                                                                                         \
        if (why != nullptr) *why = reason;                                                                        \
        return -1;                                                                                               \
    } while (0)
    if (sb == nullptr) REFUSE("no service block");
    if (payload == nullptr || payload->kind != PF_PAYLOAD_OPEN || payload->record == nullptr)
        REFUSE("no open parameters");
    const auto *op = (const OpenParams *)payload->record;

    /* Words 2 to 5 are found by position: none may be missing or split. */
    if (sb->user_kind == 0 || is_empty(sb->user)) REFUSE("no user name");
    if (is_empty(sb->client_version)) REFUSE("no client version");
    if (is_empty(sb->service_text)) REFUSE("no service text");
    if (has_separator(sb->user)) REFUSE("a blank or newline in the user name");
    if (has_separator(sb->password)) REFUSE("a blank or newline in the password");
    if (has_separator(sb->client_version)) REFUSE("a blank or newline in the client version");
    if (has_separator(sb->service_text)) REFUSE("a blank or newline in the service text");
    // Without a password the line holds two blanks in a row, which the splitter takes as one
    // separator. The version is then the third word, and parse_request would take "-p1" there for
    // a password.
    if (sb->password == nullptr && starts_with(sb->client_version, "-p"))
        REFUSE("a client version beginning with -p and no password");
    // pfutl_float_format starts at the fifth word while the password is still counted, and with a
    // password that word is the service text.
    if (starts_with(sb->service_text, "-f")) REFUSE("a service text beginning with -f");

    /* Open kinds without a reader, and texts the kind's words do not carry. */
    if (op->kind == PF_OPEN_T || op->kind == PF_OPEN_V || op->kind == PF_OPEN_X || op->kind < PF_OPEN_C ||
        op->kind > PF_OPEN_XD)
        REFUSE("an open kind the text form does not carry");
    const char *texts[] = {op->database, op->text3, op->text4, op->text5, op->text6};
    for (const char *t : texts)
        if (has_separator(t)) REFUSE("a blank or newline in an open-parameter text");
    bool db_carried = op->kind != PF_OPEN_P && op->kind != PF_OPEN_L;
    bool t3_carried = op->kind == PF_OPEN_C || op->kind == PF_OPEN_L;
    // Mirrors build_options: kind C with both B and A set writes only "-b", so a text 4 would be
    // lost and the request is refused.
    bool t4_carried = (op->kind == PF_OPEN_C && !(op->flags & PF_OF_B) && (op->flags & (PF_OF_A | PF_OF_L))) ||
                      (op->kind == PF_OPEN_S && (op->flags & (PF_OF_A | PF_OF_L)));
    if (!db_carried && !is_empty(op->database)) REFUSE("a database this open kind does not carry");
    if (!t3_carried && !is_empty(op->text3)) REFUSE("a text 3 this open kind does not carry");
    if (!t4_carried && !is_empty(op->text4)) REFUSE("a text 4 these open flags do not carry");
    // As the sixth word, a text that begins with '-' would read as absent, one with '/' would only
    // set flag 2, and one with '=' would also be taken for an environment pair.
    if (op->kind == PF_OPEN_C && !is_empty(op->text3) &&
        (op->text3[0] == '-' || strchr(op->text3, '/') != nullptr || strchr(op->text3, '=') != nullptr))
        REFUSE("a text 3 beginning with '-' or holding '/' or '='");
    // Text 5 alone is not written at all. With text 6 alone, the reader would take the following
    // "-fIEEEI" as text 5.
    if (is_empty(op->text5) != is_empty(op->text6)) REFUSE("text 5 or text 6 without the other");
    for (const char *t : {op->text5, op->text6})
        if (!is_empty(t) && (t[0] == '-' || strchr(t, '=') != nullptr))
            REFUSE("a text 5 or 6 beginning with '-' or holding '='");

    /* NAME=VALUE words are split at the first '=' and skipped when they
    ** begin with '-'. */
    int32_t pairs = 0;
    if (env != nullptr && env->count > 0 && env->names != nullptr && env->values != nullptr) {
        for (int32_t i = 0; i < env->count; i++) {
            if (!env_pair_sent(env, i)) continue;
            if (has_separator(env->names[i]) || has_separator(env->values[i]))
                REFUSE("a blank or newline in an environment name or value");
            // The reader cuts at the first '=', so name "A=B" with value "C" would come back as
            // "A" and "B=C".
            if (strchr(env->names[i], '=') != nullptr) REFUSE("'=' in an environment name");
            if (env->names[i][0] == '-') REFUSE("an environment name beginning with '-'");
            pairs++;
        }
    }

    // The options are built a second time here, so that the count is taken from the very words
    // that will be sent.
    char options[PF_TEXT_OPTIONS_ROOM];
    if (build_options(op, options) != 0) REFUSE("option words over 511 characters");
    // The 4 stands for program, user, version and service; the two single ones are the float word
    // and the 'm' word. With a password, five option words and two pairs the sum is 4 + 1 + 5 + 1
    // + 2 + 1 = 14. The reader's word array has 50 places.
    int64_t words = 4 + (sb->password != nullptr ? 1 : 0) + count_words(options) + 1 + (int64_t)pairs + 1;
    if (words > PF_TEXT_WORDS_MAX) REFUSE("more than 50 words");
    return 0;
#undef REFUSE
}

int32_t pfutl_add_env_pair(char *buf, int32_t capacity, const char *name, const char *value)
{
    if (name == nullptr || value == nullptr || strcmp(name, "VIZURURISERVER") == 0) return 0;
    if (buf == nullptr || capacity <= 0) return -1;
    // Stays inside the buffer even when it holds no NUL; the length is then the capacity and the
    // room test below fails.
    size_t have = strnlen(buf, (size_t)capacity);
    size_t nn = strlen(name);
    size_t nv = strlen(value);
    // The 2 is for the blank and the '=', and the NUL needs a byte after them. Adding LANG=C to 9
    // characters makes 16, so a capacity of 16 is refused and 17 is enough.
    if (have + nn + nv + 2 >= (size_t)capacity) return -1;
    char *at = buf + have;
    *at++ = ' ';
    memcpy(at, name, nn);
    at += nn;
    *at++ = '=';
    memcpy(at, value, nv);
    at[nv] = '\0';
    return 0;
}

int32_t pfutl_build_text(AsfStatus *status, rscbufctl *buf, const ServiceBlock *user, const ServiceBlock *service,
                         const char *options, const rt_connenv_t *env)
{
    if (buf == nullptr || buf->p == nullptr || user == nullptr || service == nullptr || buf->size <= 0)
        return pf_error(status, ASF_E_BADARG, PF_SRC, __LINE__);
    // Room for "-p", 100 characters and the NUL. A null password leaves this empty, while an empty
    // one still gives the word "-p".
    char password[PF_TEXT_PASSWORD_MAX + 3] = "";
    if (user->password != nullptr) snprintf(password, sizeof password, "-p%.100s", user->password);
    char *out = (char *)buf->p;
    // snprintf returns the length it needed, so a result that reaches the capacity means the line
    // was cut.
    int n = snprintf(out, (size_t)buf->size, "%s %s %s %s %s %s -f%s", server_program,
                     user->user != nullptr ? user->user : "", password,
                     service->client_version != nullptr ? service->client_version : "",
                     service->service_text != nullptr ? service->service_text : "", options != nullptr ? options : "",
                     own_float_format);
    if (n < 0 || n >= buf->size) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    if (env != nullptr && env->count > 0 && env->names != nullptr && env->values != nullptr) {
        for (int32_t i = 0; i < env->count; i++)
            if (pfutl_add_env_pair(out, buf->size, env->names[i], env->values[i]) != 0)
                return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    }
    // The NUL is not counted here; build_request uses this length as the place for " :".
    buf->size = (int32_t)strlen(out);
    return 0;
}

// The caller has already checked version. Option building comes before the form check so that an
// open kind without words reports its own code instead of -408, and both come before anything is
// written to buf.
static int32_t build_request(AsfStatus *status, rscbufctl *buf, int32_t *version, ServiceBlock *sb,
                             ConnectPayload *payload, rt_connenv_t *env, ClientIdentity *identity)
{
    if (payload == nullptr || payload->kind != PF_PAYLOAD_OPEN || payload->record == nullptr)
        return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    if (buf == nullptr || buf->p == nullptr || sb == nullptr) return pf_error(status, ASF_E_BADARG, PF_SRC, __LINE__);
    const auto *op = (const OpenParams *)payload->record;
    char *options = (char *)asf_calloc(nullptr, PF_TEXT_OPTIONS_ROOM);
    if (options == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    int32_t rc = build_options(op, options);
    if (rc != 0) {
        asf_free(nullptr, options);
        return pf_error(status, rc, PF_SRC, __LINE__);
    }
    if (pf_text_form_check(sb, payload, env, nullptr) != 0) {
        asf_free(nullptr, options);
        return pf_error(status, PF_E_CODEC, PF_SRC, __LINE__);
    }
    // Saved now, because pfutl_build_text replaces buf->size with the length of the line.
    int32_t cap = buf->size;
    rc = pfutl_build_text(status, buf, sb, sb, options, env);
    asf_free(nullptr, options);
    if (rc != 0) return -1;
    int32_t len = buf->size;

    // The texts are borrowed from the service block and the open parameters, so this record must
    // not go to pf_m_record_free.
    PfMRecord m = {};
    m.version = *version;
    m.family = sb->family;
    m.level = sb->level;
    m.word1 = sb->word1;
    m.word2 = sb->word2;
    memcpy(m.name, sb->name, sizeof m.name);
    m.protocol = sb->protocol;
    // Kind and flags travel here as well because the words alone do not always give them back, as
    // with kind XD.
    m.open_kind = op->kind;
    m.open_flags = op->flags;
    m.server = op->server;
    m.identity = identity;

    /* " :", the 'm' word, and the NUL that ends the request. */
    if (cap - len < 3) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    memcpy(buf->p + len, " :", 2);
    // A copy of the control block lets the encoder write right behind " :" and change the size
    // without touching buf->size.
    rscbufctl word = *buf;
    word.p = buf->p + len + 2;
    word.size = cap - len - 2;
    int32_t form = PF_TAG_M;
    if (pfutl_b64_request(status, 1, &word, &form, &m, version, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return -1;
    len += 2 + word.size;
    // The word may fill its room to the last byte, which leaves no place for the NUL. With a
    // capacity of 2050 and a line of 100, the word gets 1948 bytes; using them all makes 2050,
    // which is refused.
    if (len >= cap) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    buf->p[len] = '\0';
    // The size now includes the NUL. A caller that parses the line again must pass one less, since
    // pfutl_split_words expects the NUL just behind the size.
    buf->size = len + 1;
    return 0;
}

int32_t pfutl_split_words(rscbufctl *buf, int32_t limit, char **words)
{
    if (buf == nullptr || buf->p == nullptr || buf->size < 0 || words == nullptr) return -1;
    /* The NUL at the length is looked at only where the buffer has it. */
    if (buf->buff == nullptr || buf->p < buf->buff || buf->lbuff < 0 ||
        (int64_t)(buf->p - buf->buff) + buf->size >= buf->lbuff)
        return -1;
    char *t = (char *)buf->p;
    int32_t len = buf->size;
    if (t[len] != '\0') return -1;
    int32_t count = 0;
    int32_t i = 0;
    // The words point into the line and last only as long as the buffer. A run of separators
    // counts as one and a trailing run adds no word, but a separator at the very start gives an
    // empty first word: " a  b" becomes "", "a" and "b".
    while (i < len) {
        // Tested before the word is stored, so the array is never written past its limit.
        if (count == limit) return -1;
        words[count++] = t + i;
        while (i < len && t[i] != ' ' && t[i] != '\n') i++;
        while (i < len && (t[i] == ' ' || t[i] == '\n')) t[i++] = '\0';
    }
    return count;
}

/* Gives a text field of the open parameters a copy of value (n bytes; null
** value: absent), with the association layer's consent. */
static int32_t set_text(AsfStatus *status, char **field, const char *value, size_t n)
{
    if (al_text_request_hook(*field, value) != 0) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    // The copy is made before the old text is released, so a failed copy leaves the field as it
    // was and value may even point into the old text.
    char *copy = nullptr;
    if (value != nullptr) {
        copy = pf_strndup(value, n);
        if (copy == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    }
    pf_free_text(field);
    *field = copy;
    return 0;
}

static int32_t set_word(AsfStatus *status, char **field, const char *value)
{
    return set_text(status, field, value, value != nullptr ? strlen(value) : 0);
}

/* The server name of the association's chosen entry: what inquiry 7
** answers, and only for client and listener associations. */
static const char *entry_server_name(AsfStatus *status)
{
    // Null at any step means there is no name to give, and set_word then leaves the server field
    // absent. The text returned belongs to the entry, so the caller has to copy it.
    if (status == nullptr || !asf_assoc_valid(status->ascid)) return nullptr;
    const AsfAssocBody *body = status->ascid->body;
    if (body == nullptr || (body->kind != ASF_KIND_CLIENT && body->kind != ASF_KIND_LISTENER)) return nullptr;
    return body->entry != nullptr ? body->entry->server : nullptr;
}

int32_t pfutl_group_args(AsfStatus *status, OpenParams *op, int32_t count, char **words)
{
    // Cleared first, so that a line without a "-g" word leaves no group texts and no flag behind.
    op->flags &= ~PF_OF_GR;
    if (set_word(status, &op->text5, nullptr) != 0 || set_word(status, &op->text6, nullptr) != 0) return -1;
    for (int32_t i = 5; i < count; i++) {
        if (!starts_with(words[i], "-g")) continue;
        // Index 2 can be read because the word is known to begin with "-g"; for a bare "-g" it is
        // the NUL.
        if (words[i][2] == 'r') op->flags |= PF_OF_GR;
        if (i + 1 < count && set_word(status, &op->text6, words[i + 1]) != 0) return -1;
        // Kind T with a plain "-g" takes only text 6: "-t -g six five" sets "six" and leaves text
        // 5 absent. This needs op->kind and the flag above to be set already.
        if (i + 2 < count && !(op->kind == PF_OPEN_T && !(op->flags & PF_OF_GR)) &&
            set_word(status, &op->text5, words[i + 2]) != 0)
            return -1;
        break;
    }
    return 0;
}

int32_t pfutl_parse_text(AsfStatus *status, OpenParams *op, int32_t count, char **words)
{
    op->flags = 0;
    // Too few words, or a fifth word that is not an option, is no failure: the parameters keep
    // their kind, with the flags cleared.
    if (count < 5 || words[4][0] != '-') return 0;
    const char *w5 = words[4];
    char letter = w5[1];
    // For a lone "-" this stays on the NUL instead of stepping past it; the empty letter then
    // fails in the switch.
    const char *rest = letter != '\0' ? w5 + 2 : w5 + 1;
    const char *w6 = count > 5 ? words[5] : nullptr;
    const char *w7 = count > 6 ? words[6] : nullptr;

    switch (letter) {
    case 'c':
    case 'd':
    case 'n':
    case 'r':
    case 's':
        // When the line has an 'm' word, parse_request later replaces this server name by the one
        // carried there.
        if (set_word(status, &op->database, rest) != 0 || set_word(status, &op->server, entry_server_name(status)) != 0)
            return -1;
        op->flags &= ~(PF_OF_1 | PF_OF_2);
        // The sixth word decides between flags 1 and 2: '-' in front sets 1, a '/' inside sets 2,
        // other words become text 3 and set 1, and no sixth word sets both. So "-cstores t3" gives
        // text 3 "t3" and flag 1.
        if (letter == 'c' || letter == 's') {
            if (w6 != nullptr && w6[0] == '-')
                op->flags |= PF_OF_1;
            else if (w6 != nullptr && strchr(w6, '/') != nullptr)
                op->flags |= PF_OF_2;
            else if (w6 != nullptr) {
                if (set_word(status, &op->text3, w6) != 0) return -1;
                op->flags |= PF_OF_1;
            }
            if (!(op->flags & (PF_OF_1 | PF_OF_2))) op->flags |= PF_OF_1 | PF_OF_2;
        }
        break;
    case 'p':
        op->kind = PF_OPEN_P;
        break;
    case 'l':
        op->kind = PF_OPEN_L;
        if (set_word(status, &op->text3, rest) != 0 || set_word(status, &op->server, nullptr) != 0 ||
            set_word(status, &op->database, nullptr) != 0)
            return -1;
        break;
    // Only the reader knows this letter; build_options writes the same kind as "-d" or "-p".
    case 'X':
        op->kind = PF_OPEN_XD;
        if (set_word(status, &op->database, *rest != '\0' ? rest : nullptr) != 0) return -1;
        break;
    case 'V':
        op->kind = PF_OPEN_V;
        break;
    case 't':
        op->kind = PF_OPEN_T;
        break;
    default:
        return pf_error(status, PF_E_CODEC, PF_SRC, __LINE__);
    }

    bool w7_al = w7 != nullptr && w7[0] == '-' && (w7[1] == 'a' || w7[1] == 'l');
    // Has a meaning only when w7_al is true, and is used only there.
    uint32_t w7_bit = w7_al && w7[1] == 'a' ? PF_OF_A : PF_OF_L;
    switch (letter) {
    case 'c':
        op->kind = PF_OPEN_C;
        if (w7_al && w7[2] != '\0') {
            // A text attached to the option turns flag 1 into flag 2. For "-cstores - -at4" the
            // "-" first sets flag 1, then this leaves 0x1000002 and text 4 "t4".
            op->flags = (op->flags & ~PF_OF_1) | PF_OF_2 | w7_bit;
            if (set_word(status, &op->text4, w7 + 2) != 0) return -1;
        } else if (w7_al) {
            // A bare "-l" after a sixth word with '/' keeps flag 2 and does not set the L flag.
            // Other bare "-a" or "-l" words go back to flag 1 and set their own bit.
            if (w7[1] == 'l' && (op->flags & PF_OF_2)) {
                if (set_word(status, &op->text4, nullptr) != 0) return -1;
            } else {
                op->flags = (op->flags & ~PF_OF_2) | PF_OF_1 | w7_bit;
            }
        } else if (starts_with(w7, "-b")) {
            op->flags = (op->flags & ~PF_OF_2) | PF_OF_B | PF_OF_1;
        }
        break;
    case 's':
        if (count < 6) return pf_error(status, PF_E_CODEC, PF_SRC, __LINE__);
        op->kind = PF_OPEN_S;
        // Flag 2 holds for this kind whatever the sixth word was, so the choice made in the first
        // switch is overridden.
        op->flags = (op->flags & ~PF_OF_1) | PF_OF_2;
        if (w7_al) {
            op->flags |= w7_bit;
            if (set_word(status, &op->text4, w7[2] != '\0' ? w7 + 2 : nullptr) != 0) return -1;
        }
        break;
    case 'd':
        op->kind = PF_OPEN_D;
        if (starts_with(w6, "-e")) op->flags |= PF_OF_E;
        break;
    case 'n':
        op->kind = PF_OPEN_N;
        if (starts_with(w6, "-a"))
            op->flags |= PF_OF_A;
        else if (starts_with(w6, "-l"))
            op->flags |= PF_OF_L;
        else if (starts_with(w6, "-n"))
            op->flags |= PF_OF_N;
        break;
    case 'r':
        op->kind = PF_OPEN_R;
        break;
    default:
        break;
    }
    // Has to come last: pfutl_group_args tests the kind set above and adds its own flag to those
    // collected so far.
    return pfutl_group_args(status, op, count, words);
}

int32_t pfutl_float_format(AsfStatus *status, int32_t count, char **words, PeerFormats *formats)
{
    (void)status;
    int32_t code = 1;
    // parse_request calls this while the password word is still in the array, so the fifth word is
    // the service text when there is a password and the first option word otherwise. "-fIEEEI"
    // gives 0, "-fIEEEM" or a bare "-f" gives 16, and no such word leaves 1.
    for (int32_t i = 4; i < count; i++) {
        if (!starts_with(words[i], "-f")) continue;
        code = strcmp(words[i] + 2, own_float_format) == 0 ? 0 : 16;
        break;
    }
    formats->int_format[0] = formats->int_format[1] = formats->int_format[2] = 16;
    formats->float_format = code;
    formats->float_format2 = code;
    formats->last = 0;
    return 0;
}

/* The environment pairs of the NAME=VALUE words from the fifth on. */
static int32_t parse_env(AsfStatus *status, int32_t count, char **words, rt_connenv_t **out)
{
    auto *env = (rt_connenv_t *)asf_calloc(nullptr, sizeof(rt_connenv_t));
    if (env == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    *out = env;
    int32_t n = 0;
    // This test and the one in the filling loop must agree, since the arrays are sized from this
    // count.
    for (int32_t i = 4; i < count; i++)
        if (words[i][0] != '-' && strchr(words[i], '=') != nullptr) n++;
    // A line without pairs gives an empty list, not a null one.
    if (n == 0) return 0;
    env->names = (char **)asf_calloc(nullptr, (size_t)n * sizeof(char *));
    env->values = (char **)asf_calloc(nullptr, (size_t)n * sizeof(char *));
    if (env->names == nullptr || env->values == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    // Set only once both arrays exist, so a list with a count always has its arrays, even when a
    // copy fails later.
    env->count = n;
    int32_t k = 0;
    for (int32_t i = 4; i < count; i++) {
        // Only the first '=' separates, so "A=B=C" gives name "A" and value "B=C".
        const char *eq = words[i][0] != '-' ? strchr(words[i], '=') : nullptr;
        if (eq == nullptr) continue;
        env->names[k] = pf_strndup(words[i], (size_t)(eq - words[i]));
        env->values[k] = pf_strndup(eq + 1, strlen(eq + 1));
        if (env->names[k] == nullptr || env->values[k] == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
        k++;
    }
    return 0;
}

static char *dup_word(int32_t count, char **words, int32_t i)
{
    // Null means either that there is no such word or that memory ran out; the caller tells them
    // apart by the word count.
    return i < count ? pf_strndup(words[i], strlen(words[i])) : nullptr;
}

static int32_t parse_request(AsfStatus *status, rscbufctl *buf, int32_t *version, ServiceBlock **service,
                             ConnectPayload **payload, rt_connenv_t **env, ClientIdentity *identity,
                             PeerFormats *formats, PfMRecord &m)
{
    char *words[PF_TEXT_WORDS_MAX];
    int32_t count = pfutl_split_words(buf, PF_TEXT_WORDS_MAX, words);
    if (count < 0) return pf_fail(status, PF_SRC, __LINE__);
    *version = 0;
    *service = nullptr;
    *payload = nullptr;
    *env = nullptr;

    bool have_m = false;
    // Searched from the end because the builder puts this word last, so an earlier word that
    // begins with ':' is not taken for it.
    for (int32_t i = count - 1; i >= 4; i--) {
        if (words[i][0] != ':') continue;
        rscbufctl word = {};
        word.p = (uint8_t *)words[i] + 1;
        word.size = (int32_t)strlen(words[i] + 1);
        int32_t form = PF_TAG_M;
        int32_t rc = pfutl_b64_request(status, 2, &word, &form, &m, version, service, payload, env, identity, formats);
        // A word that held a whole body has already filled all outputs, so the rest of the line is
        // not read. For an 'm' record parsing goes on with the words.
        if (form == PF_TAG_BODY || rc != 0) return rc;
        have_m = true;
        break;
    }
    *version = have_m ? m.version : 0;
    // Must run before the password word is dropped below, as its search start counts that word.
    pfutl_float_format(status, count, words, formats);

    auto *sb = (ServiceBlock *)asf_calloc(nullptr, sizeof(ServiceBlock));
    if (sb == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    *service = sb;
    sb->user_kind = 1;
    sb->user = dup_word(count, words, 1);
    if (count < 3) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    if (starts_with(words[2], "-p")) {
        sb->password = pf_strndup(words[2] + 2, strlen(words[2] + 2));
        if (sb->password == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
        /* The password does not stay readable in the received line. */
        memset(words[2] + 1, 0, strlen(words[2] + 1));
        // Dropping the password word puts the version at index 2, the service text at 3 and the
        // options at 4, with or without a password. Of 7 words, the last 4 pointers move down and
        // 6 remain.
        memmove(&words[2], &words[3], (size_t)(count - 3) * sizeof(char *));
        count--;
    }
    // Without an 'm' word the default name is copied with its NUL, 8 bytes; with one, all 12 bytes
    // are taken and the last is then forced to NUL.
    memcpy(sb->name, have_m ? m.name : server_program, have_m ? sizeof sb->name : sizeof server_program);
    sb->name[11] = '\0';
    sb->client_version = dup_word(count, words, 2);
    sb->service_text = dup_word(count, words, 3);
    // A null text whose word exists means the copy failed. A word that is absent from the line
    // leaves its text null without an error.
    if ((count > 1 && sb->user == nullptr) || (count > 2 && sb->client_version == nullptr) ||
        (count > 3 && sb->service_text == nullptr))
        return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
    if (have_m) {
        // The text changes owner; clearing the record's pointer keeps pf_m_record_free in
        // pf_text_request from freeing it a second time.
        sb->protocol = m.protocol;
        m.protocol = nullptr;
        sb->level = m.level;
        sb->word1 = m.word1;
        sb->word2 = m.word2;
        sb->family = m.family;
    } else {
        sb->family.version = 50;
        sb->family.word3 = 1;
    }

    // A payload that came with the 'm' word is kept, and the option words are then not read.
    if (*payload == nullptr) {
        auto *pl = (ConnectPayload *)asf_calloc(nullptr, sizeof(ConnectPayload));
        if (pl == nullptr) return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
        pl->kind = PF_PAYLOAD_OPEN;
        pl->record = asf_calloc(nullptr, sizeof(OpenParams));
        if (pl->record == nullptr) {
            asf_free(nullptr, pl);
            return pf_error(status, ASF_E_NOMEM, PF_SRC, __LINE__);
        }
        *payload = pl;
        auto *op = (OpenParams *)pl->record;
        if (pfutl_parse_text(status, op, count, words) != 0) return -1;
        // Overrides the kind and flags read from the words: kind XD with a database was written as
        // "-dstores", which reads as D until this line restores it. The option words are still
        // needed for the database and the texts.
        if (have_m) {
            op->kind = m.open_kind;
            op->flags = m.open_flags;
            // Copied and not moved, because the record still frees its own server text afterwards.
            if (set_word(status, &op->server, m.server) != 0) return -1;
        }
    }
    // As with the payload, pairs that came with the 'm' word win over NAME=VALUE words.
    if (*env == nullptr && parse_env(status, count, words, env) != 0) return -1;
    // With an 'm' word the identity was already filled through m.identity and must not be reset
    // here.
    if (!have_m) pf_identity_restart(identity);
    return 0;
}

int32_t pf_text_request(AsfStatus *status, int32_t mode, rscbufctl *buf, int32_t *version, ServiceBlock **service,
                        ConnectPayload **payload, rt_connenv_t **env, ClientIdentity *identity,
                        PeerFormats *formats)
{
    if (version == nullptr) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    if (mode == 1)
        return build_request(status, buf, version, service != nullptr ? *service : nullptr,
                             payload != nullptr ? *payload : nullptr, env != nullptr ? *env : nullptr, identity);
    // Only parsing needs these two; building passes the identity on as it is and does not use
    // formats.
    if (identity == nullptr || formats == nullptr) return pf_error(status, ASF_E_MUTEX, PF_SRC, __LINE__);
    /* Records the caller gave no reference for are decoded and dropped. */
    ServiceBlock *own_service = nullptr;
    ConnectPayload *own_payload = nullptr;
    rt_connenv_t *own_env = nullptr;
    // Held here so that a single call below frees its texts whichever way parse_request returns.
    PfMRecord m = {};
    m.identity = identity;
    int32_t rc = parse_request(status, buf, version, service != nullptr ? service : &own_service,
                               payload != nullptr ? payload : &own_payload, env != nullptr ? env : &own_env, identity,
                               formats, m);
    pf_m_record_free(&m);
    // These stay null where the caller gave its own references, so its records are not touched.
    asf_service_free(nullptr, own_service);
    asf_payload_free(nullptr, own_payload);
    asf_env_free(nullptr, own_env);
    return rc;
}
