/*
** The collation section of a locale object and the data built from it: the
** weights of every level, collating elements and expansions, the lists of
** ignored and equivalent characters, the per-level byte expansion tables
** and element start flags; the choice of a context's three collation
** methods, the methods that hand collation to the ICU bridge, and the
** encoder that turns the section's wide characters back into bytes.
*/
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "locale/core/gl_collate.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_read.h"

namespace
{


/* At most 15 characters of 4 bytes, and the four NUL bytes. */
constexpr size_t CHARS_TEXT = 15 * 4 + 4;

// Returns -1 after setting the cell, so a reader can report and leave in one return statement.
int32_t fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
    return -1;
}

/* A weight as the methods will read it: an expansion reference must name
** an expansion, a weight must not pass the declared largest. */
bool weight_ok(const GlLocale *loc, uint16_t v)
{
    // The code flag is tested before the expansion flag, so a value carrying both is checked as a
    // weight and not as an expansion number. build_byte_tables reads such a value the same way.
    if (v & GL_WEIGHT_WITH_CODE) return static_cast<int32_t>(v & GL_WEIGHT_VALUE) <= loc->largest_weight;
    // Expansion numbers count from 0: with 3 expansions, 0 to 2 pass and 3 is refused. The later
    // lookups in loc->expansions rely on this.
    if (v & GL_WEIGHT_EXPANSION) return static_cast<int32_t>(v & GL_WEIGHT_VALUE) < loc->expansion_count;
    // Values up to the ignore weight pass whatever largest weight the section declares.
    if (v <= GL_WEIGHT_IGNORE) return true;
    return static_cast<int32_t>(v) <= loc->largest_weight;
}

/* The count and characters of an element or expansion, then (after the
** element's position) its newline. */
int32_t read_chars(FILE *stream, GlLocale *loc, int32_t *count, gl_wchar_t **chars, uint16_t *position)
{
    // One hex digit holds the count, so it is at most 15, which CHARS_TEXT depends on.
    auto n = static_cast<int32_t>(gl_read_hex(stream, 1));
    /* An empty element or expansion has nothing to weigh. */
    if (n == 0) return fail(loc, GL_EBADFILE);
    // Expansions have no position of their own and pass null here.
    if (position != nullptr) {
        *position = static_cast<uint16_t>(gl_read_hex(stream, 4));
        // The position later indexes the per-position vectors of Classes, which have last_position
        // + 1 entries.
        if (*position > loc->last_position) return fail(loc, GL_EBADFILE);
    }
    *chars = static_cast<gl_wchar_t *>(gl_mem_alloc(static_cast<size_t>(n) * sizeof(gl_wchar_t)));
    if (*chars == nullptr) return fail(loc, GL_ENOMEM);
    *count = n;
    for (int32_t i = 0; i < n; i++)
        (*chars)[i] = gl_read_hex(stream, 8);
    if (!gl_read_newline(stream)) return fail(loc, GL_EBADFILE);
    // coll_factor is raised to the longest element or expansion seen: after lengths 2, 5 and 3 it
    // is at least 5.
    if (n > loc->coll_factor) loc->coll_factor = n;
    return 0;
}

// Reads element_count elements, which the caller has set beforehand. A failure leaves the array in
// the context with the entries read so far.
int32_t read_elements(FILE *stream, GlLocale *loc)
{
    int32_t e = loc->element_count;
    if (e == 0) return 0;
    // The array is zeroed, so entries not reached before a failure have a count of 0 and no
    // characters.
    loc->elements = static_cast<GlCollElement *>(_gl_ext_calloc(static_cast<size_t>(e), sizeof(GlCollElement)));
    if (loc->elements == nullptr) return fail(loc, GL_ENOMEM);
    for (int32_t i = 0; i < e; i++) {
        GlCollElement *el = &loc->elements[i];
        if (read_chars(stream, loc, &el->count, &el->chars, &el->position) != 0) return -1;
    }
    return 0;
}

