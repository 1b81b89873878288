/*
** Conversion with a loaded converter. The plain routines share one
** contract: advance the caller's pointers and counts character by
** character, write a character only when all of it fits, and stop at the
** first character that cannot be converted. The general and byte routines
** read the root of the entry table through a per-byte summary made at load
** (output bytes packed, validity and flags), so that a single-byte character
** costs one table read and runs of ASCII that map to themselves are copied
** a word at a time; longer keys walk the rest of the trie inline. Nothing
** here allocates while converting.
*/
#include "locale/core/gl_cvconv.h"

#include <bit>
#include <climits>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_file.h"
#include "locale/core/gl_glu.h"

/* What the table's root says of one byte, made at load. */
struct CvDirect {
    uint32_t out; /* output bytes, the first in the low byte */
    uint8_t len;  /* how many */
    uint8_t kind; /* K_* below; 0 is a plain character */
    uint8_t pad[2];
};
static_assert(sizeof(CvDirect) == 8, "CvDirect layout");

struct CvAccel {
    CvDirect root[256];       /* by the root's state map: the general routine */
    CvDirect bytes[256];      /* by the root's value page alone: the byte routine */
    const MbNode *child[256]; /* the node a longer key goes on in */
    int32_t ascii_identity;   /* bytes 00 to 7F are plain characters of themselves */
};

namespace {

enum : uint8_t {
    K_SUBST = 1, /* a replacement character */
    K_END = 2,   /* the terminator's entry */
    K_WALK = 4,  /* the first byte of a longer key */
    K_NOKEY = 8, /* no key starts with this byte */
    K_BAD = 16,  /* a key whose entry is not a valid character */
};

const char MSG_LOOKUP[] = "Error in Translation.";
const char MSG_EILSEQ[] = "Error in Translation (GL_EILSEQ)";
const char MSG_E2BIG[] = "Error in Translation (GL_E2BIG)";


uint32_t pack(const uint8_t *bytes, uint32_t len)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < len; i++) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return v;
}

CvDirect direct_of(const uint8_t *entry)
{
    CvDirect d{};
    uint8_t ctl = entry[0];
    if ((ctl & CV_VALID_BITS) == 0) {
        d.kind = K_BAD;
        return d;
    }
    d.len = static_cast<uint8_t>(ctl & CV_OUT_COUNT);
    d.out = pack(entry + 1, d.len);
    d.kind = static_cast<uint8_t>(((ctl & CV_SUBST) != 0 ? K_SUBST : 0) | ((ctl & CV_END) != 0 ? K_END : 0));
    return d;
}

inline void put(uint8_t *o, uint32_t out, uint32_t len)
{
    switch (len) {
    case 4: o[3] = static_cast<uint8_t>(out >> 24); [[fallthrough]];
    case 3: o[2] = static_cast<uint8_t>(out >> 16); [[fallthrough]];
    case 2: o[1] = static_cast<uint8_t>(out >> 8); [[fallthrough]];
    case 1: o[0] = static_cast<uint8_t>(out); [[fallthrough]];
    default: break;
    }
}

/* The rest of a key whose first byte led to node: the entry, or null with
** *err GL_EINVAL (the input ends inside the key) or GL_EILSEQ. The same
** walk as the table's own lookup, without the call. */
inline const uint8_t *walk_rest(const MbTable *t, const MbNode *node, const uint8_t *p, int32_t left, int32_t *used,
                                int32_t *err)
{
    for (int32_t i = 1;; i++) {
        if (i >= left) {
            *err = GL_EINVAL;
            return nullptr;
        }
        if (i == MBT_MAX_KEY) {
            *err = GL_EILSEQ;
            return nullptr;
        }
        uint8_t b = p[i];
        uint8_t state = node->state_map != nullptr ? node->state_map[b] : MBT_NONE;
        if (state == MBT_INNER) {
            node = &node->children[node->child_index[b]];
            continue;
        }
        if (state == MBT_END) {
            *used = i + 1;
            if (node->value_page == nullptr) return t->default_value;
            return node->value_page + (static_cast<size_t>(b) << t->slot_shift);
        }
        *err = GL_EILSEQ;
        return nullptr;
    }
}

