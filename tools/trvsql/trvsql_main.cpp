/*
** trvsql: a small SQL client of the product. It connects through the client
** runtime's public entries (the by-reference ones: connect, EXECUTE
** IMMEDIATE, the sqlca, the error message, disconnect) to a server and runs
** statements that return no rows, one after the other: the demo makes the
** databases of its table restore with it (docs/trvsql.md).
**
** Contract:
**   trvsql TARGET [STATEMENT ...]
** TARGET is SERVER, @SERVER or DB@SERVER (CONNECT TO TARGET, with '@' put in
** front of a bare server name); the server is found through its sqlhosts
** entry, with the environment any program of the product needs. Each
** STATEMENT argument may hold several statements separated by ';'; without
** any, standard input is read: one statement a line, or several on a line
** separated by ';'. A ';' inside '...' or "..." separates nothing; empty
** statements are passed over. Nothing is printed while statements succeed
** (a warning or SQLCODE 100 is success). The security layer is started
** first (the connect names its user), as for trevask. At the first failure, of the
** connect or of a statement, one line goes to standard error,
**   trvsql: SQLCODE -330 (ISAM -17): MESSAGE [in: STATEMENT]
** and nothing after it runs. Exit status 0: the connect and every statement
** succeeded; 1: one failed (its SQLCODE printed); 2: a wrong command line, a
** statement longer than 1 MiB, or standard input unreadable.
*/
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "oslib/nt_security.h"
#include "sqlclient/stmt/qrv_api.h"

namespace
{

constexpr size_t k_statement_max = 1u << 20;
constexpr size_t k_target_max = 256;

/* Splits text at ';' outside quotes into trimmed, non-empty statements,
** appended to out. */
void split_statements(const std::string &text, std::vector<std::string> &out)
{
    std::string cur;
    char quote = 0;
    auto flush = [&] {
        size_t b = cur.find_first_not_of(" \t\r\n");
        if (b != std::string::npos) out.push_back(cur.substr(b, cur.find_last_not_of(" \t\r\n") - b + 1));
        cur.clear();
    };
    for (char c : text) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            flush();
            continue;
        }
        cur += c;
    }
    flush();
}

/* The line of a failure: SQLCODE, ISAM code and the catalog's message with
** the sqlca's parameter in it (the runtime's own text when there is none). */
void report(const std::string &statement)
{
    host_sqlca_t ca;
    memset(&ca, 0, sizeof ca);
    int32_t code = 0, warning = 0;
    char sqlstate[6] = {};
    qrv_hostref_get_sqlca(&ca, &code, &warning, sqlstate);
    char field[512];
    int32_t flen = (int32_t)sizeof field, status = 0;
    memset(field, ' ', sizeof field);
    qrv_hostref_error_message(&ca, field, &flen, &status);
    std::string msg(field, sizeof field);
    size_t end = msg.find_last_not_of(' ');
    msg = status == 0 && end != std::string::npos ? msg.substr(0, end + 1) : "";
    if (msg.empty()) {
        int32_t n = ca.sqlerrml < 0 ? 0 : ca.sqlerrml > 70 ? 70 : ca.sqlerrml;
        msg = std::string(ca.sqlerrmc, (size_t)n);
    }
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
    fprintf(stderr, "trvsql: SQLCODE %d (ISAM %d): %s%s%s\n", (int)code, (int)ca.sqlerrd[1], msg.c_str(),
            statement.empty() ? "" : " in: ", statement.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        fprintf(stderr, "usage: trvsql TARGET [STATEMENT ...]   (TARGET: SERVER, @SERVER or DB@SERVER)\n");
        return 2;
    }
    std::string target = argv[1];
    if (target.find('@') == std::string::npos) target = "@" + target;
    if (target.size() > k_target_max) {
        fprintf(stderr, "trvsql: the target is longer than %zu bytes\n", k_target_max);
        return 2;
    }
    std::vector<std::string> statements;
    if (argc > 2) {
        for (int i = 2; i < argc; i++) split_statements(argv[i], statements);
    } else {
        std::string line;
        while (std::getline(std::cin, line)) split_statements(line, statements);
        if (std::cin.bad()) {
            fprintf(stderr, "trvsql: standard input could not be read\n");
            return 2;
        }
    }
    for (const std::string &s : statements) {
        if (s.size() > k_statement_max) {
            fprintf(stderr, "trvsql: a statement is longer than %zu bytes\n", k_statement_max);
            return 2;
        }
    }

    /* The connect names the user the security layer knows. */
    if (security_init() != 0) {
        fprintf(stderr, "trvsql: the security layer could not be started (VIZURURISERVER, its registry keys)\n");
        return 1;
    }
    const int32_t named = 0, options = 0, current = 3;
    const char blank[] = " ";
    int32_t tlen = (int32_t)target.size(), blen = 1;
    if (qrv_hostref_connect(&named, target.data(), blank, blank, blank, &options, &tlen, &blen, &blen, &blen) < 0) {
        report("CONNECT TO " + target);
        return 1;
    }
    int status = 0;
    for (const std::string &s : statements) {
        int32_t len = (int32_t)s.size();
        if (qrv_hostref_exec_immediate(s.data(), &len) < 0) {
            report(s);
            status = 1;
            break;
        }
    }
    int32_t none = 0;
    qrv_hostref_disconnect(&current, blank, &none);
    return status;
}