// Works as read_elements does, but an expansion line carries no position. The order of the lines
// gives each expansion the number by which weights refer to it.
int32_t read_expansions(FILE *stream, GlLocale *loc)
{
    int32_t x = loc->expansion_count;
    if (x == 0) return 0;
    loc->expansions = static_cast<GlCollExpansion *>(_gl_ext_calloc(static_cast<size_t>(x), sizeof(GlCollExpansion)));
    if (loc->expansions == nullptr) return fail(loc, GL_ENOMEM);
    for (int32_t i = 0; i < x; i++) {
        GlCollExpansion *ex = &loc->expansions[i];
        if (read_chars(stream, loc, &ex->count, &ex->chars, nullptr) != 0) return -1;
    }
    return 0;
}

/* What the full form's rows make: ignore positions, classes of equally
** weighed positions, expansion pairs, and the texts attached to them. The
** texts it still holds are freed with it. */
struct Classes {
    std::vector<uint8_t> ignore;   /* per position */
    std::vector<int32_t> class_of; /* per position, -1 for none */
    int32_t class_count = 0;
    // Together with class_count this tells read_full_rows whether there is anything to make lists
    // from.
    bool any_ignore = false;
    // Holds at most one pair per expansion: the first position whose levels all refer to it.
    std::vector<std::pair<int32_t, int32_t>> pairs; /* (expansion, position) */
    std::vector<uint8_t> pair_seen;                 /* per expansion */
    // Maps a row of weights to the first position that had it, which is how equal rows find each
    // other.
    std::map<std::array<uint16_t, GL_MAX_LEVELS>, int32_t> first_row;
    std::vector<char *> ignore_texts;
    // Indexed by class number; new_class adds the entry in step with class_count.
    std::vector<std::vector<char *>> class_texts;

    // Runs on early returns and when an allocation throws. make_lists clears the vectors whose
    // texts it has given to the context, so those are not freed here.
    ~Classes()
    {
        for (char *t : ignore_texts)
            gl_mem_free(t);
        for (auto &c : class_texts)
            for (char *t : c)
                gl_mem_free(t);
    }

    // Opens a class with position as its first member and returns the number, which is also the
    // index of its texts.
    int32_t new_class(int32_t position)
    {
        class_of[static_cast<size_t>(position)] = class_count;
        class_texts.emplace_back();
        return class_count++;
    }
};

/* Classifies row p whose weights are in the context. */
void classify_row(const GlLocale *loc, Classes &k, int32_t p)
{
    int32_t levels = loc->level_count;
    bool all_ones = true, marked = false, same_ref = true;
    uint16_t ref = 0;
    // Unused levels stay zero, so whole arrays can be compared as map keys.
    std::array<uint16_t, GL_MAX_LEVELS> row{};
    for (int32_t l = 0; l < levels; l++) {
        uint16_t v = loc->weights[l][p];
        row[static_cast<size_t>(l)] = v;
        // A weight with the code flag keeps the row out of the classes, even when an earlier row
        // has the same weights.
        if (v & GL_WEIGHT_WITH_CODE) {
            marked = true;
            same_ref = all_ones = false;
        } else if (v & GL_WEIGHT_EXPANSION) {
            // ref takes the first reference of the row. The expansion flag makes a reference
            // nonzero, so 0 can mean none yet.
            if (ref == 0) ref = v;
            if (v != ref) same_ref = false;
            all_ones = false;
        } else if (v == GL_WEIGHT_IGNORE) {
            same_ref = false;
        } else {
            same_ref = all_ones = false;
        }
    }
    auto pos = static_cast<size_t>(p);
    auto found = k.first_row.find(row);
    int32_t earlier = found != k.first_row.end() ? found->second : -1;
    // Only the first position with these weights is stored, so all later equal rows are led to the
    // same one.
    if (found == k.first_row.end()) k.first_row.emplace(row, p);
    // The row is ignored only when each level has the ignore weight; such a row joins no class.
    if (all_ones) {
        k.ignore[pos] = 1;
        k.any_ignore = true;
    } else if (!marked && earlier >= 0) {
        // The class is opened only when a second equal row turns up. If positions 5, 9 and 12 all
        // weigh {7, 3}, row 9 opens class 0 for position 5 and joins it, and row 12 joins it too.
        int32_t c = k.class_of[static_cast<size_t>(earlier)];
        if (c < 0) c = k.new_class(earlier);
        k.class_of[pos] = c;
    }
    // Every level refers to the same expansion, so the position weighs the same as the expansion's
    // characters. If row 40 is the first to refer to expansion 3 throughout, the pair (3, 40) is
    // kept.
    if (same_ref && levels > 0) {
        int32_t r = ref & GL_WEIGHT_VALUE;
        if (!k.pair_seen[static_cast<size_t>(r)]) {
            k.pair_seen[static_cast<size_t>(r)] = 1;
            k.pairs.emplace_back(r, p);
        }
        // The position gets a class even with no equal row, because make_lists attaches the
        // expansion's text to it.
        if (k.class_of[pos] < 0) k.new_class(p);
    }
}

