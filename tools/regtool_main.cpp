/*
** regtool: seeds and shows the registry stand-in's keys and values from the
** command line, through the same registry calls that the system makes. The
** tests and the demo use it to prepare the registry a run expects.
*/
#include "platform/windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Runs one registry command per call and reports the outcome as the exit status. main takes off
// the leading options, applies the root directory before the first registry call, and passes the
// remaining arguments to the handler of the command. Handlers that name a key split it with
// parse_key, open or create it, do their work and close it again; bad arguments end in usage,
// failed calls in fail. Values set here carry the terminators that print_data looks for, so show
// and get can print them back as text.
static const char kUsage[] =
    "usage: regtool [--root DIR] COMMAND [ARGS]\n"
    "\n"
    "Seeds and shows the registry stand-in. The state lives under DIR, else\n"
    "$TRV_PLATFORM_ROOT, else $DIZUROZAVOR/etc/platform (files in registry/).\n"
    "KEY is ROOT\\path\\to\\key with ROOT one of HKLM, HKEY_LOCAL_MACHINE, HKCU,\n"
    "HKEY_CURRENT_USER. NAME \"\" is the key's default value.\n"
    "\n"
    "commands:\n"
    "  show [KEY]                 print KEY (default: both roots) and all below it\n"
    "  get KEY NAME               print one value's data\n"
    "  set KEY NAME TYPE [DATA..] create KEY when missing and store the value:\n"
    "                               sz TEXT | expand_sz TEXT | dword NUMBER |\n"
    "                               binary HEXBYTES | multi_sz TEXT...\n"
    "  mkkey KEY [--volatile]     create KEY (volatile: gone after a reboot)\n"
    "  delkey KEY [-r]            delete KEY (-r: with everything below it)\n"
    "  delvalue KEY NAME          delete one value\n"
    "  connect MACHINE            connect to MACHINE's HKEY_LOCAL_MACHINE\n"
    "\n"
    "Exit status: 0 done, 1 a registry call failed (its error code is printed),\n"
    "2 bad usage.\n";

static int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

// Returns the exit status, so that a handler can report and leave in one statement.
static int fail(const char *what, LONG rc)
{
    fprintf(stderr, "regtool: %s: error %ld\n", what, (long)rc);
    return 1;
}

// Folds only the letters a to z, by subtracting 32, so the result does not depend on the locale.
static bool eq_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

/* Splits "HKLM\a\b" into its root handle and "a\b". */
static bool parse_key(const std::string &arg, HKEY *root, std::string *sub, std::string *title)
{
    // Splits at the first backslash: HKLM\Software\X gives HKLM and Software\X. Without a
    // backslash the whole text is the root and the subkey is empty, which means the root itself.
    // The title is the long root name, so that show prints the same path for either spelling.
    size_t cut = arg.find('\\');
    std::string head = arg.substr(0, cut);
    *sub = cut == std::string::npos ? "" : arg.substr(cut + 1);
    if (eq_nocase(head, "HKLM") || eq_nocase(head, "HKEY_LOCAL_MACHINE")) {
        *root = HKEY_LOCAL_MACHINE;
        *title = "HKEY_LOCAL_MACHINE";
    } else if (eq_nocase(head, "HKCU") || eq_nocase(head, "HKEY_CURRENT_USER")) {
        *root = HKEY_CURRENT_USER;
        *title = "HKEY_CURRENT_USER";
    } else {
        // The message is printed here, which is why callers return 2 without calling usage.
        fprintf(stderr, "regtool: unknown root in %s\n", arg.c_str());
        return false;
    }
    return true;
}

static void print_quoted(std::string_view s)
{
    putchar('"');
    // The bytes are taken as unsigned, so 0x80 and above fall to the escape branch and print as
    // two hex digits; as negative chars they would print with extra leading digits. A newline
    // comes out as \x0a.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            putchar(c);
        else
            printf("\\x%02x", c);
    }
    putchar('"');
}

static const char *type_name(DWORD t)
{
    switch (t) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    // Null tells show_key to print the type's number instead.
    default: return nullptr;
    }
}

