// slow_disk.c: an LD_PRELOAD stand-in for a slow disk (a hard disk, an SD card): every fsync and
// fdatasync waits TARNEL_FLUSH_DELAY_MS milliseconds (default 50) before it flushes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

static void wait_for_the_disk(void) {
    const char* setting = getenv("TARNEL_FLUSH_DELAY_MS");
    const long ms = setting ? atol(setting) : 50;
    struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    wait_for_the_disk();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    wait_for_the_disk();
    return real(fd);
}