/* A copy of bytes with four NUL bytes after them. */
char *text_of(const char *bytes, size_t n)
{
    // The four NUL bytes end the text for characters of up to four bytes. The caller owns the
    // copy.
    auto *t = static_cast<char *>(gl_mem_alloc(n + 4));
    if (t == nullptr) throw std::bad_alloc();
    memcpy(t, bytes, n);
    memset(t + n, 0, 4);
    return t;
}

/* Attaches a text under a weight position: to the ignore texts when the
** position is ignored, and to the texts of the position's class. */
void attach(Classes &k, int32_t key, const char *bytes, size_t n)
{
    auto pos = static_cast<size_t>(key);
    if (k.ignore[pos]) {
        // The slot is made before the copy, so growing the vector cannot fail while a new text has
        // no owner.
        k.ignore_texts.push_back(nullptr);
        k.ignore_texts.back() = text_of(bytes, n);
    }
    int32_t c = k.class_of[pos];
    if (c >= 0) {
        auto &texts = k.class_texts[static_cast<size_t>(c)];
        texts.push_back(nullptr);
        texts.back() = text_of(bytes, n);
    }
}

/* The bytes of count wide characters; false (GL_EILSEQ in the cell) when
** one is no character. */
bool encode(GlLocale *loc, const gl_wchar_t *chars, int32_t count, char *out, size_t *n)
{
    *n = 0;
    for (int32_t i = 0; i < count; i++) {
        // out needs room for the longest form of every character; the callers' CHARS_TEXT buffer
        // covers the 15 that read_chars allows.
        int32_t len = _gl_sl_wctomb(loc, out + *n, chars[i]);
        if (len < 0) return false;
        *n += static_cast<size_t>(len);
    }
    return true;
}

/* Every character of the collation table, depth first in byte order. */
void attach_all(const MbTable *t, const MbNode *node, Classes &k, uint8_t *key, int32_t depth)
{
    // The depth test keeps writes to key within its MBT_MAX_KEY bytes.
    if (node->state_map == nullptr || depth >= MBT_MAX_KEY) return;
    for (int32_t b = 0; b < 256; b++) {
        key[depth] = static_cast<uint8_t>(b);
        if (node->state_map[b] == MBT_END) {
            // A node without a value page gives its characters the table's default value.
            // Otherwise byte b has its slot at b shifted by slot_shift: with a shift of 1, byte
            // 0x41 is at offset 130.
            const uint8_t *slot = node->value_page != nullptr
                                      ? node->value_page + (static_cast<size_t>(b) << t->slot_shift)
                                      : t->default_value;
            uint16_t position;
            memcpy(&position, slot, sizeof position);
            // gl_read_collate has checked that every position in the table is at most
            // last_position, so both vectors can be indexed with it.
            if (k.ignore[position] || k.class_of[position] >= 0)
                attach(k, position, reinterpret_cast<const char *>(key), static_cast<size_t>(depth) + 1);
        } else if (node->state_map[b] == MBT_INNER) {
            // key keeps the bytes chosen so far as the prefix, and the deeper level writes only
            // behind them.
            attach_all(t, &node->children[node->child_index[b]], k, key, depth + 1);
        }
    }
}

