// chunk_journal.cpp: a record is a mark, the length of what follows up to the checksum, the world's
// seed and name, the chunk key, its file's bytes, and a checksum of everything before it, all
// little-endian.
#include "core/chunk_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/files.h"
#include "core/little_endian.h"

namespace game {

namespace {

constexpr uint64_t RECORD_MARK = 0x32726e724a726154ull;      // "TarJrnr2" read as little-endian bytes
constexpr size_t HEAD_SIZE = 16;                             // mark and length
constexpr size_t FIXED_BODY = 8 + 16 + 8 + CHUNK_FILE_SIZE;  // seed, key, name size, bytes
constexpr size_t LONGEST_NAME = 4096;
constexpr size_t LONGEST_RECORD = HEAD_SIZE + FIXED_BODY + LONGEST_NAME + 8;
constexpr uint8_t MARK_FIRST_BYTE = 'T';

// FNV-1a over 64-bit words: enough to tell a whole record from a torn one, and a few microseconds.
uint64_t checksum(const uint8_t* bytes, size_t size) {
    uint64_t sum = 0xcbf29ce484222325ull;
    size_t at = 0;
    for (; at + 8 <= size; at += 8) sum = (sum ^ get_le(bytes + at)) * 0x100000001b3ull;
    for (; at < size; at++) sum = (sum ^ bytes[at]) * 0x100000001b3ull;
    return sum;
}

Vec2i key_at(const uint8_t* in) {
    return {static_cast<int64_t>(get_le(in)), static_cast<int64_t>(get_le(in + 8))};
}

// The journal's bytes from the descriptor's offset, a window at a time, so that a long journal is
// never held whole.
struct Window {
    int fd;
    std::vector<uint8_t> bytes;
    size_t start = 0;
    bool ended = false;

    // Whether `size` bytes from start are at hand.
    bool holds(size_t size) {
        while (bytes.size() - start < size && !ended) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
            start = 0;
            const size_t had = bytes.size();
            bytes.resize(had + std::max<size_t>(size, 1 << 20));
            const ssize_t got = read_up_to(fd, std::span(bytes).subspan(had));
            bytes.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
            ended = got <= 0;
        }
        return bytes.size() - start >= size;
    }
    const uint8_t* at() const { return bytes.data() + start; }
};

}  // namespace

bool append_to_journal(int fd, const JournalWorld& world, const JournalRecord& record) {
    const size_t name_size = std::min(world.name.size(), LONGEST_NAME);
    const size_t length = FIXED_BODY + name_size;
    std::vector<uint8_t> bytes(HEAD_SIZE + length + 8);
    uint8_t* out = bytes.data();
    put_le(out, RECORD_MARK);
    put_le(out + 8, length);
    put_le(out + 16, static_cast<uint64_t>(world.seed));
    put_le(out + 24, static_cast<uint64_t>(record.key.x));
    put_le(out + 32, static_cast<uint64_t>(record.key.y));
    put_le(out + 40, name_size);
    std::memcpy(out + 48, world.name.data(), name_size);
    std::memcpy(out + 48 + name_size, record.bytes.data(), CHUNK_FILE_SIZE);
    put_le(out + HEAD_SIZE + length, checksum(out, HEAD_SIZE + length));
    const off_t end = lseek(fd, 0, SEEK_END);
    if (write_all(fd, bytes)) return true;
    const int error = errno;
    if (end >= 0 && ftruncate(fd, end) != 0) {
        // Left torn: the reader passes over it to whatever whole record follows.
    }
    errno = error;
    return false;
}

JournalRead read_journal(int fd, const JournalWorld& world) {
    JournalRead read;
    std::unordered_map<Vec2i, size_t> newest;  // index in read.records
    const auto take = [&](Vec2i key, const uint8_t* bytes) {
        read.whole++;
        const auto [entry, fresh] = newest.emplace(key, read.records.size());
        if (fresh) read.records.push_back({.key = key, .bytes = {}});
        JournalRecord& record = read.records[entry->second];
        std::memcpy(record.bytes.data(), bytes, CHUNK_FILE_SIZE);
    };
    // Held whole once read, so the records are placed once: a journal is mostly one record a chunk.
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        read.records.reserve(static_cast<size_t>(info.st_size) / (HEAD_SIZE + FIXED_BODY + 8) + 1);
    }
    Window journal{.fd = fd, .bytes = {}};
    while (journal.holds(HEAD_SIZE)) {
        const uint8_t* in = journal.at();
        const uint64_t mark = get_le(in);
        if (mark == RECORD_MARK) {
            const uint64_t length = get_le(in + 8);
            if (length >= FIXED_BODY && length <= FIXED_BODY + LONGEST_NAME && journal.holds(HEAD_SIZE + length + 8)) {
                in = journal.at();
                const uint64_t name_size = get_le(in + 40);
                if (name_size == length - FIXED_BODY &&
                    get_le(in + HEAD_SIZE + length) == checksum(in, HEAD_SIZE + length)) {
                    const int64_t seed = static_cast<int64_t>(get_le(in + 16));
                    const std::string name(reinterpret_cast<const char*>(in + 48), name_size);
                    if (seed == world.seed && name == world.name) {
                        take(key_at(in + 24), in + 48 + name_size);
                    } else {
                        read.foreign++;
                    }
                    journal.start += HEAD_SIZE + length + 8;
                    continue;
                }
            }
        }
        // No whole record here: on to the next byte that could begin one.
        read.damaged = true;
        journal.holds(LONGEST_RECORD);
        const uint8_t* from = journal.at() + 1;
        const uint8_t* end = journal.bytes.data() + journal.bytes.size();
        const void* next = from < end ? std::memchr(from, MARK_FIRST_BYTE, static_cast<size_t>(end - from)) : nullptr;
        journal.start = next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - journal.bytes.data())
                             : journal.bytes.size();
    }
    if (journal.bytes.size() > journal.start) read.damaged = true;
    return read;
}

}  // namespace game