/* One value's data as text: strings quoted and escaped, numbers in hex and
** decimal, anything else as hex bytes. */
static void print_data(DWORD type, const std::string &d)
{
    // Data is shown as a string only when its terminator is there, and just that one byte is
    // dropped. Empty or unterminated data goes to the hex branch, so it can be told apart from a
    // proper string.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !d.empty() && d.back() == '\0') {
        print_quoted(std::string_view(d.data(), d.size() - 1));
    } else if (type == REG_DWORD && d.size() == 4) {
        // The lowest byte comes first: 0a 00 00 00 prints as 0x0000000a (10). Each byte is made
        // unsigned before widening, or 0x80 and above would fill the upper bits with ones.
        uint32_t x = (uint32_t)(uint8_t)d[0] | (uint32_t)(uint8_t)d[1] << 8 |
                     (uint32_t)(uint8_t)d[2] << 16 | (uint32_t)(uint8_t)d[3] << 24;
        printf("0x%08x (%u)", x, x);
    } else if (type == REG_MULTI_SZ && d.size() >= 2 && d[d.size() - 1] == '\0' &&
               d[d.size() - 2] == '\0') {
        size_t i = 0;
        bool first = true;
        // Stops before the final zero byte, so it is not taken for one more empty string: the five
        // bytes a, 0, b, 0, 0 print "a" at index 0 and "b" at 2, and the loop ends at 4. The find
        // call succeeds because the data is known to end in a zero byte.
        while (i + 1 < d.size()) {
            size_t z = d.find('\0', i);
            if (!first) putchar(' ');
            print_quoted(std::string_view(d.data() + i, z - i));
            first = false;
            i = z + 1;
        }
    } else {
        for (size_t i = 0; i < d.size(); i++) printf(i ? " %02x" : "%02x", (unsigned char)d[i]);
    }
}

// Prints the values of a key first and then recurses into its subkeys, one level of calls per
// level of keys. k belongs to the caller, who closes it whatever is returned here.
static int show_key(HKEY k, const std::string &path)
{
    printf("%s\n", path.c_str());
    DWORD nsub = 0, nval = 0, maxname = 0, maxdata = 0;
    LONG rc = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &nsub, nullptr, nullptr, &nval,
                               &maxname, &maxdata, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return fail("RegQueryInfoKeyA", rc);
    // The longest name is reported without its terminator, hence the extra one.
    std::vector<char> name(maxname + 1 > 256 ? maxname + 1 : 256);
    std::string data;
    for (DWORD i = 0;; i++) {
        // Both sizes go in as room available and come back as length used, so they are set afresh
        // for every value; otherwise a short value would limit the next one.
        DWORD cch = (DWORD)name.size(), type = 0, cb = maxdata;
        // Restored to full length each time, because the resize below shrinks it to the value just
        // read.
        data.assign(maxdata, '\0');
        rc = RegEnumValueA(k, i, name.data(), &cch, nullptr, &type, (LPBYTE)data.data(), &cb);
        // This code is the normal end of the enumeration, not a failure.
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return fail("RegEnumValueA", rc);
        data.resize(cb);
        printf("    ");
        print_quoted(std::string_view(name.data(), cch));
        if (const char *tn = type_name(type))
            printf(" %s ", tn);
        else
            printf(" type %lu ", (unsigned long)type);
        print_data(type, data);
        putchar('\n');
    }
    for (DWORD i = 0;; i++) {
        char sub[REG_MAX_KEY_NAME + 1];
        DWORD cch = sizeof sub;
        rc = RegEnumKeyExA(k, i, sub, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return fail("RegEnumKeyExA", rc);
        HKEY ck;
        rc = RegOpenKeyExA(k, sub, 0, KEY_READ, &ck);
        if (rc != ERROR_SUCCESS) return fail("RegOpenKeyExA", rc);
        // The result is kept until the subkey is closed, so the handle is released when a deeper
        // level fails too.
        int r = show_key(ck, path + "\\" + sub);
        RegCloseKey(ck);
        if (r != 0) return r;
    }
    return 0;
}

static int cmd_show(const std::vector<std::string> &a)
{
    if (a.size() > 1) return usage();
    // Without an argument both roots are shown, one after the other; a failure in the first ends
    // the command before the second.
    std::vector<std::string> keys = a.empty()
                                        ? std::vector<std::string>{"HKLM", "HKCU"}
                                        : a;
    for (auto &arg : keys) {
        HKEY root, k;
        std::string sub, title;
        if (!parse_key(arg, &root, &sub, &title)) return 2;
        LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &k);
        if (rc != ERROR_SUCCESS) return fail(arg.c_str(), rc);
        int r = show_key(k, sub.empty() ? title : title + "\\" + sub);
        RegCloseKey(k);
        if (r != 0) return r;
    }
    return 0;
}