/* Gives the ignore positions and classes their texts and makes the two
** lists: 0, or -1 with the reason in the cell. */
int32_t make_lists(GlLocale *loc, Classes &k)
{
    char buf[CHARS_TEXT];
    size_t n = 0;
    // Elements come first, then expansions, then table characters. The order matters because the
    // last text of a class becomes its representative.
    for (int32_t i = 0; i < loc->element_count; i++) {
        const GlCollElement &el = loc->elements[i];
        if (!encode(loc, el.chars, el.count, buf, &n)) return -1;
        attach(k, el.position, buf, n);
    }
    for (const auto &pr : k.pairs) {
        const GlCollExpansion &ex = loc->expansions[pr.first];
        if (!encode(loc, ex.chars, ex.count, buf, &n)) return -1;
        attach(k, pr.second, buf, n);
    }
    uint8_t key[MBT_MAX_KEY];
    // Coming last, a table character is the representative of any class that has one, and it is
    // the last such character in byte order.
    attach_all(loc->coll_table, &loc->coll_table->root, k, key, 0);

    if (!k.ignore_texts.empty()) {
        auto *list = static_cast<char **>(gl_mem_alloc((k.ignore_texts.size() + 1) * sizeof(char *)));
        if (list == nullptr) return fail(loc, GL_ENOMEM);
        memcpy(list, k.ignore_texts.data(), k.ignore_texts.size() * sizeof(char *));
        list[k.ignore_texts.size()] = nullptr;
        loc->ignore_list = list;
        // The context owns the texts from here; clearing the vector keeps the destructor from
        // freeing them.
        k.ignore_texts.clear();
    }
    size_t pairs = 0;
    // A class of n texts gives n - 1 pairs, so classes of 3, 1 and 2 texts give 3 pairs.
    for (const auto &c : k.class_texts)
        if (c.size() > 1) pairs += c.size() - 1;
    if (pairs == 0) return 0;
    // One more entry than there are pairs, for the null pair that ends the list.
    auto *equiv = static_cast<GlEquivPair *>(_gl_ext_calloc(pairs + 1, sizeof(GlEquivPair)));
    if (equiv == nullptr) return fail(loc, GL_ENOMEM);
    size_t at = 0;
    for (auto &c : k.class_texts) {
        /* A class of one text pairs nothing; its text stays with k. */
        if (c.size() < 2) continue;
        // Texts a, b and c give the pairs {a, c} and {b, c}. The pairs of a class share one
        // representative pointer, so whoever frees the list must free it once per class.
        char *rep = c.back();
        for (size_t i = 0; i + 1 < c.size(); i++)
            equiv[at++] = GlEquivPair{c[i], rep};
        c.clear();
    }
    equiv[at] = GlEquivPair{nullptr, nullptr};
    loc->equiv_list = equiv;
    return 0;
}

/* The full form: one line per position, classified as it is read. */
int32_t read_full_rows(FILE *stream, GlLocale *loc)
{
    int32_t levels = loc->level_count;
    int32_t last = loc->last_position;
    // Growing the containers and text_of can throw. The exception is turned into GL_ENOMEM here,
    // before it could leave through the extern "C" reader.
    try {
        Classes k;
        // Positions run from 0 to last inclusive, hence one entry more than last.
        k.ignore.assign(static_cast<size_t>(last) + 1, 0);
        k.class_of.assign(static_cast<size_t>(last) + 1, -1);
        k.pair_seen.assign(GL_LC_EXPANSION_MAX, 0);
        for (int32_t p = 0; p <= last; p++) {
            for (int32_t l = 0; l < levels; l++) {
                auto v = static_cast<uint16_t>(gl_read_hex(stream, 4));
                if (!weight_ok(loc, v)) return fail(loc, GL_EBADFILE);
                loc->weights[l][p] = v;
            }
            if (levels > 0 && !gl_read_newline(stream)) return fail(loc, GL_EBADFILE);
            // The row must be complete in loc->weights, since classify_row reads it from there.
            classify_row(loc, k, p);
        }
        // Without ignored positions or classes both lists would be empty, so the walk over the
        // table is spared.
        if (!k.any_ignore && k.class_count == 0) return 0;
        return make_lists(loc, k);
    } catch (const std::bad_alloc &) {
        return fail(loc, GL_ENOMEM);
    }
}

// The simple form separates weights by blanks and is not checked for a newline per row. It
// classifies nothing, so no ignore or equivalence list is made from it.
int32_t read_simple_rows(FILE *stream, GlLocale *loc)
{
    for (int32_t p = 0; p <= loc->last_position; p++) {
        for (int32_t l = 0; l < loc->level_count; l++) {
            gl_skip_blank(stream);
            auto v = static_cast<uint16_t>(gl_read_hex(stream, 4));
            if (!weight_ok(loc, v)) return fail(loc, GL_EBADFILE);
            loc->weights[l][p] = v;
        }
    }
    return 0;
}

