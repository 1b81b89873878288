/* Tests of the OS layer's process and desktop services: the logon SID, the
** access lists of the window station and desktop, the end of a child
** process, the switch to the interactive desktop, named events and
** semaphores between processes, and the pass-throughs over the remaining
** stand-in calls. Process-wide settings are tried in child processes; the
** stand-in's state lives in a private platform root per test. */
#include "oslib/nt_api.h"
#include "oslib/os_const.h"
#include "platform/windows.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testsupport/trv_test.h"

namespace {

// Google Test builds a new fixture for each test, so each test gets its own directory as platform
// root. root_ is declared after dir_ and is therefore destroyed first, while the directory object
// still exists; keep that order.
class NtProcess : public ::testing::Test {
  protected:
    void SetUp() override { root_ = std::make_unique<trvtest::EnvVar>("TRV_PLATFORM_ROOT", dir_.path().c_str()); }
    trvtest::TempDir dir_;
    std::unique_ptr<trvtest::EnvVar> root_;
};

// One access entry copied out of the descriptor buffer. The SID is held as bytes, so entries
// outlive the buffer and two SIDs compare with ==.
struct Entry {
    BYTE type, flags;
    DWORD mask;
    std::vector<BYTE> sid;
};

/* The access list of a window station or desktop as the stand-in keeps it. */
std::vector<Entry> entries(HANDLE obj)
{
    std::vector<Entry> out;
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
    DWORD need = 0;
    // The size query: with no buffer the call has to fail, and it leaves the number of bytes
    // needed in need.
    EXPECT_FALSE(GetUserObjectSecurity(obj, &info, nullptr, 0, &need));
    std::vector<BYTE> sd(need);
    if (!GetUserObjectSecurity(obj, &info, sd.data(), need, &need)) {
        ADD_FAILURE() << "GetUserObjectSecurity " << GetLastError();
        return out;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted));
    // A null list would mean there are no entries to walk, so the loop is skipped and the result
    // stays empty.
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; i++) {
        void *p = nullptr;
        EXPECT_TRUE(GetAce(acl, i, &p));
        auto *ace = static_cast<ACCESS_ALLOWED_ACE *>(p);
        // SidStart is only the first DWORD of the SID. The rest follows it in memory past the end
        // of the struct, so the length must come from GetLengthSid and not from sizeof.
        BYTE *sid = reinterpret_cast<BYTE *>(&ace->SidStart);
        out.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask,
                       std::vector<BYTE>(sid, sid + GetLengthSid(sid))});
    }
    return out;
}

// Copies a SID into the same form as Entry::sid, so that a test can compare the two. A SID takes 8
// bytes plus 4 for each sub-authority, so a logon SID with three of them gives 20 bytes.
std::vector<BYTE> sid_bytes(void *sid)
{
    const BYTE *b = static_cast<const BYTE *>(sid);
    return std::vector<BYTE>(b, b + GetLengthSid(sid));
}

/* The logon SID of the process's token. */
void *logon_sid()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    void *sid = nullptr;
    EXPECT_EQ(nt_logon_sid(token, &sid), 1);
    CloseHandle(token);
    // The SID sits in the process heap and now belongs to the caller, who gives it back with
    // HeapFree. nt_logon_sid keeps no tie to the token, which is already closed here.
    return sid;
}

