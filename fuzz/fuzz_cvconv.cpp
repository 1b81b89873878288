/*
** Conversion of arbitrary bytes through every shipped converter, in both
** directions: the first two input bytes choose the source and target code
** sets, the next four where the text is split, the rest is the text. It is
** converted in one call and then streamed in pieces (what a piece leaves
** unconverted at its end carried to the next, as a caller reading a file
** does); when neither run meets a fault the two outputs must agree. What
** converts cleanly is converted back.
*/
#include "fuzz/fuzz_codeset.h"
#include "fuzz/fuzz_util.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"

using fuzzutil::CODE_SETS;
using fuzzutil::N_CODE_SETS;

static CvoConverter *g_cv[N_CODE_SETS][N_CODE_SETS];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    for (int s = 0; s < N_CODE_SETS; s++)
        for (int t = 0; t < N_CODE_SETS; t++) {
            if (s == t) continue;
            if (gl_cv_load(&g_cv[s][t], CODE_SETS[t].name, CODE_SETS[s].name, nullptr, nullptr) != 1) {
                fprintf(stderr, "no converter %s to %s\n", CODE_SETS[s].name, CODE_SETS[t].name);
                abort();
            }
        }
    return 0;
}

struct Result {
    int32_t rc = 0;
    int32_t error = 0;
    std::string out;
    size_t consumed = 0;
};

/* Converts text (state null: one whole text) into room bytes. */
static Result convert(CvoConverter *cv, const std::string &text, CvShiftState *state, int32_t room)
{
    Result r;
    std::vector<char> buf((size_t)room + 1);
    const char *ip = text.data();
    int32_t inlen = (int32_t)text.size();
    char *op = buf.data();
    int32_t left = room;
    int32_t subst = 0;
    _gl_set_error(cv, 0);
    r.rc = gl_cv_mconv(cv, state, &ip, &inlen, &op, &left, &subst);
    r.error = _gl_get_error(cv);
    r.consumed = (size_t)(ip - text.data());
    if (r.consumed > text.size() || (size_t)inlen != text.size() - r.consumed || left < 0 || left > room ||
        op - buf.data() != room - left) {
        fprintf(stderr, "conversion accounts do not add up\n");
        abort();
    }
    r.out.assign(buf.data(), (size_t)(op - buf.data()));
    return r;
}

static int32_t room_for(CvoConverter *cv, size_t n)
{
    int32_t room = gl_cv_outbuflen(cv, (int32_t)n);
    return room < 16 ? 16 : room;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 65536) return 0;
    fuzzutil::Input in(data, size);
    int s = in.byte() % N_CODE_SETS;
    int t = (s + 1 + in.byte() % (N_CODE_SETS - 1)) % N_CODE_SETS;
    uint8_t cuts[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
    std::string text((const char *)in.rest(), in.left());
    CvoConverter *cv = g_cv[s][t];

    Result whole = convert(cv, text, nullptr, room_for(cv, text.size()));

    /* Streamed: pieces end at the cut points (as fractions of the text). */
    std::vector<size_t> ends;
    for (uint8_t c : cuts) ends.push_back(text.size() * c / 255);
    std::sort(ends.begin(), ends.end());
    ends.push_back(text.size());
    CvShiftState st = {1, 0, 0, 0};
    std::string carried, streamed;
    bool fault = false;
    size_t from = 0;
    for (size_t i = 0; i < ends.size() && !fault; i++) {
        size_t to = std::max(ends[i], from);
        std::string piece = carried + text.substr(from, to - from);
        from = to;
        bool last = i + 1 == ends.size();
        st.final_piece = last ? 1 : 0;
        Result r = convert(cv, piece, &st, room_for(cv, piece.size()));
        st.reset = 0;
        streamed += r.out;
        carried = piece.substr(r.consumed);
        if (r.rc != 0) {
            /* Only an incomplete character at a piece's end is carried. */
            if (last || r.error != GL_EINVAL) fault = true;
        } else {
            carried.clear();
        }
    }
    if (!fault && whole.rc == 0 && streamed != whole.out) {
        fprintf(stderr, "%s to %s: streamed output differs from the whole conversion\n", CODE_SETS[s].name,
                CODE_SETS[t].name);
        abort();
    }

    /* Too little room: what fits is written, nothing beyond it. */
    if (!text.empty()) {
        int32_t small = (int32_t)(cuts[0] % 8);
        Result r = convert(cv, text, nullptr, small);
        if ((int32_t)r.out.size() > small) abort();
    }

    if (whole.rc == 0) convert(g_cv[t][s], whole.out, nullptr, room_for(g_cv[t][s], whole.out.size()));
    return 0;
}
