// chunk_journal.cpp: a record is a mark, the chunk key, its file's bytes and a checksum of all three,
// little-endian; a record cut short by a crash or overwritten by anything else fails its checksum.
#include "core/chunk_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/files.h"
#include "core/little_endian.h"

namespace game {

namespace {

constexpr uint64_t RECORD_MARK = 0x31726e6c54726154ull;  // "TarTlnr1" read as little-endian bytes
constexpr size_t KEY_OFFSET = 8;
constexpr size_t BYTES_OFFSET = KEY_OFFSET + 16;
constexpr size_t SUM_OFFSET = BYTES_OFFSET + CHUNK_FILE_SIZE;
constexpr size_t RECORD_SIZE = SUM_OFFSET + 8;

using RecordBytes = std::array<uint8_t, RECORD_SIZE>;

// FNV-1a over 64-bit words: enough to tell a whole record from a torn one, and a few microseconds.
uint64_t checksum(const uint8_t* bytes, size_t size) {
    uint64_t sum = 0xcbf29ce484222325ull;
    size_t at = 0;
    for (; at + 8 <= size; at += 8) sum = (sum ^ get_le(bytes + at)) * 0x100000001b3ull;
    for (; at < size; at++) sum = (sum ^ bytes[at]) * 0x100000001b3ull;
    return sum;
}

}  // namespace

int open_journal(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

bool append_to_journal(int fd, const JournalRecord& record) {
    RecordBytes bytes;
    put_le(&bytes[0], RECORD_MARK);
    put_le(&bytes[KEY_OFFSET], static_cast<uint64_t>(record.key.x));
    put_le(&bytes[KEY_OFFSET + 8], static_cast<uint64_t>(record.key.y));
    std::memcpy(&bytes[BYTES_OFFSET], record.bytes.data(), CHUNK_FILE_SIZE);
    put_le(&bytes[SUM_OFFSET], checksum(bytes.data(), SUM_OFFSET));
    return write_all(fd, bytes);
}

std::vector<JournalRecord> read_journal(const std::string& path) {
    std::vector<JournalRecord> records;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return records;
    RecordBytes bytes;
    while (read_up_to(fd, bytes) == static_cast<ssize_t>(RECORD_SIZE)) {
        if (get_le(&bytes[0]) != RECORD_MARK || get_le(&bytes[SUM_OFFSET]) != checksum(bytes.data(), SUM_OFFSET)) {
            break;
        }
        JournalRecord& record = records.emplace_back();
        record.key = {static_cast<int64_t>(get_le(&bytes[KEY_OFFSET])),
                      static_cast<int64_t>(get_le(&bytes[KEY_OFFSET + 8]))};
        std::memcpy(record.bytes.data(), &bytes[BYTES_OFFSET], CHUNK_FILE_SIZE);
    }
    close(fd);
    return records;
}

}  // namespace game
