/*
** The restore filter of fuzz_volume: copies its standard input to its
** standard output unchanged, as a host's copy program would, and exits 0 at
** the end of its input (1 on a failed read or write). The harness starts one
** for every filtered input, so its start must cost no more than an exec: on
** x86-64 Linux it is built without the C library (its own entry point, the
** three system calls it needs), since the static library's start-up probes
** the processor's caches, which a virtual machine answers slowly; elsewhere
** it is an ordinary program. It looks at none of the bytes it copies.
*/
#include <cstddef>

namespace {

constexpr long k_eintr = 4;

long copy_read(void *buf, size_t len);
long copy_write(const void *buf, size_t len);

/* The copy loop: 0 at the end of the input, 1 on a failed read or write. */
int copy_all()
{
    static char buf[65536];
    for (;;) {
        long n = copy_read(buf, sizeof buf);
        if (n == -k_eintr) continue;
        if (n < 0) return 1;
        if (n == 0) return 0;
        for (long off = 0; off < n;) {
            long w = copy_write(buf + off, (size_t)(n - off));
            if (w == -k_eintr) continue;
            if (w <= 0) return 1;
            off += w;
        }
    }
}

} // namespace

#if defined(__x86_64__) && defined(__linux__)

namespace {

long sys3(long nr, long a, long b, long c)
{
    long r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(nr), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

long copy_read(void *buf, size_t len) { return sys3(0, 0, (long)buf, (long)len); }
long copy_write(const void *buf, size_t len) { return sys3(1, 1, (long)buf, (long)len); }

} // namespace

/* The entry point: the stack aligned, the copy, exit_group with its result. */
extern "C" __attribute__((used, noreturn)) void copy_filter_main()
{
    sys3(231, copy_all(), 0, 0);
    __builtin_unreachable();
}

__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "  xor %rbp, %rbp\n"
        "  and $-16, %rsp\n"
        "  call copy_filter_main\n"
        "  hlt\n");

#else

#include <cerrno>
#include <unistd.h>

namespace {

long copy_read(void *buf, size_t len)
{
    ssize_t n = read(0, buf, len);
    return n < 0 ? -(long)errno : (long)n;
}

long copy_write(const void *buf, size_t len)
{
    ssize_t n = write(1, buf, len);
    return n < 0 ? -(long)errno : (long)n;
}

} // namespace

int main() { return copy_all(); }

#endif