// Needs the table, weights, elements and expansions in place, so it runs last. Each level gets 256
// pointers, null unless that byte's weight at the level is an expansion reference.
int32_t build_byte_tables(GlLocale *loc)
{
    for (int32_t l = 0; l < loc->level_count; l++) {
        auto **table =
            static_cast<GlCollExpansion **>(_gl_ext_calloc(256, sizeof(GlCollExpansion *)));
        if (table == nullptr) return fail(loc, GL_ENOMEM);
        loc->byte_expansions[l] = table;
        for (uint32_t b = 0; b < 256; b++) {
            // The byte value is looked up as a wide character; null means the table has no
            // character for it.
            const void *v = mbt_lookup_wc(loc, loc->coll_table, b);
            if (v == nullptr) continue;
            uint16_t position;
            memcpy(&position, v, sizeof position);
            uint16_t w = loc->weights[l][position];
            // Both flags are masked so that a weight with the code flag is not taken for a
            // reference. weight_ok has already bounded the expansion number.
            if ((w & (GL_WEIGHT_EXPANSION | GL_WEIGHT_WITH_CODE)) == GL_WEIGHT_EXPANSION)
                table[b] = &loc->expansions[w & GL_WEIGHT_VALUE];
        }
    }
    /* Bytes that are no character left GL_EILSEQ behind. */
    _gl_set_error(loc, 0);
    if (loc->element_count > 0) {
        auto *flags = static_cast<int32_t *>(_gl_ext_calloc(256, sizeof(int32_t)));
        if (flags == nullptr) return fail(loc, GL_ENOMEM);
        // element_start is a 256-entry flag array over first characters: an element of 'c' and 'h'
        // sets the flag of 'c'. First characters of 256 or more have no entry and are passed over.
        loc->element_start = flags;
        for (int32_t i = 0; i < loc->element_count; i++)
            if (loc->elements[i].chars[0] < 256) flags[loc->elements[i].chars[0]] = 1;
    }
    return 0;
}

// The caller names the function type, which must fit the slot, as the cast checks nothing. A null
// result has already put GL_ENOFILE in the cell.
template <typename Fn> Fn bridge_entry(GlLocale *loc, int32_t index)
{
    Fn fn = reinterpret_cast<Fn>(_gl_glu_fn(index));
    if (fn == nullptr) _gl_set_error(loc, GL_ENOFILE);
    return fn;
}

} // namespace

