// The rollback journal of a patch applied in place: the bytes every record will replace
// are saved beside the image and synced before the first of them changes, so a run that
// is killed, fails or loses its power can always be taken back to the image as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/durable_file.h"

// IMAGE's journal: IMAGE with "-journal" after its name, in its folder.
std::string journal_path_of(const std::string& image_path);

// A running checksum of the journal's bytes, taken 32 at a time in four lanes of eight,
// so the lanes' multiplications overlap.
struct journal_hash {
    uint64_t lanes[4] = { 0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
        0xa54ff53a5f1d36f1ull };
    uint64_t length = 0;
    unsigned char pending[32] = {};
    size_t held = 0;
};
void hash_bytes(journal_hash* hash, const unsigned char* bytes, size_t count);
uint64_t hash_value(const journal_hash& hash);

struct journal_writer {
    std::string path;
    durable_file file;
    int64_t size_before = 0;
    std::vector<unsigned char> buffer; // entries not yet in the file: buffer[0, held)
    size_t held = 0;
    size_t ahead = 0; // image bytes after the open entry read into buffer[held, held + ahead)
    size_t ahead_step = 0; // how many journal_follow reads next
    size_t open_entry = 0; // where the last entry's head lies in buffer
    bool has_open = false; // that entry can still grow
    int64_t open_end = 0; // the image position after its bytes
    int64_t written = 0; // entry bytes in the file
    journal_hash hash;
};

// Creates IMAGE's journal, exclusively, and locks it for this run; the image is about to
// be size_before bytes long when the first new byte lands. False with errno set
// (EEXIST: a journal is there already).
bool begin_journal(const std::string& image_path, int64_t size_before, journal_writer* journal);

// Keeps the count bytes the image holds at offset now, all inside its first size_before.
bool journal_old_bytes(
    journal_writer* journal, int64_t offset, const unsigned char* bytes, size_t count);

// Keeps the count bytes the image holds at offset when they follow the open entry's, read
// from image (the image itself) in blocks that grow along a run of adjacent records; *old
// then points at them in the journal until the next call. *old is null when they do not
// follow, or there is no room left: the caller reads them and keeps them as above. False
// (errno set) when the image cannot be read.
bool journal_follow(journal_writer* journal, durable_file* image, int64_t offset, size_t count,
    const unsigned char** old);

// Writes and syncs what is kept, then the head that makes the journal count (with the
// size the image will have, size_after), synced too, and the folder. Only after this may
// the image change. False with errno set.
bool seal_journal(journal_writer* journal, int64_t size_after);

// The image is patched and synced: the journal goes. False (errno set) when it cannot be
// removed; the next run then finds it and puts the old bytes back.
bool end_journal(journal_writer* journal);

// Before the seal, when the apply is given up: the image was never touched.
void drop_journal(journal_writer* journal);

enum journal_recovery_status {
    JOURNAL_NONE, // no journal beside the image
    JOURNAL_ROLLED_BACK, // the old bytes are back, the image is its earlier size, the journal gone
    JOURNAL_UNSEALED, // an apply stopped before its first write: the journal was removed
    JOURNAL_FOREIGN, // not this image's, or damaged: left alone, detail says why
    JOURNAL_BUSY, // another run is using it
    JOURNAL_FAILED, // it could not be read, applied or removed: detail says what
};

struct journal_recovery {
    journal_recovery_status status = JOURNAL_NONE;
    std::string journal_path;
    std::string detail; // FOREIGN and FAILED: words that follow the journal's name
    int64_t bytes_restored = 0;
    int64_t size_restored = 0; // the image's size once rolled back
};

// Looks for IMAGE's journal and, when it is one of ours for this image, puts its old
// bytes back, syncs the image and removes the journal.
journal_recovery recover_journal(const std::string& image_path);
