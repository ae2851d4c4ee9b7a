// The rollback journal (journal.h). Its head is written twice: first with nothing but
// the magic, so a journal found that way was never finished and the image never touched;
// then, once every old byte is synced, with the sizes, the length and checksum of the
// entries and a checksum of its own. Each entry is an image offset (8 bytes), a length
// (4) and that many old bytes; entries for adjacent records are one entry.
#include "patch/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/little_endian.h"

namespace {

// All 16 bytes are compared in roll_back, the closing 1 included, so a file that differs in that
// byte alone is reported as JOURNAL_FOREIGN and left where it is.
const unsigned char JOURNAL_MAGIC[16]
    = { 's', 'e', 'c', 't', 'o', 'r', 's', 'm', 'i', 't', 'h', '-', 'j', 'n', 'l', 1 };
constexpr size_t HEAD_SIZE = 64;
// Five little-endian fields of 8 bytes follow the magic and end at byte 56; the last 8 bytes of
// the head stay zero. HEAD_HASH_AT is both the place of the head's checksum and the number of
// bytes that checksum covers, so a new field has to lie below it to be checked.
constexpr size_t SIZE_BEFORE_AT = 16;
constexpr size_t SIZE_AFTER_AT = 24;
constexpr size_t ENTRIES_LENGTH_AT = 32;
constexpr size_t ENTRIES_HASH_AT = 40;
constexpr size_t HEAD_HASH_AT = 48;
constexpr size_t ENTRY_HEAD_SIZE = 12;
// Bounds the writer's buffer and with it each entry it writes, so an entry's length fits its
// 4-byte field. Reading back uses blocks of the same size.
constexpr size_t BUFFER_SIZE = 1 << 20;
// journal_follow's reads: small for a short run of records, up to this along a long one.
constexpr size_t FIRST_AHEAD = 1 << 12;
constexpr size_t LAST_AHEAD = 1 << 18;

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t get_le64(const unsigned char* bytes)
{
    return get_le32(bytes) | static_cast<uint64_t>(get_le32(bytes + 4)) << 32;
}

void put_le64(unsigned char* bytes, uint64_t value)
{
    put_le32(bytes, static_cast<uint32_t>(value));
    put_le32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

// The multiplier is odd and the final xor-shift can be undone, so for the same word two different
// values never give the same result: a lane that once differs stays different while equal words
// follow. The result depends on the order of the words.
uint64_t mix(uint64_t value, uint64_t word)
{
    value = (value ^ word) * 0xff51afd7ed558ccdull;
    return value ^ (value >> 29);
}

// Covers the bytes before the checksum's own field, so the other fields must be filled in before
// it is called. Sealing and recovery both use it and must agree on the range.
uint64_t head_hash(const unsigned char* head)
{
    journal_hash hash;
    hash_bytes(&hash, head, HEAD_HASH_AT);
    return hash_value(hash);
}

// Appends the held bytes after those already written, and counts and hashes them only once the
// write succeeded. The open entry is closed because its length field has left the buffer and can
// no longer be raised; bytes that follow it start a new entry. Read-ahead is dropped since it lies
// behind held, which goes back to 0.
bool flush_entries(journal_writer* journal)
{
    journal->ahead = 0;
    if (journal->held == 0)
        return true;
    if (!durable_write(&journal->file, static_cast<int64_t>(HEAD_SIZE) + journal->written,
            journal->buffer.data(), journal->held))
        return false;
    hash_bytes(&journal->hash, journal->buffer.data(), journal->held);
    journal->written += static_cast<int64_t>(journal->held);
    journal->held = 0;
    journal->has_open = false;
    return true;
}

} // namespace

static void hash_block(journal_hash* hash, const unsigned char* block)
{
    for (size_t lane = 0; lane < 4; ++lane)
        hash->lanes[lane] = mix(hash->lanes[lane], get_le64(block + 8 * lane));
}

// The result doesn't depend on how the bytes are divided among calls, which the journal needs: the
// writer hashes whole buffers, walk_entries hashes heads and bodies apart. For example, 12 bytes
// and then 40: 20 of the 40 fill the pending block to 32, it is hashed, and the other 20 wait.
void hash_bytes(journal_hash* hash, const unsigned char* bytes, size_t count)
{
    const size_t block = sizeof hash->pending;
    hash->length += count;
    while (count > 0) {
        // Whole blocks are hashed where they lie only while nothing is pending; otherwise they
        // would overtake the earlier bytes.
        if (hash->held == 0 && count >= block) {
            hash_block(hash, bytes);
            bytes += block;
            count -= block;
            continue;
        }
        size_t take = std::min(count, block - hash->held);
        std::memcpy(hash->pending + hash->held, bytes, take);
        hash->held += take;
        bytes += take;
        count -= take;
        if (hash->held == block) {
            hash_block(hash, hash->pending);
            hash->held = 0;
        }
    }
}

// Finishes on a copy, so the running hash can go on growing. The last block is padded with zeros,
// and the length mixed in at the end tells 3 bytes from the same 3 followed by a zero.
uint64_t hash_value(const journal_hash& hash)
{
    journal_hash last = hash;
    // Behind held, pending may still have bytes of an earlier block, which must not count.
    std::memset(last.pending + last.held, 0, sizeof last.pending - last.held);
    hash_block(&last, last.pending);
    uint64_t value = last.lanes[0];
    for (size_t lane = 1; lane < 4; ++lane)
        value = mix(value, last.lanes[lane]);
    return mix(value, hash.length);
}

std::string journal_path_of(const std::string& image_path)
{
    return image_path + "-journal";
}

// Leaves the journal with its unsealed head and an empty buffer, ready for journal_old_bytes.
// Nothing is synced yet; seal_journal does that.
bool begin_journal(const std::string& image_path, int64_t size_before, journal_writer* journal)
{
    *journal = journal_writer {};
    journal->path = journal_path_of(image_path);
    journal->size_before = size_before;
    if (!durable_create_locked(journal->path.c_str(), &journal->file))
        return false;
    unsigned char head[HEAD_SIZE] = {};
    std::memcpy(head, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC);
    if (!durable_write(&journal->file, 0, head, sizeof head)) {
        // Closing and removing the file may change errno, and the caller is to see why the write
        // failed.
        int error = errno;
        drop_journal(journal);
        errno = error;
        return false;
    }
    journal->buffer.resize(BUFFER_SIZE);
    return true;
}

// Extends the open entry when offset continues it, else starts another, and splits what the buffer
// cannot hold. A run of 2 MiB into an empty buffer first becomes an entry of 1048576 - 12 =
// 1048564 bytes; after a flush a second entry goes on at offset + 1048564.
bool journal_old_bytes(
    journal_writer* journal, int64_t offset, const unsigned char* bytes, size_t count)
{
    journal->ahead = 0; // written over below
    while (count > 0) {
        unsigned char* buffer = journal->buffer.data();
        bool joins = journal->has_open && offset == journal->open_end;
        size_t head = joins ? 0 : ENTRY_HEAD_SIZE;
        // With >= there is room for at least one byte after the head, so no empty entry is
        // written. The flush closes the open entry, so the loop starts over to decide again
        // whether a head is needed.
        if (journal->held + head >= BUFFER_SIZE) {
            if (!flush_entries(journal))
                return false;
            continue;
        }
        size_t room = BUFFER_SIZE - journal->held - head;
        size_t take = count < room ? count : room;
        if (!joins) {
            journal->open_entry = journal->held;
            put_le64(buffer + journal->open_entry, static_cast<uint64_t>(offset));
            // The length starts at 0 because the addition below serves new and continued entries
            // alike.
            put_le32(buffer + journal->open_entry + 8, 0);
            journal->held += ENTRY_HEAD_SIZE;
            journal->has_open = true;
            journal->ahead_step = FIRST_AHEAD;
        }
        unsigned char* length = buffer + journal->open_entry + 8;
        put_le32(length, get_le32(length) + static_cast<uint32_t>(take));
        std::memcpy(buffer + journal->held, bytes, take);
        journal->held += take;
        journal->open_end = offset + static_cast<int64_t>(take);
        offset += static_cast<int64_t>(take);
        bytes += take;
        count -= take;
    }
    return true;
}

// Takes the old bytes directly into the place where the entry grows, so they are never copied. A
// true result with *old null is no failure: nothing was kept, and the caller goes on to
// journal_old_bytes, which can flush and open an entry.
bool journal_follow(journal_writer* journal, durable_file* image, int64_t offset, size_t count,
    const unsigned char** old)
{
    *old = nullptr;
    // Bytes at or past size_before are not old bytes and are refused here. The subtraction keeps
    // offset + count from overflowing.
    if (!journal->has_open || offset != journal->open_end
        || offset > journal->size_before - static_cast<int64_t>(count))
        return true;
    if (journal->ahead < count) {
        size_t room = BUFFER_SIZE - journal->held - journal->ahead;
        if (room < count - journal->ahead)
            return true;
        // Reading goes on after what is already ahead. With 100-byte records and a first read of
        // 4096, 40 records are served from it; the 41st finds 96 bytes ahead and reads on from
        // offset + 96.
        int64_t from = offset + static_cast<int64_t>(journal->ahead);
        size_t want = std::max(count - journal->ahead, journal->ahead_step);
        // Neither limit can cut want below what this record lacks: room was checked just above,
        // and the record ends within size_before.
        want = std::min({ want, room, static_cast<size_t>(journal->size_before - from) });
        if (!durable_read(
                image, from, journal->buffer.data() + journal->held + journal->ahead, want))
            return false;
        journal->ahead += want;
        // Six doublings take the step from 4096 to its limit of 262144; a new entry sets it back.
        journal->ahead_step = std::min(2 * journal->ahead_step, LAST_AHEAD);
    }
    unsigned char* length = journal->buffer.data() + journal->open_entry + 8;
    // The bytes already lie right behind the entry, so raising its length and held makes them part
    // of it.
    put_le32(length, get_le32(length) + static_cast<uint32_t>(count));
    *old = journal->buffer.data() + journal->held;
    journal->held += count;
    journal->ahead -= count;
    journal->open_end = offset + static_cast<int64_t>(count);
    return true;
}

// The order matters: entries are synced before the head that vouches for them is written, so a
// power loss cannot leave a synced head whose entries were never synced. The folder is synced
// last, so that the journal's name lasts too.
bool seal_journal(journal_writer* journal, int64_t size_after)
{
    if (!flush_entries(journal) || !durable_sync(&journal->file))
        return false;
    unsigned char head[HEAD_SIZE] = {};
    std::memcpy(head, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC);
    put_le64(head + SIZE_BEFORE_AT, static_cast<uint64_t>(journal->size_before));
    put_le64(head + SIZE_AFTER_AT, static_cast<uint64_t>(size_after));
    put_le64(head + ENTRIES_LENGTH_AT, static_cast<uint64_t>(journal->written));
    put_le64(head + ENTRIES_HASH_AT, hash_value(journal->hash));
    // Comes last, as it covers the fields set above.
    put_le64(head + HEAD_HASH_AT, head_hash(head));
    return durable_write(&journal->file, 0, head, sizeof head) && durable_sync(&journal->file)
        && durable_sync_folder_of(journal->path.c_str());
}

bool end_journal(journal_writer* journal)
{
    return durable_close_and_remove(&journal->file, journal->path.c_str());
}

// The result is ignored: an unsealed journal that stays behind is removed by the next recovery.
void drop_journal(journal_writer* journal)
{
    durable_close_and_remove(&journal->file, journal->path.c_str());
}

namespace {

struct sealed_head {
    int64_t size_before;
    int64_t size_after;
    int64_t entries_length;
    uint64_t entries_hash;
};

// Reads the entries once to check them, or (with image) to write their bytes back. False
// with the detail set; *damaged tells a journal at fault from a failed read or write.
bool walk_entries(durable_file* journal, const sealed_head& head, durable_file* image,
    journal_recovery* recovery, bool* damaged)
{
    // Called twice by roll_back, first without an image to check everything, then with it to
    // write. The returns use the comma operator: the detail is set and the value returned is the
    // final false.
    std::vector<unsigned char> block(BUFFER_SIZE);
    journal_hash hash;
    *damaged = true;
    int64_t at = HEAD_SIZE, end = static_cast<int64_t>(HEAD_SIZE) + head.entries_length;
    while (at < end) {
        unsigned char entry[ENTRY_HEAD_SIZE];
        if (end - at < static_cast<int64_t>(ENTRY_HEAD_SIZE))
            return recovery->detail = "is damaged: an entry is cut short", false;
        if (!durable_read(journal, at, entry, sizeof entry))
            return *damaged = false,
                   recovery->detail = std::string("cannot be read: ") + std::strerror(errno), false;
        hash_bytes(&hash, entry, sizeof entry);
        at += ENTRY_HEAD_SIZE;
        uint64_t offset = get_le64(entry);
        int64_t length = get_le32(entry + 8);
        // The offset is compared unsigned first, so one with its top bit set is refused before the
        // cast could make it negative. With size_before 1000 and offset 990, a length of 12 is
        // refused because only 10 bytes remain.
        if (length > end - at || offset > static_cast<uint64_t>(head.size_before)
            || length > head.size_before - static_cast<int64_t>(offset))
            return recovery->detail = "is damaged: an entry reaches past its end or the image's",
                   false;
        for (int64_t done = 0; done < length;) {
            size_t want = length - done < static_cast<int64_t>(BUFFER_SIZE)
                ? static_cast<size_t>(length - done)
                : BUFFER_SIZE;
            if (!durable_read(journal, at, block.data(), want))
                return *damaged = false,
                       recovery->detail = std::string("cannot be read: ") + std::strerror(errno),
                       false;
            hash_bytes(&hash, block.data(), want);
            if (image != nullptr
                && !durable_write(image, static_cast<int64_t>(offset) + done, block.data(), want))
                return *damaged = false,
                       recovery->detail
                       = std::string("could not be written back: ") + std::strerror(errno),
                       false;
            at += static_cast<int64_t>(want);
            done += static_cast<int64_t>(want);
            if (image != nullptr)
                recovery->bytes_restored += static_cast<int64_t>(want);
        }
    }
    if (hash_value(hash) != head.entries_hash)
        return recovery->detail = "is damaged: its checksum does not match its bytes", false;
    return true;
}

// Hands the status back so that a caller can record the fault and return in one statement.
journal_recovery_status fail(
    journal_recovery* recovery, journal_recovery_status status, const std::string& detail)
{
    recovery->status = status;
    recovery->detail = detail;
    return status;
}

// Puts the image back from a sealed journal. The journal is removed only when it is unsealed or
// the image is restored and synced; after any other outcome it stays, and a later run can start
// again, since writing the same old bytes twice does no harm.
journal_recovery_status roll_back(
    const std::string& image_path, durable_file* journal, journal_recovery* recovery)
{
    int64_t journal_size = 0;
    unsigned char head[HEAD_SIZE];
    if (!durable_size(journal, &journal_size))
        return fail(
            recovery, JOURNAL_FAILED, std::string("cannot be read: ") + std::strerror(errno));
    if (journal_size < static_cast<int64_t>(HEAD_SIZE)
        || !durable_read(journal, 0, head, sizeof head)
        || std::memcmp(head, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC) != 0)
        return fail(recovery, JOURNAL_FOREIGN, "is not a sectorsmith journal");
    static const unsigned char unsealed[HEAD_SIZE - sizeof JOURNAL_MAGIC] = {};
    if (std::memcmp(head + sizeof JOURNAL_MAGIC, unsealed, sizeof unsealed) == 0) {
        // The image changes only after the seal: nothing to put back.
        if (!durable_close_and_remove(journal, recovery->journal_path.c_str()))
            return fail(recovery, JOURNAL_FAILED,
                std::string("cannot be removed: ") + std::strerror(errno));
        return recovery->status = JOURNAL_UNSEALED;
    }
    sealed_head sealed { static_cast<int64_t>(get_le64(head + SIZE_BEFORE_AT)),
        static_cast<int64_t>(get_le64(head + SIZE_AFTER_AT)),
        static_cast<int64_t>(get_le64(head + ENTRIES_LENGTH_AT)),
        get_le64(head + ENTRIES_HASH_AT) };
    // The head's checksum is tested before its fields are relied on. The entries must fill the
    // file exactly, and a size_after below size_before is refused.
    if (get_le64(head + HEAD_HASH_AT) != head_hash(head) || sealed.size_before < 0
        || sealed.size_after < sealed.size_before || sealed.entries_length < 0
        || sealed.entries_length != journal_size - static_cast<int64_t>(HEAD_SIZE))
        return fail(recovery, JOURNAL_FOREIGN, "is damaged: its head does not match its length");

    durable_file image;
    if (!durable_open(image_path.c_str(), &image))
        return fail(recovery, JOURNAL_FAILED,
            "cannot be applied: the image cannot be opened for writing: "
                + std::string(std::strerror(errno)));
    int64_t image_size = 0;
    if (!durable_size(&image, &image_size)) {
        durable_close(&image);
        return fail(recovery, JOURNAL_FAILED, "cannot be applied: the image cannot be measured");
    }
    // An apply may have stopped before or after the image grew, so both sizes are accepted and no
    // other: for 1000 and 1200, an image of 1100 bytes is refused.
    if (image_size != sealed.size_before && image_size != sealed.size_after) {
        durable_close(&image);
        std::string sizes = std::to_string(sealed.size_before);
        if (sealed.size_after != sealed.size_before)
            sizes += " (" + std::to_string(sealed.size_after) + " once patched)";
        return fail(recovery, JOURNAL_FOREIGN,
            "belongs to another image: it was made for an image of " + sizes
                + " bytes, and this one has " + std::to_string(image_size));
    }
    // Checked whole before the first byte goes back.
    bool damaged = false;
    if (!walk_entries(journal, sealed, nullptr, recovery, &damaged)) {
        durable_close(&image);
        return fail(recovery, damaged ? JOURNAL_FOREIGN : JOURNAL_FAILED, recovery->detail);
    }
    recovery->detail.clear();
    bool restored = walk_entries(journal, sealed, &image, recovery, &damaged);
    // Entries lie within size_before, so the resize is what takes off the bytes a patch added at
    // the end. The sync must come before the journal is removed, or a power loss could take both
    // the old bytes and their copy.
    if (restored && !(durable_resize(&image, sealed.size_before) && durable_sync(&image)))
        restored = false,
        recovery->detail = std::string("could not be written back: ") + std::strerror(errno);
    // Closed whether or not the restore worked, and a failed close counts as a failed restore, so
    // the journal is kept. The detail above was taken first, while errno was still that of the
    // failure.
    bool closed = durable_close(&image);
    if (restored && !closed)
        restored = false, recovery->detail = "could not be written back: the image's close failed";
    if (!restored)
        return fail(recovery, JOURNAL_FAILED, recovery->detail);
    recovery->size_restored = sealed.size_before;
    // The image is already back here, so size_restored is set even when the status says
    // JOURNAL_FAILED.
    if (!durable_close_and_remove(journal, recovery->journal_path.c_str()))
        return fail(recovery, JOURNAL_FAILED,
            "was applied but cannot be removed: " + std::string(std::strerror(errno)));
    return recovery->status = JOURNAL_ROLLED_BACK;
}

} // namespace

// The journal is opened locked and stays so while roll_back works, which keeps two runs from
// restoring at once. With no journal the status keeps its default, JOURNAL_NONE.
journal_recovery recover_journal(const std::string& image_path)
{
    journal_recovery recovery;
    recovery.journal_path = journal_path_of(image_path);
    durable_file journal;
    switch (durable_open_locked(recovery.journal_path.c_str(), &journal)) {
    case DURABLE_MISSING:
        return recovery;
    case DURABLE_BUSY:
        recovery.status = JOURNAL_BUSY;
        return recovery;
    case DURABLE_FAILED:
        fail(&recovery, JOURNAL_FAILED, std::string("cannot be opened: ") + std::strerror(errno));
        return recovery;
    case DURABLE_OPENED:
        break;
    }
    // The returned status is not needed, as roll_back also stores it in recovery on every path.
    roll_back(image_path, &journal, &recovery);
    durable_close(&journal);
    return recovery;
}