/* The caller's arguments, taken apart for a conversion loop. */
struct Io {
    const uint8_t *p;
    int32_t left;   /* input bytes left; INT32_MAX for a terminated input */
    bool term;      /* terminated input */
    uint8_t *o;     /* null: count only */
    int32_t room;
    int32_t subst;
};

bool begin(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom, int32_t *subst, Io *io)
{
    if (subst != nullptr) *subst = 0;
    if (in == nullptr || outroom == nullptr || *outroom < 0 || (inlen != nullptr && *inlen < 0) ||
        (*in == nullptr && (inlen == nullptr || *inlen > 0))) {
        _gl_set_error(cv, GL_EINVAL);
        return false;
    }
    io->p = reinterpret_cast<const uint8_t *>(*in);
    io->term = inlen == nullptr;
    io->left = io->term ? INT32_MAX : *inlen;
    io->o = out != nullptr ? reinterpret_cast<uint8_t *>(*out) : nullptr;
    io->room = *outroom;
    io->subst = 0;
    return true;
}

/* Writes the progress back; err 0 or the failure's code (already logged;
** 0 with failed set when a lookup stored its own code). */
int32_t finish(CvoConverter *cv, const Io &io, const char **in, int32_t *inlen, char **out, int32_t *outroom,
               int32_t *subst, int32_t err)
{
    *in = reinterpret_cast<const char *>(io.p);
    if (inlen != nullptr) *inlen = io.left;
    if (out != nullptr && io.o != nullptr) *out = reinterpret_cast<char *>(io.o);
    *outroom = io.room;
    if (subst != nullptr && io.subst) *subst = 1;
    if (err == 0) return 0;
    _gl_set_error(cv, err);
    return -1;
}

/* Checks an entry found by a walk: its code, with the message logged. */
int32_t entry_error(const uint8_t *e)
{
    if ((e[0] & CV_VALID_BITS) != 0) return 0;
    gl_log_message(MSG_EILSEQ);
    return GL_EILSEQ;
}

int32_t no_room()
{
    gl_log_message(MSG_E2BIG);
    return GL_E2BIG;
}

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

/* Copies the run of bytes below 0x80 at p (at most lim bytes, which both the
** input and the output room hold) to o when WRITE; returns its length. A
** word that ends the run is merged into the output with the bytes beyond
** the run put back as they were, so that nothing past the converted text
** changes. */
template <bool WRITE> inline int32_t ascii_run(const uint8_t *p, uint8_t *o, int32_t lim)
{
    int32_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= lim; k += 8) {
            uint64_t w;
            memcpy(&w, p + k, 8);
            uint64_t high = w & HIGH_BITS;
            if (high != 0) {
                int32_t n = std::countr_zero(high) >> 3;
                if constexpr (WRITE) {
                    uint64_t keep = (uint64_t{1} << (8 * n)) - 1, old;
                    memcpy(&old, o + k, 8);
                    uint64_t merged = (w & keep) | (old & ~keep);
                    memcpy(o + k, &merged, 8);
                }
                return k + n;
            }
            if constexpr (WRITE) memcpy(o + k, &w, 8);
        }
    }
    for (; k < lim && p[k] < 0x80; k++)
        if constexpr (WRITE) o[k] = p[k];
    return k;
}