static int cmd_get(const std::vector<std::string> &a)
{
    if (a.size() != 2) return usage();
    HKEY root, k;
    std::string sub, title;
    if (!parse_key(a[0], &root, &sub, &title)) return 2;
    LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_QUERY_VALUE, &k);
    if (rc != ERROR_SUCCESS) return fail(a[0].c_str(), rc);
    DWORD type = 0, cb = 0;
    // A first call without a buffer asks for the size and the second fetches the data. If the
    // first fails, the second is skipped and its code is the one reported.
    rc = RegQueryValueExA(k, a[1].c_str(), nullptr, &type, nullptr, &cb);
    std::string data(cb, '\0');
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(k, a[1].c_str(), nullptr, &type, (LPBYTE)data.data(), &cb);
    // Closed before the result is tested, so the success and failure paths share one close.
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return fail(a[1].c_str(), rc);
    data.resize(cb);
    print_data(type, data);
    putchar('\n');
    return 0;
}

// Joins the digits of all arguments from index from on, dropping blanks, commas and colons, so
// "de,ad" followed by "be:ef" gives the four bytes de ad be ef. An odd number of digits is
// refused. No digits at all is accepted and gives empty data.
static bool parse_hex(const std::vector<std::string> &a, size_t from, std::string *out)
{
    std::string digits;
    for (size_t i = from; i < a.size(); i++)
        for (char c : a[i])
            if (c != ' ' && c != ',' && c != ':') digits.push_back(c);
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char b[3] = {digits[i], digits[i + 1], 0};
        char *end;
        long v = strtol(b, &end, 16);
        // strtol stops at a character it cannot use, so in a pair such as "1g" end is left on the
        // g and the input is refused.
        if (*end) return false;
        out->push_back((char)v);
    }
    return true;
}

// All data is parsed before the key is created, so a usage error leaves the registry as it was.
static int cmd_set(const std::vector<std::string> &a)
{
    if (a.size() < 3) return usage();
    HKEY root, k;
    std::string sub, title;
    if (!parse_key(a[0], &root, &sub, &title)) return 2;
    const std::string &t = a[2];
    DWORD type;
    std::string data;
    if (t == "sz" || t == "expand_sz") {
        if (a.size() != 4) return usage();
        type = t == "sz" ? REG_SZ : REG_EXPAND_SZ;
        data = a[3];
        // The terminator is stored as part of the data; without it print_data would show hex
        // bytes.
        data.push_back('\0');
    } else if (t == "dword") {
        if (a.size() != 4) return usage();
        char *end;
        // Base 0 accepts 31, 0x1F and 037 alike. The wider type lets values above 32 bits be seen
        // and refused; -1 wraps to the largest value and is refused as well.
        unsigned long long v = strtoull(a[3].c_str(), &end, 0);
        if (a[3].empty() || *end || v > 0xFFFFFFFFull) return usage();
        type = REG_DWORD;
        // Stores the lowest byte first, whatever the host's byte order: 258 becomes 02 01 00 00.
        for (int i = 0; i < 4; i++) data.push_back((char)((v >> (8 * i)) & 0xFF));
    } else if (t == "binary") {
        type = REG_BINARY;
        if (!parse_hex(a, 3, &data)) return usage();
    } else if (t == "multi_sz") {
        type = REG_MULTI_SZ;
        for (size_t i = 3; i < a.size(); i++) {
            data += a[i];
            data.push_back('\0');
        }
        // Closes the list with a second zero byte: "a" and "b" take five bytes. With no strings
        // only this byte is stored, which print_data shows as 00.
        data.push_back('\0');
    } else {
        return usage();
    }
    // Opens the key when it already exists, so setting a second value in it takes the same path.
    LONG rc = RegCreateKeyExA(root, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return fail(a[0].c_str(), rc);
    rc = RegSetValueExA(k, a[1].c_str(), 0, type, (const BYTE *)data.data(), (DWORD)data.size());
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? 0 : fail(a[1].c_str(), rc);
}

static int cmd_mkkey(const std::vector<std::string> &a)
{
    if (a.empty() || a.size() > 2 || (a.size() == 2 && a[1] != "--volatile")) return usage();
    HKEY root, k;
    std::string sub, title;
    if (!parse_key(a[0], &root, &sub, &title)) return 2;
    DWORD disp = 0;
    LONG rc = RegCreateKeyExA(root, sub.c_str(), 0, nullptr,
                              a.size() == 2 ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &k, &disp);
    if (rc != ERROR_SUCCESS) return fail(a[0].c_str(), rc);
    RegCloseKey(k);
    // disp tells the two successful outcomes apart; both exit with 0.
    printf("%s\n", disp == REG_CREATED_NEW_KEY ? "created" : "opened");
    return 0;
}

// Deletes depth first, since a key that still has subkeys cannot be deleted by RegDeleteKeyA. A
// failure part way is returned as it is, and the subkeys deleted by then stay deleted.
static LONG delete_tree(HKEY parent, const std::string &sub)
{
    HKEY k;
    LONG rc = RegOpenKeyExA(parent, sub.c_str(), 0, KEY_ALL_ACCESS, &k);
    if (rc != ERROR_SUCCESS) return rc;
    while (rc == ERROR_SUCCESS) {
        char name[REG_MAX_KEY_NAME + 1];
        DWORD cch = sizeof name;
        // Index 0 is asked for every time because each deletion moves the remaining subkeys down;
        // a rising index would skip some of them. A failed deletion ends the loop, so the same
        // subkey is not tried forever.
        rc = RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_SUCCESS) rc = delete_tree(k, name);
    }
    RegCloseKey(k);
    // Running out of subkeys is the one good way to leave the loop; any other code means that
    // something is still there.
    if (rc != ERROR_NO_MORE_ITEMS) return rc;
    return RegDeleteKeyA(parent, sub.c_str());
}