TEST_F(NtProcess, LogonSidIsTheTokensLogonGroup)
{
    void *sid = logon_sid();
    ASSERT_NE(sid, nullptr);
    const SID *s = static_cast<const SID *>(sid);
    /* S-1-5-5-0-N */
    EXPECT_EQ(s->SubAuthorityCount, 3);
    EXPECT_EQ(s->IdentifierAuthority.Value[5], 5);
    EXPECT_EQ(s->SubAuthority[0], SECURITY_LOGON_IDS_RID);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, sid));
    // Starts as a non-null pointer, its own address, so the null found afterwards must have been
    // written by the failing call.
    void *none = &none;
    EXPECT_EQ(nt_logon_sid(nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(NtProcess, GrantsAddTheEntriesAndRemovalsTakeTheFirstOnes)
{
    void *sid = logon_sid();
    ASSERT_NE(sid, nullptr);
    std::vector<BYTE> me = sid_bytes(sid);
    HWINSTA ws = OpenWindowStationA("winsta0", FALSE, MAXIMUM_ALLOWED);
    HDESK desk = OpenDesktopA("default", 0, FALSE, MAXIMUM_ALLOWED);
    ASSERT_NE(ws, nullptr);
    ASSERT_NE(desk, nullptr);
    std::vector<Entry> ws0 = entries(ws), desk0 = entries(desk);
    // The counts below build on these two starting entries: a station grant adds two more, a
    // desktop grant adds one.
    ASSERT_EQ(ws0.size(), 2u);
    ASSERT_EQ(desk0.size(), 2u);

    ASSERT_EQ(nt_winsta_allow(ws, sid), 1);
    std::vector<Entry> e = entries(ws);
    ASSERT_EQ(e.size(), 4u);
    // The old entries keep places 0 and 1, which shows that a grant appends and does not insert in
    // front.
    EXPECT_EQ(e[0].sid, ws0[0].sid);
    EXPECT_EQ(e[1].sid, ws0[1].sid);
    EXPECT_EQ(e[2].type, ACCESS_ALLOWED_ACE_TYPE);
    // The station's two new entries differ in flags and mask. Their flags, 0x0B and then 0x04, are
    // what tells them apart in the removal checks further down.
    EXPECT_EQ(e[2].flags, 0x0B);
    EXPECT_EQ(e[2].mask, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    EXPECT_EQ(e[2].sid, me);
    EXPECT_EQ(e[3].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(e[3].flags, 0x04);
    EXPECT_EQ(e[3].mask, 0xF037Fu);
    EXPECT_EQ(e[3].sid, me);

    ASSERT_EQ(nt_desktop_allow(desk, sid), 1);
    e = entries(desk);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(e[2].flags, 0);
    EXPECT_EQ(e[2].mask, 0xF01FFu);
    EXPECT_EQ(e[2].sid, me);

    /* The lists belong to the objects: another process sees them. */
    trvtest::ChildResult r = trvtest::run_in_child([] {
        // The names are written in another case than above and must still reach the same objects.
        HWINSTA w = OpenWindowStationA("WinSta0", FALSE, MAXIMUM_ALLOWED);
        HDESK d = OpenDesktopA("Default", 0, FALSE, MAXIMUM_ALLOWED);
        // Packs both sizes into one exit status: 4 station entries and 3 desktop entries give 4 *
        // 10 + 3 = 43.
        return (int)(entries(w).size() * 10 + entries(d).size());
    });
    EXPECT_EQ(r.status, 43);

    /* A second grant, then removals: each takes the SID's first entries. */
    ASSERT_EQ(nt_winsta_allow(ws, sid), 1);
    // 2 original entries plus two grants of 2 each.
    ASSERT_EQ(entries(ws).size(), 6u);
    // Entries 2 and 3 go and the later pair moves up. The flags checked next show that one whole
    // pair is left, not two halves of the same kind.
    ASSERT_EQ(nt_winsta_remove(ws, sid), 1);
    e = entries(ws);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[2].flags, 0x0B);
    EXPECT_EQ(e[3].flags, 0x04);
    ASSERT_EQ(nt_winsta_remove(ws, sid), 1);
    e = entries(ws);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].sid, ws0[0].sid);
    EXPECT_EQ(e[1].sid, ws0[1].sid);
    // The desktop still holds the first grant, so this one makes 2 + 1 + 1 = 4. Each removal then
    // takes a single entry: 3, then 2.
    ASSERT_EQ(nt_desktop_allow(desk, sid), 1);
    ASSERT_EQ(entries(desk).size(), 4u);
    ASSERT_EQ(nt_desktop_remove(desk, sid), 1);
    e = entries(desk);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2].mask, 0xF01FFu);
    EXPECT_EQ(e[2].sid, me);
    ASSERT_EQ(nt_desktop_remove(desk, sid), 1);
    EXPECT_EQ(entries(desk).size(), 2u);
    /* Removing what is not there leaves the list as it is. */
    ASSERT_EQ(nt_desktop_remove(desk, sid), 1);
    EXPECT_EQ(entries(desk).size(), 2u);

    // A null object or a null SID is answered with 0, the failure result, and not with a crash.
    EXPECT_EQ(nt_winsta_allow(nullptr, sid), 0);
    EXPECT_EQ(nt_desktop_allow(desk, nullptr), 0);
    EXPECT_TRUE(CloseWindowStation(ws));
    EXPECT_TRUE(CloseDesktop(desk));
    HeapFree(GetProcessHeap(), 0, sid);
}

