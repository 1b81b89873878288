/*
** Character classes and case mapping of a locale context: class names to
** masks, the class set of a character, upper- and lower-case images of one
** character or a whole string, and the size of a case-mapped copy; the
** inline tests that callers apply (one array read in single-byte contexts);
** and the process-wide ASCII class table and case maps used wherever no
** locale is involved.
**
** Errors go to the context's cell: GL_EILSEQ (1) a byte sequence or wide
** value that is no character of the code set, GL_EINVAL (7) a counted
** input that ends inside a character (or a count of 0 or less); a positive
** ICU bridge status as it comes.
*/
#ifndef LOCALE_CORE_GL_CTYPE_H
#define LOCALE_CORE_GL_CTYPE_H

#include <cstdint>

#include "locale/core/gl_locale.h"

/* Class masks of the library. A locale's own class n has 0x800 << n; only
** n of 0 to 4 fits a character's 16-bit class set. */
#define GL_CLASS_UPPER 0x1
#define GL_CLASS_LOWER 0x2
#define GL_CLASS_ALPHA 0x4
#define GL_CLASS_DIGIT 0x8
#define GL_CLASS_ALNUM 0xC
#define GL_CLASS_SPACE 0x10
#define GL_CLASS_CNTRL 0x20
#define GL_CLASS_PUNCT 0x40
#define GL_CLASS_GRAPH 0x80
#define GL_CLASS_PRINT 0x100
#define GL_CLASS_XDIGIT 0x200
#define GL_CLASS_BLANK 0x400
#define GL_CLASS_OWN_BASE 0x800u

/* Bits of ascii_class_table (not the locale masks above). */
#define ASCII_UPPER 0x01
#define ASCII_LOWER 0x02
#define ASCII_DIGIT 0x04
#define ASCII_SPACE 0x08
#define ASCII_PUNCT 0x10
#define ASCII_CNTRL 0x20
#define ASCII_HEXLETTER 0x40
#define ASCII_BLANK 0x80
/* The tests the system makes on it. */
#define ASCII_ALPHA_TEST 0x03
#define ASCII_ALNUM_TEST 0x07
#define ASCII_XDIGIT_TEST 0x44
#define ASCII_PRINT_TEST 0x97