extern "C" {

// The first line chooses the kind of section, and the order of reading below is the order of the
// data. A failure returns -1 and leaves what was stored so far in the context.
int32_t gl_read_collate(FILE *stream, GlLocale *loc)
{
    char line[GL_LC_LINE];
    if (_gl_ext_fgets(line, sizeof line, stream) == nullptr || gl_line_truncated(line))
        return fail(loc, GL_EBADFILE);
    // This kind has no further data to read here; gl_choose_collation picks its methods by
    // coll_kind alone. The newline is part of the comparison, so the line must match exactly.
    if (strcmp(line, "thai_smo\n") == 0) {
        loc->coll_kind = 2;
        return 0;
    }
    if (strcmp(line, "as_specified\n") != 0) {
        loc->coll_kind = 0;
        return fail(loc, GL_EBADFILE);
    }
    loc->coll_kind = 1;
    // The table object must exist before the call; a null one is reported as lack of memory.
    if (loc->coll_table == nullptr) return fail(loc, GL_ENOMEM);
    if (mbt_read(stream, loc->coll_table, MBT_MAX_KEY, _gl_lc_read_u16) != 0) {
        uint32_t e = mbt_read_error(loc->coll_table);
        // The table reader's own error goes first, and GL_EBADFILE stands in when it left none.
        return fail(loc, e != 0 ? static_cast<int32_t>(e) : GL_EBADFILE);
    }
    loc->plain_coll = gl_read_int(stream);
    if (!gl_read_newline(stream)) return fail(loc, GL_EBADFILE);
    int32_t last = gl_read_int(stream);
    int32_t levels = gl_read_int(stream);
    int32_t elements = gl_read_int(stream);
    int32_t expansions = gl_read_int(stream);
    int32_t largest = gl_read_int(stream);
    if (!gl_read_newline(stream)) return fail(loc, GL_EBADFILE);
    /* The context holds 8 levels; positions, and expansion numbers in a
    ** weight, have 16 and 14 bits. */
    if (last < 0 || last > GL_LC_POSITION_MAX || levels < 0 || levels > GL_MAX_LEVELS || elements < 0 ||
        elements > GL_LC_ELEMENT_MAX || expansions < 0 || expansions > GL_LC_EXPANSION_MAX)
        return fail(loc, GL_EBADFILE);
    // Set before the elements and rows are read, because read_chars and weight_ok check against
    // these two fields.
    loc->last_position = last;
    loc->largest_weight = largest;
    /* Every character's position must index the weights. */
    if (!_gl_lc_table_within(loc->coll_table, static_cast<uint32_t>(last))) return fail(loc, GL_EBADFILE);

    loc->level_count = levels;
    for (int32_t l = 0; l < levels; l++) {
        loc->level_flags[l] = gl_read_hex(stream, 4);
        loc->weights[l] = static_cast<uint16_t *>(_gl_ext_calloc(static_cast<size_t>(last) + 1, sizeof(uint16_t)));
        if (loc->weights[l] == nullptr) return fail(loc, GL_ENOMEM);
    }
    if (levels > 0 && !gl_read_newline(stream)) return fail(loc, GL_EBADFILE);

    loc->element_count = elements;
    if (read_elements(stream, loc) != 0) return -1;
    // The count must be in the context before the rows are read, since weight_ok tests references
    // against it.
    loc->expansion_count = expansions;
    if (read_expansions(stream, loc) != 0) return -1;

    // A plain_coll of 1 means the simple form; any other value is read as the full form.
    int32_t r = loc->plain_coll == 1 ? read_simple_rows(stream, loc) : read_full_rows(stream, loc);
    if (r != 0) return -1;
    return build_byte_tables(loc);
}

// Sets the compare, bounded compare and transform methods from coll_kind and, for a single-byte
// context, from the features the section uses. It must run after the section is loaded, as it
// reads its counts and level flags.
void gl_choose_collation(GlLocale *loc)
{
    if (loc->coll_kind == 2) {
        loc->coll = _gl_thaismocoll;
        loc->fcoll = _qrv_gl_thaismoncoll;
        loc->xfrm = _gl_thaismoxfrm;
        return;
    }
    if (loc->coll_kind == 3) {
        loc->coll = gl_icu_coll;
        loc->fcoll = gl_icu_fcoll;
        loc->xfrm = gl_icu_xfrm;
        return;
    }
    // The general methods are set first and remain for multibyte contexts and for combinations
    // that no branch below takes. The transform is the same for all of these.
    loc->xfrm = gl_full_mbsxfrm;
    loc->coll = _gl_im_mbscoll;
    loc->fcoll = _qrv_gl_im_mbfscoll;
    /* The fast methods hold at most seven characters of an expansion. */
    if (!loc->single_byte || !_gl_coll_fast_fits(loc)) return;
    int32_t e = loc->element_count > 0 ? 1 : 0;
    int32_t x = loc->expansion_count > 0 ? 1 : 0;
    int32_t b = 0;
    int32_t levels = loc->level_count < GL_MAX_LEVELS ? loc->level_count : GL_MAX_LEVELS;
    for (int32_t l = 0; l < levels; l++)
        if (loc->level_flags[l] == 2) b = 1;
    // s counts the features present, so s == 1 means exactly the one tested. With 4 elements, no
    // expansions and no level flag of 2, e and s are 1 and the element methods are chosen.
    // Elements or expansions together with b keep the general methods.
    int32_t s = e + x + b;
    if (x == 1 && s == 1) {
        loc->coll = _gl_is_mbscoll_exp;
        loc->fcoll = _qrv_gl_is_mbfscoll_exp;
    } else if (e == 1 && s == 1) {
        loc->coll = _gl_is_mbscoll_elem;
        loc->fcoll = _qrv_gl_is_mbfscoll_elem;
    } else if (s == 0 || (b == 1 && s == 1)) {
        loc->coll = _gl_is_mbscoll_back;
        loc->fcoll = _qrv_gl_is_mbfscoll_back;
    } else if (e == 1 && x == 1 && b == 0) {
        loc->coll = _gl_is_mbscoll_exp_elem;
        loc->fcoll = _qrv_gl_is_mbfscoll_exp_elem;
    }
}

// Compares two terminated strings, passing -1 for both lengths. A result of 0 can also mean that
// the entry point is missing, so a caller that must tell the two apart has to look at the
// context's cell.
int gl_icu_coll(GlLocale *loc, const char *a, const char *b)
{
    // The slot is read in place to spare a call on each compare.
    auto fn = reinterpret_cast<glu_mbscoll_t>(_gl_glu_entry(GLU_mbscoll));
    if (fn == nullptr) {
        _gl_set_error(loc, GL_ENOFILE);
        return 0;
    }
    int16_t status = 0;
    // Handles are stored from category 2 on, hence the subtraction.
    int32_t r = fn(loc->icu.handle[GL_COLLATE - 2], a, -1, b, -1, &status);
    if (status > 0) _gl_set_error(loc, status);
    return r;
}

// The counterpart of gl_icu_coll for bounded strings: the lengths are handed on as given. It too
// returns 0 when the entry point is missing.
int gl_icu_fcoll(GlLocale *loc, const char *a, int32_t alen, const char *b, int32_t blen)
{
    auto fn = bridge_entry<glu_mbscoll_t>(loc, GLU_mbscoll);
    if (fn == nullptr) return 0;
    int16_t status = 0;
    int32_t r = fn(loc->icu.handle[GL_COLLATE - 2], a, alen, b, blen, &status);
    if (status > 0) _gl_set_error(loc, status);
    return r;
}

int gl_icu_xfrm(GlLocale *loc, char *dst, const char *src, int32_t size)
{
    auto fn = bridge_entry<glu_mbsxfrm_t>(loc, GLU_mbsxfrm);
    if (fn == nullptr) return 0;
    int16_t status = 0;
    // The wrapper takes the size right after the destination, unlike this method's own parameter
    // order.
    int32_t r = fn(loc->icu.handle[GL_COLLATE - 2], dst, size, src, &status);
    if (status > 0) _gl_set_error(loc, status);
    return r;
}

// Splits the wide character into bytes, highest first, and accepts them only if they spell a
// complete key of the collation table. Returns the byte count, or -1 with GL_EILSEQ; no terminator
// is written.
int32_t _gl_sl_wctomb(GlLocale *loc, char *out, gl_wchar_t wc)
{
    const MbTable *t = loc->coll_table;
    // The count starts at the table's shortest key and grows until the value fits. With a shortest
    // key of 1, 0x8140 takes two bytes, 0x81 and 0x40; with a shortest key of 2, 0x41 becomes 0x00
    // and 0x41.
    int32_t count = t != nullptr ? mbt_min_key(t) : 0;
    if (wc > 0xFF && count < 2) count = 2;
    if (wc > 0xFFFF && count < 3) count = 3;
    if (wc > 0xFFFFFF) count = 4;
    if (t == nullptr || count < 1 || count > MBT_MAX_KEY) return fail(loc, GL_EILSEQ);
    uint8_t bytes[MBT_MAX_KEY];
    for (int32_t i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(wc >> (8 * (count - 1 - i)));
    const MbNode *node = &t->root;
    for (int32_t i = 0; i < count; i++) {
        uint8_t state = node->state_map != nullptr ? node->state_map[bytes[i]] : MBT_NONE;
        // Each byte but the last must lead to an inner node and the last must end a key, so a mere
        // prefix or an overlong sequence is refused.
        if (i + 1 < count) {
            if (state != MBT_INNER) return fail(loc, GL_EILSEQ);
            node = &node->children[node->child_index[bytes[i]]];
        } else if (state != MBT_END) {
            return fail(loc, GL_EILSEQ);
        }
    }
    // out is written only after the whole key is found, so a failure leaves it untouched.
    memcpy(out, bytes, static_cast<size_t>(count));
    return count;
}

} /* extern "C" */