TEST_F(NtProcess, DamagedKeptListIsRefused)
{
    void *sid = logon_sid();
    ASSERT_EQ(mkdir(dir_.file("desktop").c_str(), 0700), 0);
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // Six bytes are fewer than the eight of an ACL header, so no valid list can be read from them.
    // The file is in place before the station is opened.
    trvtest::write_file(dir_.file("desktop/winsta0.acl"), std::string("\x02\x00\x40\x00\x05\x00", 6));
    HWINSTA ws = OpenWindowStationA("winsta0", FALSE, MAXIMUM_ALLOWED);
    EXPECT_EQ(nt_winsta_allow(ws, sid), 0);
    // Read before the cleanup calls below, which could change the last error.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_ACL);
    CloseWindowStation(ws);
    HeapFree(GetProcessHeap(), 0, sid);
}

/* Starts "sh -c script" with its standard input on a pipe the test holds. */
PROCESS_INFORMATION start_held(const char *script, HANDLE *in_w)
{
    HANDLE r = nullptr;
    EXPECT_TRUE(CreatePipe(&r, in_w, nullptr, 0));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // Only the read end goes to the child. The caller keeps the write end in *in_w, and closing
    // that is how a test lets a script waiting in read go on.
    si.hStdInput = r;
    // The script is placed between double quotes, so it must not contain double quotes itself.
    std::string line = std::string("/bin/sh -c \"") + script + "\"";
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable command line, which is why line is a std::string passed
    // through data() and not a literal.
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    // The child has its own copy of the read end; the parent's is no longer needed.
    CloseHandle(r);
    return pi;
}