/* cv_conv_general's loop over the root summary. */
template <bool WRITE, bool TERM> int32_t general_loop(const CvoConverter *cv, Io &io)
{
    const CvAccel *a = cv->accel;
    const MbTable *t = cv->first_table;
    /* A counted input ignores the terminator's mark. */
    const uint8_t mask = TERM ? 0xFF : static_cast<uint8_t>(~K_END);
    const bool ascii = !TERM && a->ascii_identity != 0;
    const uint8_t *p = io.p;
    uint8_t *o = io.o;
    int32_t left = io.left, room = io.room, err = 0;
    while (left > 0) {
        if (ascii && *p < 0x80) {
            int32_t n = ascii_run<WRITE>(p, o, left < room ? left : room);
            p += n;
            left -= n;
            room -= n;
            if constexpr (WRITE) o += n;
            if (left == 0) break;
        }
        const CvDirect &d = a->root[*p];
        uint32_t out = d.out, len = d.len;
        int32_t used = 1;
        uint8_t kind = d.kind & mask;
        if (kind != 0) {
            if ((kind & K_WALK) != 0) {
                const uint8_t *e = walk_rest(t, a->child[*p], p, left, &used, &err);
                if (e == nullptr) {
                    gl_log_message(MSG_LOOKUP);
                    break;
                }
                if ((err = entry_error(e)) != 0) break;
                len = e[0] & CV_OUT_COUNT;
                out = pack(e + 1, len);
                kind = static_cast<uint8_t>(((e[0] & CV_SUBST) != 0 ? K_SUBST : 0) |
                                            (TERM && (e[0] & CV_END) != 0 ? K_END : 0));
            } else if ((kind & K_NOKEY) != 0) {
                gl_log_message(MSG_LOOKUP);
                err = GL_EILSEQ;
                break;
            } else if ((kind & K_BAD) != 0) {
                gl_log_message(MSG_EILSEQ);
                err = GL_EILSEQ;
                break;
            }
        }
        if (room < static_cast<int32_t>(len)) {
            err = no_room();
            break;
        }
        if constexpr (WRITE) {
            put(o, out, len);
            o += len;
        }
        room -= static_cast<int32_t>(len);
        p += used;
        left -= used;
        if ((kind & K_SUBST) != 0) io.subst = 1;
        if (TERM && (kind & K_END) != 0) break;
    }
    io.p = p;
    io.o = o;
    io.left = left;
    io.room = room;
    return err;
}

/* cv_conv_bytes's loop: one input byte, one output byte. */
template <bool WRITE, bool TERM> int32_t bytes_loop(const CvoConverter *cv, Io &io)
{
    const CvDirect *map = cv->accel->bytes;
    const uint8_t mask = TERM ? 0xFF : static_cast<uint8_t>(~K_END);
    const uint8_t *p = io.p;
    uint8_t *o = io.o;
    int32_t left = io.left, room = io.room, err = 0;
    while (left > 0) {
        if (!TERM) {
            /* As many plain bytes as both counts allow, without checks. */
            int32_t n = left < room ? left : room, i = 0;
            for (; i < n; i++) {
                const CvDirect &d = map[p[i]];
                if ((d.kind & mask) != 0) break;
                if constexpr (WRITE) o[i] = static_cast<uint8_t>(d.out);
            }
            p += i;
            left -= i;
            room -= i;
            if constexpr (WRITE) o += i;
            if (left == 0) break;
        }
        const CvDirect &d = map[*p];
        uint8_t kind = d.kind & mask;
        if ((kind & K_BAD) != 0) {
            gl_log_message(MSG_EILSEQ);
            err = GL_EILSEQ;
            break;
        }
        if (room < 1) {
            err = no_room();
            break;
        }
        if constexpr (WRITE) *o++ = static_cast<uint8_t>(d.out);
        room--;
        p++;
        left--;
        if ((kind & K_SUBST) != 0) io.subst = 1;
        if (TERM && (kind & K_END) != 0) break;
    }
    io.p = p;
    io.o = o;
    io.left = left;
    io.room = room;
    return err;
}

/* Runs the loop instance for the caller's input and output forms. */
#define CV_RUN(loop, cv, io)                                                                          \
    ((io).o != nullptr ? ((io).term ? loop<true, true>(cv, io) : loop<true, false>(cv, io))           \
                       : ((io).term ? loop<false, true>(cv, io) : loop<false, false>(cv, io)))

bool fixed_units(int32_t min, int32_t max)
{
    return (min == 2 && max == 2) || (min == 4 && max == 4);
}

/* Writes len bytes of an entry in reverse order. */
void put_reversed(uint8_t *o, const uint8_t *bytes, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++) o[i] = bytes[len - 1 - i];
}

bool loaded(CvoConverter *cv)
{
    if (cv->first_table != nullptr && cv->accel != nullptr && cv->routine != nullptr) return true;
    _gl_set_error(cv, GL_ENOFILE);
    return false;
}

} // namespace

