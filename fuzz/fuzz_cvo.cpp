/*
** Code-set conversion objects as the converter loader reads them: the
** input (up to an optional "@@TEXT@@" line) is written as the object of a
** pair of shipped code sets in a private directory and loaded from there;
** a converter that loads converts the text after the marker (or a fixed
** sample) in one call and, when its object declares a stateful side, in
** two pieces.
*/
#include "fuzz/fuzz_codeset.h"
#include "fuzz/fuzz_util.h"

#include <string>
#include <vector>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_ext.h"

using fuzzutil::CODE_SETS;
using fuzzutil::N_CODE_SETS;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

static void convert(CvoConverter *cv, const std::string &text, CvShiftState *state, bool last)
{
    int32_t room = gl_cv_outbuflen(cv, (int32_t)text.size());
    if (room < 0 || room > (1 << 20)) room = 4 * (int32_t)text.size() + 16;
    std::vector<char> out((size_t)room + 1);
    const char *ip = text.data();
    int32_t inlen = (int32_t)text.size();
    char *op = out.data();
    int32_t left = room;
    int32_t subst = 0;
    if (state != nullptr) state->final_piece = last ? 1 : 0;
    _gl_set_error(cv, 0);
    gl_cv_mconv(cv, state, &ip, &inlen, &op, &left, &subst);
    if (state != nullptr) state->reset = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    fuzzutil::Input in(data, size);
    int s = in.byte() % N_CODE_SETS;
    int t = (s + 1 + in.byte() % (N_CODE_SETS - 1)) % N_CODE_SETS;
    std::string object = in.piece("\n@@TEXT@@\n");
    std::string text = in.left() > 0 || object.size() == size ? std::string((const char *)in.rest(), in.left())
                                                              : std::string();
    if (text.empty()) text = "plain ASCII \xE9\xA0\xFF \xC3\xA9\xE3\x81\x82 \x82\xA0 \xA1\xB1\n";

    const std::string &dir = fuzzutil::temp_dir();
    std::string file = dir + "/" + CODE_SETS[s].number + CODE_SETS[t].number + ".cvo";
    if (!fuzzutil::write_file(file, object.data(), object.size())) return 0;

    CvoConverter *cv = nullptr;
    int32_t rc = gl_cv_load(&cv, CODE_SETS[t].name, CODE_SETS[s].name, nullptr, dir.c_str());
    if (rc == 1 && cv != nullptr) {
        convert(cv, text, nullptr, true);
        CvShiftState st = {1, 0, 0, 0};
        size_t half = text.size() / 2;
        convert(cv, text.substr(0, half), &st, false);
        convert(cv, text.substr(half), &st, true);
    }
    gl_cv_unload(cv);
    return 0;
}