TEST_F(NtProcess, ChildDoneWhileRunningAndAfterItsEnd)
{
    trvtest::ChildResult r = trvtest::run_in_child([] {
        int fails = 0;
        // A failed check only sets its bit and the run goes on, so the final value can show
        // several failures together. Checks that belong together share a bit.
        auto check = [&](bool ok, int bit) {
            if (!ok) fails |= bit;
        };
        /* What a start under another user leaves behind: the process's
        ** station saved, the child's station and desktop open and granted
        ** to the logon SID. */
        void *sid = logon_sid();
        HWINSTA saved = GetProcessWindowStation();
        nt_saved_child_winsta = saved;
        HWINSTA ws = OpenWindowStationA("winsta0", FALSE, MAXIMUM_ALLOWED);
        HDESK desk = OpenDesktopA("default", 0, FALSE, MAXIMUM_ALLOWED);
        // Makes the child's station the current one, so that the return to the saved station can
        // be seen after the process has ended.
        check(SetProcessWindowStation(ws) != 0, 1);
        check(nt_winsta_allow(ws, sid) == 1 && nt_desktop_allow(desk, sid) == 1, 1);
        HANDLE in_w = nullptr;
        // read blocks until its input ends. The semicolon lets exit 7 run even though read then
        // fails, so the exit code is known in advance.
        PROCESS_INFORMATION pi = start_held("read x; exit 7", &in_w);

        // A value the script cannot produce: finding 7 later proves that nt_child_done stored the
        // code.
        uint32_t code = 99;
        // While the process runs the answer is 1 and nothing is undone: the SID, the grants (4 and
        // 3 entries) and the current station stay as they were. This makes it fit for repeated
        // polling.
        check(nt_child_done(pi.hProcess, pi.hThread, desk, ws, &sid, &code) == 1, 2);
        check(sid != nullptr && entries(ws).size() == 4 && entries(desk).size() == 3, 2);
        check(GetProcessWindowStation() == ws, 2);

        CloseHandle(in_w); /* the child reads the end of its input and exits */
        // Waits for the real end first, so the next call must answer 0 and the result does not
        // hang on timing. The 60 seconds are only an upper bound.
        check(WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0, 4);
        check(nt_child_done(pi.hProcess, pi.hThread, desk, ws, &sid, &code) == 0, 8);
        check(code == 7, 16);
        check(sid == nullptr, 32);
        // Closing fails because nt_child_done has already closed the handle. Once it has returned
        // 0, the caller must not use the process, thread, station or desktop handles again.
        check(!CloseHandle(pi.hProcess) && GetLastError() == ERROR_INVALID_HANDLE, 64);
        check(!CloseHandle(pi.hThread), 64);
        // The process is back on its saved station. That has to come before closing ws, since a
        // station in use cannot be closed, as the interactive desktop test shows.
        check(GetProcessWindowStation() == saved, 128);
        check(!CloseWindowStation(ws) && GetLastError() == ERROR_INVALID_HANDLE, 128);
        check(!CloseDesktop(desk) && GetLastError() == ERROR_INVALID_HANDLE, 128);
        // The old handles are gone, so the objects are opened anew to see that the grants were
        // taken back: from 4 and 3 entries to 2 and 2.
        HWINSTA again = OpenWindowStationA("winsta0", FALSE, MAXIMUM_ALLOWED);
        HDESK again_desk = OpenDesktopA("default", 0, FALSE, MAXIMUM_ALLOWED);
        check(entries(again).size() == 2 && entries(again_desk).size() == 2, 256);

        code = 99;
        // Without a process there is nothing to wait for: the call reports done and overwrites the
        // 99 with 0.
        check(nt_child_done(nullptr, nullptr, nullptr, nullptr, nullptr, &code) == 0 && code == 0, 512);
        // INVALID_HANDLE_VALUE also counts as done, even though pi.hThread was closed by the
        // earlier call.
        check(nt_child_done(INVALID_HANDLE_VALUE, pi.hThread, nullptr, nullptr, nullptr, &code) == 0, 512);
        return fails;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(NtProcess, InteractiveDesktopAndItsRestore)
{
    // Switching station and desktop affects the whole process, so it is done in a child and the
    // other tests keep theirs.
    trvtest::ChildResult r = trvtest::run_in_child([] {
        int fails = 0;
        // Nothing has been switched yet, so there is nothing to restore and the answer is -1.
        if (nt_restore_desktop() != -1) fails |= 1;
        HWINSTA ws0 = GetProcessWindowStation();
        HDESK d0 = GetThreadDesktop(GetCurrentThreadId());
        if (nt_use_interactive_desktop() != 0) fails |= 2;
        HWINSTA ws1 = GetProcessWindowStation();
        HDESK d1 = GetThreadDesktop(GetCurrentThreadId());
        char name[32];
        DWORD need = 0;
        if (ws1 == ws0 || d1 == d0 || d1 == nullptr) fails |= 4;
        if (!GetUserObjectInformationA(ws1, UOI_NAME, name, sizeof name, &need) || strcmp(name, "WinSta0") != 0)
            fails |= 8;
        if (!GetUserObjectInformationA(d1, UOI_NAME, name, sizeof name, &need) || strcmp(name, "Default") != 0)
            fails |= 8;
        /* In use: neither may be closed under the process. */
        if (CloseWindowStation(ws1) || CloseDesktop(d1)) fails |= 16;
        if (nt_restore_desktop() != 0) fails |= 32;
        if (GetProcessWindowStation() != ws0 || GetThreadDesktop(GetCurrentThreadId()) != d0) fails |= 64;
        // The invalid-handle error tells this failure from a refusal for being in use: the restore
        // has closed the station it had opened.
        if (CloseWindowStation(ws1) || GetLastError() != ERROR_INVALID_HANDLE) fails |= 128;
        // One switch allows one restore; a second finds nothing saved.
        if (nt_restore_desktop() != -1) fails |= 256;
        return fails;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

/* ---- named events and semaphores ---- */

TEST_F(NtProcess, CreatingAnEventThatExistsGivesNullAndLeavesNoHandle)
{
    void *ev = os_CreateEventA(nullptr, TRUE, FALSE, "Global\\trv_once");
    ASSERT_NE(ev, nullptr);
    // Plain CreateEventA would hand back a handle to the existing event together with
    // ERROR_ALREADY_EXISTS. The wrapper gives null instead but keeps the error, so a caller can
    // tell a taken name from other failures.
    EXPECT_EQ(os_CreateEventA(nullptr, TRUE, FALSE, "Global\\trv_once"), nullptr);
    EXPECT_EQ(os_last_error(), (uint32_t)ERROR_ALREADY_EXISTS);
    /* The second handle was closed: with the first gone the event is gone. */
    EXPECT_TRUE(os_close_handle(ev));
    trvtest::ChildResult r = trvtest::run_in_child([] {
        void *h = os_OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\trv_once");
        // Pushes the message out of the stdio buffer, so that r.out holds it however the child
        // ends.
        fflush(stdout);
        return h == nullptr ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    // The whole text is compared, its trailing number included, so a change to that number in the
    // message fails this test.
    EXPECT_EQ(r.out, "OpenEventA: w32ec=2 at nt_api:408\n");
    /* A new one under the name is a new event (initial state set). */
    ev = os_CreateEventA(nullptr, FALSE, TRUE, "Global\\trv_once");
    ASSERT_NE(ev, nullptr);
    // The event is auto-reset and starts set: the first wait takes the signal, and the second,
    // with no time to wait, finds none.
    EXPECT_EQ(os_WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(os_WaitForSingleObject(ev, 0), (uint32_t)WAIT_TIMEOUT);
    os_close_handle(ev);
}

TEST_F(NtProcess, EventsAndSemaphoresReachAnotherProcess)
{
    void *ready = os_CreateEventA(nullptr, TRUE, FALSE, "trv_ready");
    void *go = os_CreateEventA(nullptr, FALSE, FALSE, "trv_go");
    void *sem = os_CreateSemaphoreA(nullptr, 0, 3, "trv_sem");
    ASSERT_TRUE(ready != nullptr && go != nullptr && sem != nullptr);
    trvtest::ChildResult r;
    // The child and this test wait for each other, so the child is run from a second thread while
    // this one carries on below.
    std::thread child([&] {
        r = trvtest::run_in_child([] {
            // Each event is opened with only the right it needs: changing its state for ready,
            // waiting for go.
            void *rd = os_OpenEventA(EVENT_MODIFY_STATE, FALSE, "trv_ready");
            void *g = os_OpenEventA(SYNCHRONIZE, FALSE, "trv_go");
            void *s = CreateSemaphoreA(nullptr, 0, 1, "trv_sem"); /* the existing one */
            // The last error is read before any other call can replace it. It shows that the
            // semaphore was found and not made.
            if (rd == nullptr || g == nullptr || s == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
            if (!os_SetEvent(rd)) return 2;
            if (os_WaitForSingleObject(g, 60000) != WAIT_OBJECT_0) return 3;
            /* Its maximum is the creator's 3, not the 1 asked here. */
            int32_t prev = -1;
            // Adding 2 at once would exceed a maximum of 1, so success proves the creator's 3
            // holds. The previous count is 0 because nobody has posted yet.
            if (!os_ReleaseSemaphore(s, 2, &prev) || prev != 0) return 4;
            // Four exceeds the maximum of 3 from any count, so the refusal does not depend on how
            // many of the two posts the parent has already taken.
            if (os_ReleaseSemaphore(s, 4, &prev) || GetLastError() != ERROR_TOO_MANY_POSTS) return 5;
            return 0;
        });
    });
    EXPECT_EQ(os_WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(os_SetEvent(go));
    EXPECT_EQ(os_WaitForSingleObject(sem, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(os_WaitForSingleObject(sem, 60000), WAIT_OBJECT_0);
    // r is written by the other thread and may be read only after the join.
    child.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Exactly the two posts were there to take; the refused release of 4 added nothing, not even a
    // part.
    EXPECT_EQ(os_WaitForSingleObject(sem, 0), (uint32_t)WAIT_TIMEOUT);
    /* The manual-reset event stays set; the auto-reset one was taken. */
    EXPECT_EQ(os_WaitForSingleObject(ready, 0), WAIT_OBJECT_0);
    EXPECT_EQ(os_WaitForSingleObject(go, 0), (uint32_t)WAIT_TIMEOUT);
    for (void *h : {ready, go, sem}) os_close_handle(h);
}

TEST_F(NtProcess, ObjectsOfAProcessThatEndedAreGone)
{
    trvtest::ChildResult r = trvtest::run_in_child([] {
        /* Left open: the process ends holding them. */
        void *e = os_CreateEventA(nullptr, TRUE, TRUE, "trv_left");
        void *s = os_CreateSemaphoreA(nullptr, 2, 2, "trv_left_sem");
        return e != nullptr && s != nullptr ? 0 : 1;
    });
    ASSERT_EQ(r.status, 0);
    // Clears any earlier error, so that the check after the create cannot see a stale one.
    SetLastError(0);
    void *e = os_CreateEventA(nullptr, TRUE, FALSE, "trv_left");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(os_last_error(), (uint32_t)ERROR_SUCCESS);
    // An unset event must be a new one, as the child's was set and manual-reset and would have let
    // this wait through.
    EXPECT_EQ(os_WaitForSingleObject(e, 0), (uint32_t)WAIT_TIMEOUT);
    void *s = os_CreateSemaphoreA(nullptr, 0, 1, "trv_left_sem");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(os_WaitForSingleObject(s, 0), (uint32_t)WAIT_TIMEOUT);
    os_close_handle(e);
    os_close_handle(s);
}

TEST_F(NtProcess, SemaphoreRulesAndNames)
{
    // The maximum must be at least 1 and the initial count between 0 and the maximum. The refused
    // rows break this in turn: 2 is over 1, -1 is below 0, and a maximum of 0 is too small.
    struct Row {
        int32_t initial, max;
        bool ok;
    } rows[] = {{0, 1, true}, {1, 1, true}, {2, 1, false}, {-1, 1, false}, {0, 0, false}};
    for (const Row &row : rows) {
        void *s = os_CreateSemaphoreA(nullptr, row.initial, row.max, nullptr);
        EXPECT_EQ(s != nullptr, row.ok) << row.initial << "/" << row.max;
        if (s == nullptr) {
            EXPECT_EQ(os_last_error(), (uint32_t)ERROR_INVALID_PARAMETER);
        } else {
            os_close_handle(s);
        }
    }
    void *s = os_CreateSemaphoreA(nullptr, 1, 2, nullptr);
    int32_t prev = -1;
    // A release must add at least 1; zero is refused and the count stays at 1.
    EXPECT_FALSE(os_ReleaseSemaphore(s, 0, &prev));
    // The count goes from 1 to 2 and prev receives the value before the release. With the maximum
    // of 2 reached, the next release fails.
    EXPECT_TRUE(os_ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(prev, 1);
    EXPECT_FALSE(os_ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(os_last_error(), (uint32_t)ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(os_WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(os_WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    // Two waits have used up the count of 2, so the refused releases left nothing behind for a
    // third.
    EXPECT_EQ(os_WaitForSingleObject(s, 10), (uint32_t)WAIT_TIMEOUT);
    // A semaphore handle is not accepted where an event is expected.
    EXPECT_FALSE(os_SetEvent(s));
    os_close_handle(s);

    /* One name, one object: an event cannot take a semaphore's name. */
    s = os_CreateSemaphoreA(nullptr, 0, 1, "Local\\trv_shared_name");
    ASSERT_NE(s, nullptr);
    // The clash of kinds is reported as ERROR_INVALID_HANDLE, not as ERROR_ALREADY_EXISTS, which
    // is kept for a name held by another event.
    EXPECT_EQ(os_CreateEventA(nullptr, TRUE, FALSE, "Local\\trv_shared_name"), nullptr);
    EXPECT_EQ(os_last_error(), (uint32_t)ERROR_INVALID_HANDLE);
    /* Names keep their case. */
    void *other = os_CreateEventA(nullptr, TRUE, FALSE, "Local\\TRV_SHARED_NAME");
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(os_last_error(), (uint32_t)ERROR_SUCCESS);
    os_close_handle(other);
    os_close_handle(s);
    /* A name too long to keep whole is refused, not cut. */
    std::string longname(241, 'n');
    EXPECT_EQ(os_CreateEventA(nullptr, TRUE, FALSE, longname.c_str()), nullptr);
    EXPECT_EQ(os_last_error(), (uint32_t)ERROR_FILENAME_EXCED_RANGE);
    longname.pop_back();
    void *fits = os_CreateEventA(nullptr, TRUE, FALSE, longname.c_str());
    EXPECT_NE(fits, nullptr);
    os_close_handle(fits);
}

/* ---- the remaining pass-throughs ---- */

TEST_F(NtProcess, ModuleHandlesOfLoadedLibrariesOnly)
{
    EXPECT_NE(os_GetModuleHandleA(nullptr), nullptr);
    std::string lib = std::string(TRV_PRODUCT_DIR) + "/../tests/glutest/glutest.so";
    // Asking for a handle must not load the library: before os_load_library the answer is null,
    // afterwards it is the handle that call returned.
    EXPECT_EQ(os_GetModuleHandleA(lib.c_str()), nullptr);
    EXPECT_EQ(os_last_error(), (uint32_t)ERROR_MOD_NOT_FOUND);
    void *m = os_load_library(lib.c_str(), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(os_GetModuleHandleA(lib.c_str()), m);
    /* No load was counted: one release unloads it. */
    EXPECT_TRUE(os_FreeLibrary(m));
    EXPECT_EQ(os_GetModuleHandleA(lib.c_str()), nullptr);
}

TEST_F(NtProcess, WaitMessageEndsOnANewMessage)
{
    MSG m;
    // The queue must start empty for the exact list at the end. On Windows, peeking also gives the
    // thread its message queue, without which a posted thread message is refused.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0));
    EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)); /* seen, left queued */
    // Taken here because inside the poster thread the same call would give that thread's id.
    DWORD me = GetCurrentThreadId();
    std::thread poster([me] { EXPECT_TRUE(PostThreadMessageA(me, WM_USER + 2, 0, 0)); });
    // The first message has been seen by the peek and no longer counts as new, so only the
    // poster's message ends the wait. It makes no difference whether that arrives before or after
    // the wait begins.
    EXPECT_TRUE(os_WaitMessage());
    poster.join();
    std::vector<UINT> got;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) got.push_back(m.message);
    // The wait removed nothing: both messages are still queued, in the order they were posted.
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
}

TEST_F(NtProcess, DirectoriesSearchesAndCommandPipes)
{
    char buf[4096];
    std::string windir = dir_.path() + "/windows";
    EXPECT_EQ(os_windows_dir(buf, sizeof buf), windir.size());
    EXPECT_EQ(std::string(buf), windir);
    // With enough room the result is the length without the closing zero; with too little it is
    // the size needed, closing zero included, hence the + 1. os_GetCurrentDirectoryA follows the
    // same rule below.
    EXPECT_EQ(os_windows_dir(buf, 4), windir.size() + 1);

    // The current directory belongs to the process, so it is changed in a child only.
    trvtest::ChildResult r = trvtest::run_in_child([&] {
        if (chdir(dir_.path().c_str()) != 0) return 1;
        char cwd[4096];
        uint32_t n = os_GetCurrentDirectoryA(sizeof cwd, cwd);
        if (n != dir_.path().size() || dir_.path() != cwd) return 2;
        if (os_GetCurrentDirectoryA(3, cwd) != n + 1) return 3;
        return 0;
    });
    EXPECT_EQ(r.status, 0);

    for (const char *f : {"a.txt", "b.txt", "c.log"}) trvtest::write_file(dir_.file(f), "x");
    WIN32_FIND_DATAA fd;
    std::string pattern = dir_.path() + "\\*.txt";
    void *search = os_FindFirstFileA(pattern.c_str(), &fd);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // os_FindFirstFileA already delivers the first match, so the set starts with it and the loop
    // adds the rest. A set is used because the order of the matches is not fixed.
    std::set<std::string> found{fd.cFileName};
    while (os_FindNextFileA(search, &fd)) found.insert(fd.cFileName);
    EXPECT_TRUE(os_FindClose(search));
    EXPECT_EQ(found, (std::set<std::string>{"a.txt", "b.txt"}));

    FILE *p = os_popen("echo from the command; exit 3", "rt");
    ASSERT_NE(p, nullptr);
    char line[64] = "";
    EXPECT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_STREQ(line, "from the command\n");
    // The result is a wait status with the exit code in its second byte, not the bare code: exit 3
    // gives 3 << 8 = 768.
    EXPECT_EQ(os_pclose(p), 3 << 8);
    std::string out = dir_.file("piped");
    p = os_popen(("cat > '" + out + "'").c_str(), "w");
    ASSERT_NE(p, nullptr);
    fputs("to the command\n", p);
    // Closing flushes the text and waits for cat to end, so the file is complete when it is read
    // next.
    EXPECT_EQ(os_pclose(p), 0);
    EXPECT_EQ(trvtest::read_file(out), "to the command\n");
    EXPECT_EQ(os_popen("true", "x"), nullptr);
    FILE *plain = fopen(out.c_str(), "r");
    // A stream that did not come from os_popen is refused with -1 and left open, so the test still
    // closes it with fclose.
    EXPECT_EQ(os_pclose(plain), -1);
    fclose(plain);
}

} // namespace
