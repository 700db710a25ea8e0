#!/bin/sh
# thread_check_run.sh: runs one test of the ThreadSanitizer build, without address randomisation where
# the kernel spreads mappings over more than the 28 bits that GCC 12's ThreadSanitizer lays its memory out for.
bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
if [ "$bits" -gt 28 ]; then
    exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