extern "C" {

/* The byte class table and its case maps, one immutable set: class bits
** of byte c at class_table[1 + c], entry 0 standing for end of file (-1);
** A-Z to a-z (lower) and a-z to A-Z (upper), every other byte to itself, in
** the built-in set. */
typedef struct GlByteTables {
    uint8_t class_table[257];
    uint8_t lower_map[256];
    uint8_t upper_map[256];
} GlByteTables;

/* The set in force. Only gl_byte_tables_publish changes it; a set, once
** published, is never written nor freed, so a reader that loaded the
** pointer reads one whole set, whatever is published meanwhile. */
extern const GlByteTables *gl_byte_tables_current;

static inline const GlByteTables *gl_byte_tables(void)
{
    return __atomic_load_n(&gl_byte_tables_current, __ATOMIC_ACQUIRE);
}

/* The built-in set (the initial contents). */
const GlByteTables *gl_byte_tables_builtin(void);

/* Makes a set with want's contents the one in force and returns it (a kept
** copy: want may be the caller's scratch). Sets of equal contents are made
** once; none is freed. Null when memory runs out (nothing changes); want
** null returns the set in force. Publications are serialised. */
const GlByteTables *gl_byte_tables_publish(const GlByteTables *want);

/* The set in force, entry by entry. Each use loads the pointer once: a
** reader that needs two answers of one set loads it with gl_byte_tables. */
#define ascii_class_table (gl_byte_tables()->class_table)
#define ascii_lower_map (gl_byte_tables()->lower_map)
#define ascii_upper_map (gl_byte_tables()->upper_map)

/* The mask of a class name: the built-in names (exact case), then the
** locale's own classes in order; 0 for an unknown or null name. */
int32_t gl_ctype(GlLocale *loc, const char *name);

/* The character's class set AND mask; 0 (GL_EILSEQ) when it is not in the
** character-type table. The pointer forms read the character at s, the
** counted one within n bytes (GL_EINVAL when it does not fit). */
int32_t _gl_im_iswctype(GlLocale *loc, gl_wchar_t wc, int32_t mask);
int32_t _gl_im_ismctype(GlLocale *loc, const char *s, int32_t mask);
int32_t _qrv_gl_im_ismctype(GlLocale *loc, const char *s, int32_t n, int32_t mask);

/* The case image of a wide character, or the character itself (no pair in
** that direction, or not a character: GL_EILSEQ stays in the cell). */
gl_wchar_t _gl_im_towupper(GlLocale *loc, gl_wchar_t wc);
gl_wchar_t _gl_im_towlower(GlLocale *loc, gl_wchar_t wc);

/* Writes the case image of the character at s to out (at most 4 bytes).
** Result (bytes read << 8) | bytes written; a character without an image
** is copied, and so are the bytes of an invalid sequence up to the one that
** broke it (GL_EILSEQ). */
int32_t _gl_im_tomupper(GlLocale *loc, char *out, const char *s);
int32_t _gl_im_tomlower(GlLocale *loc, char *out, const char *s);
/* The same within n bytes; 0 with nothing written when the character is
** invalid (GL_EILSEQ) or does not fit (GL_EINVAL). */
int32_t _qrv_gl_im_tomupper(GlLocale *loc, char *out, const char *s, int32_t n);
int32_t _qrv_gl_im_tomlower(GlLocale *loc, char *out, const char *s, int32_t n);

/* Case-maps a terminated string into out (sized with
** gl_case_conv_outbuflen), terminated in the code set's way: the bytes
** written before the terminator, or -1 (GL_EILSEQ; 2 for a null pointer). */
int32_t gl_tombsupper(GlLocale *loc, char *out, const char *s);
int32_t gl_tombslower(GlLocale *loc, char *out, const char *s);
/* The same, reading at most n bytes (-1: up to the terminator); a character
** cut by the n bytes gives -1 with GL_EINVAL, n below -1 GL_ERANGE. */
int32_t _qrv_gl_tombsupper_len(GlLocale *loc, char *out, const char *s, int32_t n);
int32_t _qrv_gl_tombslower_len(GlLocale *loc, char *out, const char *s, int32_t n);

/* Case-maps a wide string ended by 0 into out (as long as the input): 0,
** or -1 with GL_EILSEQ at a value that is no character (what was written
** stays, unterminated). */
int32_t gl_towcsupper(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *ws);
int32_t gl_towcslower(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *ws);

/* The output size to give the string case functions for n input bytes: n
** times the context's expansion factor rounded up to a whole number (a
** factor below 1 counts as 1); -1 with GL_ERANGE for n below 0 or a size
** beyond 32 bits. The terminator is the caller's to add. */
int32_t gl_case_conv_outbuflen(GlLocale *loc, int32_t n);

/* The class set of an ASCII character that is a one-byte character of a
** context served by its own table, read from the table's root; -1 when the
** context is served otherwise or the table holds no such character. */
int32_t gl_ascii_class(const GlLocale *loc, gl_wchar_t wc);

/* Fills the context's ASCII column widths (ascii_widths, ascii_narrow,
** full_width_class, ascii_widths_ready) when its character classes are its own tables: each
** the width a formatted field gives the character (2 in the "full_width"
** class, 1 otherwise, a character that does not print counted as 1), and
** which ASCII digits are of the digit class (ascii_digits).
** Called when a context is finished; the error cell is left as it was. */
void gl_ready_ascii_widths(GlLocale *loc);

} /* extern "C" */

/* The class-test rule every caller applies. With a byte class table
** (single-byte contexts) one array read; otherwise the class functions. */
inline int32_t gl_mbclass(GlLocale *loc, const char *s, int32_t mask)
{
    if (loc->class_table != nullptr) return loc->class_table[static_cast<uint8_t>(*s)] & mask;
    return _gl_im_ismctype(loc, s, mask);
}

/* For a wide character: a single-byte context has no character above 255
** (0, GL_EILSEQ). */
inline int32_t gl_wcclass(GlLocale *loc, gl_wchar_t wc, int32_t mask)
{
    if (loc->class_table != nullptr) {
        if (wc > 0xFF) {
            _gl_set_error(loc, GL_EILSEQ);
            return 0;
        }
        return loc->class_table[wc] & mask;
    }
    return _gl_im_iswctype(loc, wc, mask);
}

/* Case mapping by the same rule: a single-byte context's byte maps (a value
** above 255 stays as it is, GL_EILSEQ), else the _gl_im_ functions. */
inline gl_wchar_t gl_wcupper(GlLocale *loc, gl_wchar_t wc)
{
    if (loc->upper_map != nullptr) {
        if (wc > 0xFF) {
            _gl_set_error(loc, GL_EILSEQ);
            return wc;
        }
        return loc->upper_map[wc];
    }
    return _gl_im_towupper(loc, wc);
}

inline gl_wchar_t gl_wclower(GlLocale *loc, gl_wchar_t wc)
{
    if (loc->lower_map != nullptr) {
        if (wc > 0xFF) {
            _gl_set_error(loc, GL_EILSEQ);
            return wc;
        }
        return loc->lower_map[wc];
    }
    return _gl_im_towlower(loc, wc);
}

#endif
