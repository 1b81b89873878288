/*
** Makes the rule texts of the command-file grammar's state trace ("Reduce
** by (%d) \"%s\"") from the report bison writes beside the parser: the
** "Grammar" section lists every rule with its number ("  12 lhs: a b",
** further alternatives "     | c"). The output is a C++ file defining
** mvu_parse_rule_text(), which gives "lhs : a b" for a rule number (an
** empty right side is "lhs :"). The report is the build's own file, but it
** is still read defensively: a rule number out of order or a missing
** section fails the build rather than give a table that does not match
** the parser. Usage: gen_mvu_rules REPORT OUTPUT
*/
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

/* The text as the body of a C string literal. */
std::string quoted(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

/* The right side without the report's mark of an empty one. */
std::string right_side(const std::string &rhs)
{
    std::string r = trim(rhs);
    if (r == "%empty" || r == "\xCE\xB5" /* the report's epsilon in UTF-8 */) return std::string();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: gen_mvu_rules REPORT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "gen_mvu_rules: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> rules;
    std::string line, lhs;
    bool in_grammar = false;
    while (std::getline(in, line)) {
        if (!in_grammar) {
            if (line == "Grammar") in_grammar = true;
            continue;
        }
        if (!line.empty() && line[0] != ' ') break; /* the next section */
        std::string t = trim(line);
        if (t.empty()) continue;
        size_t digits = t.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos) continue;
        long number = strtol(t.substr(0, digits).c_str(), nullptr, 10);
        std::string rest = trim(t.substr(digits));
        std::string rhs;
        if (!rest.empty() && rest[0] == '|') {
            rhs = rest.substr(1);
        } else {
            size_t colon = rest.find(':');
            if (colon == std::string::npos) {
                fprintf(stderr, "gen_mvu_rules: no rule in \"%s\"\n", line.c_str());
                return 1;
            }
            lhs = trim(rest.substr(0, colon));
            rhs = rest.substr(colon + 1);
        }
        if (lhs.empty() || number != static_cast<long>(rules.size())) {
            fprintf(stderr, "gen_mvu_rules: rule %ld out of order in %s\n", number, argv[1]);
            return 1;
        }
        std::string r = right_side(rhs);
        rules.push_back(r.empty() ? lhs + " :" : lhs + " : " + r);
    }
    if (rules.empty()) {
        fprintf(stderr, "gen_mvu_rules: no Grammar section in %s\n", argv[1]);
        return 1;
    }
    std::ostringstream out;
    out << "/* Made by gen_mvu_rules from the grammar's report; not to be edited. */\n"
        << "namespace {\nconst char *const k_rules[] = {\n";
    for (const std::string &r : rules) out << "    \"" << quoted(r) << "\",\n";
    out << "};\n}\n\n"
        << "/* The text of grammar rule number (as the report numbers them), or \"\". */\n"
        << "const char *mvu_parse_rule_text(int number)\n{\n"
        << "    return number >= 0 && number < " << rules.size() << " ? k_rules[number] : \"\";\n}\n";
    std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream o(tmp, std::ios::trunc);
        o << out.str();
        if (!o) {
            fprintf(stderr, "gen_mvu_rules: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (rename(tmp.c_str(), argv[2]) != 0) {
        fprintf(stderr, "gen_mvu_rules: cannot rename %s\n", tmp.c_str());
        return 1;
    }
    return 0;
}