static int cmd_delkey(const std::vector<std::string> &a)
{
    if (a.empty() || a.size() > 2 || (a.size() == 2 && a[1] != "-r")) return usage();
    HKEY root;
    std::string sub, title;
    if (!parse_key(a[0], &root, &sub, &title)) return 2;
    // Without -r a single call is made, and a key with subkeys is reported as an error.
    LONG rc = a.size() == 2 ? delete_tree(root, sub) : RegDeleteKeyA(root, sub.c_str());
    return rc == ERROR_SUCCESS ? 0 : fail(a[0].c_str(), rc);
}

static int cmd_delvalue(const std::vector<std::string> &a)
{
    if (a.size() != 2) return usage();
    HKEY root, k;
    std::string sub, title;
    if (!parse_key(a[0], &root, &sub, &title)) return 2;
    // The key is opened, not created as in cmd_set, so a missing key is an error.
    LONG rc = RegOpenKeyExA(root, sub.c_str(), 0, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS) return fail(a[0].c_str(), rc);
    rc = RegDeleteValueA(k, a[1].c_str());
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? 0 : fail(a[1].c_str(), rc);
}

static int cmd_connect(const std::vector<std::string> &a)
{
    if (a.size() != 1) return usage();
    HKEY k;
    // The handle is not used for anything: a successful connect is the whole result, and it is
    // closed at once.
    LONG rc = RegConnectRegistryA(a[0].c_str(), HKEY_LOCAL_MACHINE, &k);
    if (rc != ERROR_SUCCESS) return fail(a[0].c_str(), rc);
    RegCloseKey(k);
    printf("connected\n");
    return 0;
}

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help that was asked for goes to stdout with status 0, while usage writes the same text to
    // stderr and returns 2. It is recognised only as the first argument.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() >= 2 && args[0] == "--root") {
        // Has to happen before any registry call. The last argument makes it replace a value
        // inherited from the environment, so --root wins.
        setenv("TRV_PLATFORM_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();
    std::string cmd = args[0];
    // After this the list holds only the command's own arguments, so index 0 is the key or machine
    // in the handlers.
    args.erase(args.begin());
    if (cmd == "show") return cmd_show(args);
    if (cmd == "get") return cmd_get(args);
    if (cmd == "set") return cmd_set(args);
    if (cmd == "mkkey") return cmd_mkkey(args);
    if (cmd == "delkey") return cmd_delkey(args);
    if (cmd == "delvalue") return cmd_delvalue(args);
    if (cmd == "connect") return cmd_connect(args);
    // Reached for an unknown command, and also for --root given without a directory, which was not
    // taken off above.
    return usage();
}