extern "C" {

int32_t cv_build_accel(CvoConverter *cv)
{
    cv_free_accel(cv);
    const MbTable *t = cv->first_table;
    if (t == nullptr) return -1;
    auto *a = static_cast<CvAccel *>(_gl_ext_calloc(1, sizeof(CvAccel)));
    if (a == nullptr) return -1;
    const MbNode *root = &t->root;
    for (int b = 0; b < 256; b++) {
        const uint8_t *slot = root->value_page != nullptr
                                  ? root->value_page + (static_cast<size_t>(b) << t->slot_shift)
                                  : t->default_value;
        a->bytes[b] = direct_of(slot);
        uint8_t state = root->state_map != nullptr ? root->state_map[b] : MBT_NONE;
        if (state == MBT_INNER) {
            a->root[b].kind = K_WALK;
            a->child[b] = &root->children[root->child_index[b]];
        } else if (state == MBT_END) {
            a->root[b] = a->bytes[b];
        } else {
            a->root[b].kind = K_NOKEY;
        }
    }
    a->ascii_identity = 1;
    for (int b = 0; b < 0x80; b++) {
        const CvDirect &d = a->root[b];
        if ((d.kind & ~K_END) != 0 || d.len != 1 || d.out != static_cast<uint32_t>(b)) a->ascii_identity = 0;
    }
    cv->accel = a;
    return 0;
}

void cv_free_accel(CvoConverter *cv)
{
    if (cv->accel == nullptr) return;
    _gl_ext_free(cv->accel);
    cv->accel = nullptr;
}

int32_t cv_conv_general(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                        int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    int32_t err = CV_RUN(general_loop, cv, io);
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cv_conv_bytes(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                      int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    int32_t err = CV_RUN(bytes_loop, cv, io);
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cv_conv_src_units(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                          int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    const int32_t unit = cv->src_min == 4 && cv->src_max == 4 ? 4 : 2;
    const bool reverse = cv->tgt_stateful == 0 && fixed_units(cv->tgt_min, cv->tgt_max);
    int32_t err = 0;
    while (io.left > 0) {
        auto e = static_cast<const uint8_t *>(
            mbt_lookup_units(cv, cv->first_table, io.p, io.left, cv->src_min, cv->src_max));
        if (e == nullptr) {
            gl_log_message(MSG_LOOKUP);
            err = _gl_get_error(cv);
            if (err == 0) err = GL_EILSEQ;
            break;
        }
        if ((err = entry_error(e)) != 0) break;
        uint32_t len = e[0] & CV_OUT_COUNT;
        if (io.room < static_cast<int32_t>(len)) {
            err = no_room();
            break;
        }
        if (io.o != nullptr) {
            if (reverse)
                put_reversed(io.o, e + 1, len);
            else
                memcpy(io.o, e + 1, len);
            io.o += len;
        }
        io.room -= static_cast<int32_t>(len);
        io.p += unit;
        io.left -= unit;
        if ((e[0] & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (e[0] & CV_END) != 0) break;
    }
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cv_conv_tgt_units(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                          int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (!loaded(cv)) return -1;
    const uint32_t unit = cv->tgt_min == 4 && cv->tgt_max == 4 ? 4 : 2;
    int32_t err = 0;
    while (io.left > 0) {
        int32_t used = 0;
        auto e = static_cast<const uint8_t *>(mbt_lookup(cv, cv->first_table, io.p, io.left, &used));
        if (e == nullptr) {
            gl_log_message(MSG_LOOKUP);
            err = _gl_get_error(cv);
            if (err == 0) err = GL_EILSEQ;
            break;
        }
        if ((err = entry_error(e)) != 0) break;
        /* The entry is the unit's value, most significant byte first; it
        ** is written in the host's order, as a whole unit. */
        uint32_t len = e[0] & CV_OUT_COUNT;
        uint32_t size = len == 0 ? 0 : unit;
        if (io.room < static_cast<int32_t>(size)) {
            err = no_room();
            break;
        }
        if (io.o != nullptr && size > 0) {
            memset(io.o, 0, size);
            put_reversed(io.o, e + 1, len);
            io.o += size;
        }
        io.room -= static_cast<int32_t>(size);
        io.p += used;
        io.left -= used;
        if ((e[0] & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (e[0] & CV_END) != 0) break;
    }
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t cvo_convert_stateful(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, char **out,
                             int32_t *outroom, int32_t *subst)
{
    Io io;
    if (cv == nullptr || !begin(cv, in, inlen, out, outroom, subst, &io)) return -1;
    if (state == nullptr) {
        _gl_set_error(cv, GL_EINVAL);
        return -1;
    }
    if (!loaded(cv)) return -1;
    if (state->reset) {
        state->src_state = 0;
        state->tgt_shifted = 0;
    }
    /* The record only ever holds the state after whole characters. */
    int32_t src_state = state->src_state != 0 ? 1 : 0;
    int32_t shifted = state->tgt_shifted != 0 ? 1 : 0;
    int32_t err = 0;
    while (io.left > 0) {
        /* Without a second table there is no other state to switch to. */
        const MbTable *t = src_state == 1 && cv->second_table != nullptr ? cv->second_table : cv->first_table;
        int32_t used = 0;
        auto e = static_cast<const uint8_t *>(mbt_lookup(cv, t, io.p, io.left, &used));
        if (e == nullptr) {
            gl_log_message(MSG_LOOKUP);
            err = _gl_get_error(cv);
            if (err == 0) err = GL_EILSEQ;
            break;
        }
        if ((err = entry_error(e)) != 0) break;
        uint8_t ctl = e[0];
        int32_t next_src = (ctl & CV_SWITCH) != 0 ? src_state ^ 1 : src_state;
        int32_t next_shifted = (ctl & CV_SHIFTED) != 0 ? 1 : 0;
        int before = -1, after = -1;
        if (next_shifted != shifted) before = next_shifted ? CV_SHIFT_OUT : CV_SHIFT_IN;
        bool last = io.term ? (ctl & CV_END) != 0 : io.left - used == 0;
        if (state->final_piece && next_shifted && last) after = CV_SHIFT_IN;
        uint32_t len = ctl & CV_OUT_COUNT;
        int32_t need = static_cast<int32_t>(len) + (before >= 0 ? cv->shift_len[before] : 0) +
                       (after >= 0 ? cv->shift_len[after] : 0);
        if (io.room < need) {
            err = no_room();
            break;
        }
        if (io.o != nullptr) {
            if (before >= 0) {
                memcpy(io.o, cv->shift_seq[before], static_cast<size_t>(cv->shift_len[before]));
                io.o += cv->shift_len[before];
            }
            memcpy(io.o, e + 1, len);
            io.o += len;
            if (after >= 0) {
                memcpy(io.o, cv->shift_seq[after], static_cast<size_t>(cv->shift_len[after]));
                io.o += cv->shift_len[after];
            }
        }
        io.room -= need;
        io.p += used;
        io.left -= used;
        src_state = next_src;
        shifted = next_shifted;
        if ((ctl & CV_SUBST) != 0) io.subst = 1;
        if (io.term && (ctl & CV_END) != 0) break;
    }
    state->src_state = src_state;
    state->tgt_shifted = shifted;
    return finish(cv, io, in, inlen, out, outroom, subst, err);
}

int32_t gl_cv_mconv(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, char **out,
                    int32_t *outroom, int32_t *subst)
{
    if (cv == nullptr) return -1;
    if (gl_cv_is_failure_record(cv)) {
        /* Nothing to convert with; the record's own code stands. */
        int32_t *cell = _gl_ext_errno(cv);
        if (cell != nullptr && cell != &cv->error) *cell = cv->error;
        return -1;
    }
    if (subst != nullptr) *subst = 0;
    if (cv->is_bridge) {
        auto conv = reinterpret_cast<glu_cv_conv_t>(_gl_glu_fn(GLU_cv_conv));
        if (conv == nullptr) {
            _gl_set_error(cv, GL_ENOFILE);
            return -1;
        }
        int16_t status = 0;
        int32_t rc = conv(cv->bridge_handle, state != nullptr ? state->final_piece : 1, in, inlen, out, outroom,
                          subst, &status);
        if (status > 0) _gl_set_error(cv, status);
        return rc;
    }
    if (cv->src_stateful == 0 && cv->tgt_stateful == 0) {
        if (!loaded(cv)) return -1;
        return cv->routine(cv, in, inlen, out, outroom, subst);
    }
    CvShiftState whole{1, 1, 0, 0};
    return cvo_convert_stateful(cv, state != nullptr ? state : &whole, in, inlen, out, outroom, subst);
}

int32_t gl_miconv(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                  int32_t *subst)
{
    return gl_cv_mconv(cv, nullptr, in, inlen, out, outroom, subst);
}

int32_t gl_mconvlen(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, int32_t *outroom,
                    int32_t *subst)
{
    return gl_cv_mconv(cv, state, in, inlen, nullptr, outroom, subst);
}

} /* extern "C" */
