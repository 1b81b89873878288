/*
** Makes the code-set registry file that the locale library reads from its
** text source: one line per code set (its number, then its names) becomes
** one "name number" line per name, in the same order. Every name and number
** is checked, so that a typing error fails the build instead of reaching
** the product.
**
** Usage: gen_csregistry SOURCE OUTPUT
*/
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t NAME_MAX_LEN = 21;
constexpr unsigned long NO_CODE_SET = 57344;

bool valid_name(const std::string &name)
{
    if (name.empty() || name.size() > NAME_MAX_LEN || name[0] == '#') return false;
    for (unsigned char c : name)
        if (!isgraph(c) || isupper(c)) return false;
    return true;
}

bool parse_number(const std::string &text, unsigned long *num)
{
    if (text.empty() || text.size() > 5) return false;
    for (unsigned char c : text)
        if (!isdigit(c)) return false;
    *num = std::stoul(text);
    return *num >= 1 && *num <= 65535 && *num != NO_CODE_SET;
}

int fail(const std::string &source, int line, const std::string &why)
{
    std::cerr << source << ":" << line << ": " << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: gen_csregistry SOURCE OUTPUT\n";
        return 2;
    }
    const std::string source = argv[1];
    const std::string output = argv[2];

    std::ifstream in(source);
    if (!in) {
        std::cerr << source << ": cannot open\n";
        return 1;
    }

    std::ostringstream out;
    out << "# Code-set registry: one code-set name and its number per line. Names\n"
           "# are compared without regard to case; the first entry of a name wins.\n"
           "# Made at build time from the product's code-set list; do not edit.\n";
    std::string text;
    int line = 0;
    size_t entries = 0;
    while (std::getline(in, text)) {
        line++;
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        std::istringstream fields(text);
        std::string num_text;
        if (!(fields >> num_text)) continue;
        unsigned long num;
        if (!parse_number(num_text, &num)) return fail(source, line, "bad code-set number " + num_text);
        std::vector<std::string> names;
        std::string name;
        while (fields >> name) {
            if (!valid_name(name)) return fail(source, line, "bad code-set name " + name);
            names.push_back(name);
        }
        if (names.empty()) return fail(source, line, "code-set number without a name");
        for (const std::string &n : names) out << n << " " << num << "\n";
        entries += names.size();
    }
    if (in.bad()) return fail(source, line, "read error");
    if (entries == 0) return fail(source, line, "no entries");

    /* Written aside and renamed, so that a failed run leaves no half file. */
    const std::string tmp = output + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << out.str();
        o.close();
        if (!o) {
            std::cerr << tmp << ": cannot write\n";
            std::remove(tmp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, output, ec);
    if (ec) {
        std::cerr << output << ": " << ec.message() << "\n";
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
