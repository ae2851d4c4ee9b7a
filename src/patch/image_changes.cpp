// A patch made against an image: the touched sectors are visited once each, with every
// insert that touches them applied in list order, their check data mended, and the bytes
// that then differ from the image written as records, in order. Long builds make their
// sectors ready in batches on threads of their own.
#include "patch/image_changes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/file_io.h"
#include "common/parallel_jobs.h"
#include "common/read_ahead.h"
#include "image/image_file.h"
#include "image/raw_sector.h"
#include "patch/address.h"
#include "patch/build_progress.h"
#include "patch/records.h"

placed_insert placed_in_sectors(
    const char* path, int64_t first_sector, int64_t size, int64_t data_start)
{
    placed_insert placed {};
    placed.path = path;
    placed.sectored = true;
    placed.first = first_sector;
    placed.size = size;
    placed.data_start = data_start;
    placed.unit = SECTOR_USER_DATA_SIZE;
    return placed;
}

placed_insert placed_xa_units(const char* path, int64_t first_sector, int64_t size)
{
    placed_insert placed = placed_in_sectors(path, first_sector, size, XA_UNIT_START);
    placed.unit = XA_UNIT_SIZE;
    return placed;
}

placed_insert placed_at(const char* path, int64_t position, int64_t size)
{
    placed_insert placed {};
    placed.path = path;
    placed.first = position;
    placed.size = size;
    return placed;
}

// The blocks of block bytes (the image's sectors) that an insert touches, first to last.
// Inserts placed in sectors only go into raw images, whose blocks are those sectors.
static int64_t first_block(const placed_insert& placed, int64_t block)
{
    return placed.sectored ? placed.first : placed.first / block;
}

static int64_t last_block(const placed_insert& placed, int64_t block)
{
    return placed.sectored ? placed.first + (placed.size - 1) / placed.unit
                           : (placed.first + (placed.size - 1)) / block;
}

// The part of an insert that lands in one block: `length` bytes from `from` in the
// insert go to `into` bytes into the block.
struct block_share {
    int64_t from;
    size_t into;
    size_t length;
};

static bool share_of(
    const placed_insert& placed, int64_t block_index, int64_t block, block_share* share)
{
    int64_t begin, end, into;
    if (placed.sectored) {
        begin = (block_index - placed.first) * placed.unit;
        end = begin + placed.unit;
        into = placed.data_start;
    } else {
        int64_t block_at = block_index * block;
        begin = std::max<int64_t>(block_at - placed.first, 0);
        end = block_at + block - placed.first;
        into = placed.first + begin - block_at;
    }
    begin = std::max<int64_t>(begin, 0);
    end = std::min(end, placed.size);
    if (begin >= end)
        return false;
    *share = { begin, static_cast<size_t>(into), static_cast<size_t>(end - begin) };
    return true;
}

namespace {

constexpr size_t PAGE = 4096;

// Room for size bytes starting on a page: the kernel copies between a buffer and the
// page cache fastest when both are aligned alike.
struct page_buffer {
    std::vector<unsigned char> storage;
    unsigned char* bytes = nullptr;
};

void make_room(page_buffer* buffer, size_t size)
{
    buffer->storage.resize(size + PAGE);
    uintptr_t at = reinterpret_cast<uintptr_t>(buffer->storage.data());
    buffer->bytes = buffer->storage.data() + (PAGE - at % PAGE) % PAGE;
}

// Opens an insert's file for reads at positions; null when it cannot be opened.
FILE* open_insert(const char* path)
{
    FILE* in = open_input(path);
    if (in != nullptr)
        std::setvbuf(in, nullptr, _IONBF, 0); // only positional reads: no stream buffer
    return in;
}

} // namespace

bool placed_byte(const std::vector<placed_insert>& placed, image_file* image, int64_t position,
    unsigned char* value, std::string* failed_path)
{
    int64_t sector = position / RAW_SECTOR_SIZE;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        block_share share;
        if (sector < first_block(*it, RAW_SECTOR_SIZE) || sector > last_block(*it, RAW_SECTOR_SIZE)
            || !share_of(*it, sector, RAW_SECTOR_SIZE, &share))
            continue;
        int64_t within = position - sector * RAW_SECTOR_SIZE - static_cast<int64_t>(share.into);
        if (within < 0 || within >= static_cast<int64_t>(share.length))
            continue;
        int64_t from = share.from + within;
        if (it->path == nullptr) {
            *value = it->bytes[from];
            return true;
        }
        FILE* in = open_insert(it->path);
        bool read = in != nullptr && read_input_at(in, from, value, 1);
        if (in != nullptr)
            std::fclose(in);
        if (!read)
            *failed_path = it->path;
        return read;
    }
    failed_path->clear();
    return image != nullptr && read_image(image, position, value, 1);
}

namespace {

// Bit i % 64 of word i / 64 is set where byte i of the two differs, for i below size; the
// bits past size are clear.
void mark_differences(
    const unsigned char* original, const unsigned char* patched, size_t size, uint64_t* differ)
{
    size_t i = 0;
    for (; size - i >= 64; i += 64) {
#if defined(__SSE2__)
        uint64_t equal = 0;
        for (size_t k = 0; k < 64; k += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(original + i + k));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(patched + i + k));
            equal |= static_cast<uint64_t>(
                         static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))))
                << k;
        }
        differ[i / 64] = ~equal;
#else
        uint64_t bits = 0;
        for (size_t k = 0; k < 64; ++k)
            bits |= static_cast<uint64_t>(original[i + k] != patched[i + k]) << k;
        differ[i / 64] = bits;
#endif
    }
    if (i < size) {
        uint64_t bits = 0;
        for (size_t k = 0; i + k < size; ++k)
            bits |= static_cast<uint64_t>(original[i + k] != patched[i + k]) << k;
        differ[i / 64] = bits;
    }
}

// Bit i is set in runs where more than longest unchanged bytes begin at byte i of the
// block, counted within it: a record never carries such a run. longest is below 64, as
// the gaps a record may carry are (a word shifted by 64 or more would be undefined).
void mark_long_runs(const uint64_t* differ, size_t size, size_t longest, uint64_t* runs)
{
    constexpr size_t WORDS = (RAW_SECTOR_BYTES + 63) / 64;
    uint64_t same[WORDS + 1];
    const size_t words = (size + 63) / 64;
    for (size_t w = 0; w < words; ++w)
        same[w] = ~differ[w];
    if (size % 64 != 0)
        same[words - 1] &= (uint64_t { 1 } << (size % 64)) - 1;
    same[words] = 0;
    for (size_t w = 0; w < words; ++w) {
        uint64_t run = same[w];
        for (size_t k = 1; k <= longest && run != 0; ++k)
            run &= same[w] >> k | same[w + 1] << (64 - k);
        runs[w] = run;
    }
}

// The first i from `from` on, below end, whose bit is set; end when there is none.
size_t next_marked(const uint64_t* bits, size_t from, size_t end)
{
    while (from < end) {
        uint64_t word = bits[from / 64] >> from % 64;
        if (word != 0)
            return std::min(end, from + static_cast<size_t>(std::countr_zero(word)));
        from = (from / 64 + 1) * 64;
    }
    return end;
}

// The last i below end, from `from` on, whose bit is set; one is.
size_t last_marked(const uint64_t* bits, size_t from, size_t end)
{
    size_t w = (end - 1) / 64;
    uint64_t word = bits[w];
    if (end % 64 != 0)
        word &= (uint64_t { 1 } << (end % 64)) - 1;
    while (word == 0 && w > from / 64)
        word = bits[--w];
    return w * 64 + 63 - static_cast<size_t>(std::countl_zero(word));
}

// A run of bytes for the writer (put_run), with the patched image's byte before it.
struct gathered_run {
    int64_t start;
    const unsigned char* data;
    size_t length;
    unsigned char before;
};

// Gathers the changed bytes of the visited blocks into records of up to 255 bytes. An
// unchanged run between two changes stays inside the record when it is shorter than what
// a record of its own costs (its head, over the bytes' copies: one, or two with undo
// data), so a record always begins and ends with a changed byte.
struct change_gatherer {
    record_writer* writer; // takes the records; or else they are kept in runs
    std::vector<gathered_run>* runs;
    image_file* image;
    size_t longest_gap; // unchanged bytes a record may carry between two changes
    int64_t start = -1; // of the record being gathered; -1 when none
    size_t length = 0; // bytes it spans so far
    size_t changed_end = 0; // the gathered bytes up to the last changed one
    // Its bytes: in the batch's blocks, which lie one after another, or in held.
    const unsigned char* data = nullptr;
    unsigned char before = 0; // the patched image's byte at start - 1
    unsigned char held[MAX_RECORD_LENGTH]; // a record that goes on into the next batch
    int64_t seen_end = -1; // the position after the last byte visited
    unsigned char last_seen = 0; // and that byte as patched
};

// Hands the gathered record on. False when a write or an undo read failed.
bool put_gathered(change_gatherer* gathered)
{
    if (gathered->start < 0)
        return true;
    int64_t start = gathered->start;
    gathered->start = -1;
    if (gathered->runs != nullptr) {
        gathered->runs->push_back(
            { start, gathered->data, gathered->changed_end, gathered->before });
        return true;
    }
    return put_run(
        gathered->writer, start, gathered->data, gathered->changed_end, &gathered->before);
}

// The record being gathered goes on into a batch whose blocks lie elsewhere.
void hold_gathered(change_gatherer* gathered)
{
    if (gathered->start >= 0 && gathered->data != gathered->held) {
        std::memcpy(gathered->held, gathered->data, gathered->length);
        gathered->data = gathered->held;
    }
}

// The patched image's byte before a record that starts i bytes into the block at `at`:
// one visited already, or else one no insert touches, which the image holds. Only a
// record at a trailer lookalike offset starts with it.
bool byte_before(change_gatherer* gathered, int64_t at, size_t i, const unsigned char* patched,
    unsigned char* value)
{
    int64_t position = at + static_cast<int64_t>(i);
    *value = 0;
    if (i > 0)
        *value = patched[i - 1];
    else if (gathered->seen_end == at)
        *value = gathered->last_seen;
    else if (is_trailer_lookalike(position)) // read past the window, beside other threads' reads
        return read_input_at(gathered->image->stream, position - 1, value, 1);
    return true;
}

// A block as the patch leaves it, beside the marks of where it differs from the image
// (mark_differences).
struct marked_block {
    int64_t at;
    const unsigned char* patched;
    size_t size;
    const uint64_t* differ;
};

// The records of one block, found from where its bytes differ: a run of changes and the
// unchanged runs between them is taken whole, so new content, which differs nearly
// everywhere, costs a few steps a record rather than one a byte.
bool gather_block(change_gatherer* gathered, const marked_block& block)
{
    const int64_t at = block.at;
    const unsigned char* patched = block.patched;
    const size_t size = block.size;
    const uint64_t* differ = block.differ;
    if (gathered->seen_end != at && !put_gathered(gathered))
        return false;
    const size_t longest_gap = gathered->longest_gap;
    uint64_t long_runs[(RAW_SECTOR_BYTES + 63) / 64];
    mark_long_runs(differ, size, longest_gap, long_runs);
    for (size_t i = 0; i < size;) {
        size_t from = i; // where this block's part of the record begins
        if (gathered->start < 0) {
            i = next_marked(differ, i, size);
            if (i == size)
                break;
            if (!byte_before(gathered, at, i, patched, &gathered->before))
                return false;
            from = i;
            gathered->start = at + static_cast<int64_t>(i);
            gathered->length = 0;
            gathered->changed_end = 0;
            gathered->data = patched + i;
        }
        // The record goes on until it is full, the block ends, or an unchanged run in it
        // grows longer than it may.
        size_t limit = i + std::min(MAX_RECORD_LENGTH - gathered->length, size - i);
        bool gap_too_long = false;
        if (next_marked(differ, i, i + 1) != i) {
            // A record from the block before, whose unchanged bytes go on here.
            size_t changed = next_marked(differ, i, limit);
            gap_too_long = gathered->length - gathered->changed_end + (changed - i) > longest_gap;
            i = changed;
        }
        if (!gap_too_long && i < limit) {
            // From a changed byte on, only an unchanged run too long to carry ends it early.
            size_t run = next_marked(long_runs, i, limit);
            gap_too_long = run < limit;
            gathered->changed_end = gathered->length + last_marked(differ, i, run) + 1 - from;
            i = gap_too_long ? run : limit;
        }
        size_t taken = std::min(i, limit) - from;
        if (gathered->data == gathered->held)
            std::memcpy(gathered->held + gathered->length, patched + from, taken);
        gathered->length += taken;
        if (gap_too_long || gathered->length == MAX_RECORD_LENGTH) {
            if (!put_gathered(gathered))
                return false;
        }
    }
    gathered->seen_end = at + static_cast<int64_t>(size);
    gathered->last_seen = patched[size - 1];
    return true;
}

// The touched blocks are taken in batches: runs of at most BATCH_BLOCKS touched blocks
// with none untouched between. Where the image build is long enough for it to pay
// (POOL_MIN_BLOCKS), a batch is made ready (read, every insert applied, check data
// mended, differences marked, cut into records) by a thread of its own while the ones
// before it are handed to the writer here; a batch of fewer than HANDED_MIN_BLOCKS is
// made ready here when it is reached, since handing it on would cost more than the work.
// Each hand-over may cost a wake: 64 sectors a batch pay for it, and eight batches in
// flight keep a build under 8 MiB (7.1-7.4 MiB).
constexpr int64_t BATCH_BLOCKS = 64;
constexpr int64_t HANDED_MIN_BLOCKS = 32;
constexpr int64_t POOL_MIN_BLOCKS = 1024;
// More threads than this are not kept busy by the one handing records on.
constexpr size_t PREPARERS_MAX = 4;
constexpr size_t MARK_WORDS = (RAW_SECTOR_BYTES + 63) / 64;

// An insert touching a batch, with its file, which stays open until the last batch that
// reads it is done.
struct batch_insert {
    const placed_insert* placed;
    FILE* in;
};

// An insert's bytes for the blocks first to last of a batch: size of them from `from` on.
struct insert_piece {
    const placed_insert* placed;
    FILE* in;
    int64_t first;
    int64_t last;
    int64_t from;
    size_t size;
    const unsigned char* bytes;
};

struct change_pass;

struct batch {
    change_pass* pass = nullptr;
    // Set when the batch is taken.
    int64_t from = 0; // blocks
    int64_t to = 0;
    std::vector<batch_insert> inserts; // in list order
    bool handed = false;
    read_job job {};
    // Set when it is made ready.
    page_buffer patched; // the image's bytes from patched_at on, as the patch leaves them
    int64_t patched_at = 0;
    std::vector<uint64_t> differ; // MARK_WORDS a block
    std::vector<insert_piece> pieces;
    int64_t ready_to = 0; // blocks below it are ready
    // A batch handed on is cut into records there too, as if no record came into it
    // from the one before; the record still open at its end is kept in open.
    std::vector<gathered_run> runs;
    change_gatherer open {};
    int64_t progress = 0; // insert bytes placed
    image_changes_status status = CHANGES_WRITTEN;
    const char* failed_path = nullptr; // on CHANGES_READ_FAILED; null for the image
    sector_kind unlike_kind = SECTOR_NOT_DATA; // on CHANGES_UNLIKE_SECTOR, of block ready_to
};

// Every block in [cursor, end) is touched; scan is the first insert (by first block) not
// yet taken into account.
struct touched_runs {
    size_t scan = 0;
    int64_t cursor = 0;
    int64_t end = 0;
};

// An insert whose file is open, until every batch that reads it is done.
struct open_insert_file {
    size_t index;
    FILE* in;
    int64_t last_batch = -1; // the last batch taken that reads it
};

struct change_pass {
    const std::vector<placed_insert>& placed;
    image_file* image;
    int64_t block; // bytes of one of the image's sectors
    bool raw;
    change_gatherer gathered;
    image_changes_fault* fault;
    bool pooled = false; // batches may be made ready by the read-ahead threads
    size_t threads = 0; // that run
    // Where each of them reads the inserts' bytes of a batch, and last this thread.
    std::vector<page_buffer> insert_bytes {};
    std::vector<size_t> order {}; // the inserts by their first block
    size_t next = 0; // the first in order not yet open
    touched_runs runs {};
    std::vector<open_insert_file> open {}; // in list order: those touching the last batch taken
    std::vector<open_insert_file> closing {}; // done with once their last batch is
    std::vector<std::unique_ptr<batch>> batches {}; // a ring: batch number n in n % size
    int64_t taken = 0; // batches taken
    bool stopped = false; // a batch taken failed: no more are taken
};

bool next_run(change_pass* pass, int64_t* from, int64_t* to)
{
    touched_runs& runs = pass->runs;
    const int64_t block = pass->block;
    while (runs.end <= runs.cursor) {
        if (runs.scan == pass->order.size())
            return false;
        const placed_insert& taken = pass->placed[pass->order[runs.scan++]];
        runs.cursor = std::max(runs.cursor, first_block(taken, block));
        runs.end = std::max(runs.end, last_block(taken, block) + 1);
    }
    const int64_t limit = runs.cursor + BATCH_BLOCKS;
    while (runs.end < limit && runs.scan < pass->order.size()) {
        const placed_insert& taken = pass->placed[pass->order[runs.scan]];
        if (first_block(taken, block) > runs.end)
            break;
        runs.end = std::max(runs.end, last_block(taken, block) + 1);
        ++runs.scan;
    }
    *from = runs.cursor;
    *to = std::min(runs.end, limit);
    runs.cursor = *to;
    return true;
}

// The bytes of block index that lie in the image: all of them but in its last block.
size_t block_size(const change_pass& pass, int64_t index)
{
    return static_cast<size_t>(std::min(pass.block, pass.image->size - index * pass.block));
}

unsigned char* block_bytes(const batch& taken, int64_t index)
{
    return taken.patched.bytes + (index * taken.pass->block - taken.patched_at);
}

marked_block block_of(const batch& taken, int64_t index)
{
    const change_pass& pass = *taken.pass;
    return { index * pass.block, block_bytes(taken, index), block_size(pass, index),
        taken.differ.data() + static_cast<size_t>(index - taken.from) * MARK_WORDS };
}

bool read_blocks(batch* taken, int64_t to)
{
    const change_pass& pass = *taken->pass;
    constexpr int64_t page = static_cast<int64_t>(PAGE);
    // From and to a page, so the kernel copies aligned.
    taken->patched_at = taken->from * pass.block / page * page;
    int64_t end = std::min(pass.image->size, (to * pass.block + page - 1) / page * page);
    size_t size = static_cast<size_t>(end - taken->patched_at);
    // The image's window is the caller's alone; other threads read past it.
    return pass.pooled
        ? read_input_at(pass.image->stream, taken->patched_at, taken->patched.bytes, size)
        : read_image(pass.image, taken->patched_at, taken->patched.bytes, size);
}

// Reads the inserts' bytes for the batch's blocks below to, each insert's in one read,
// one after another into the thread's buffer. False when a read fails.
bool read_pieces(batch* taken, int64_t to, size_t thread)
{
    const change_pass& pass = *taken->pass;
    taken->pieces.clear();
    size_t total = 0;
    for (const batch_insert& insert : taken->inserts) {
        const placed_insert& placed = *insert.placed;
        insert_piece piece { &placed, insert.in,
            std::max(taken->from, first_block(placed, pass.block)),
            std::min(to - 1, last_block(placed, pass.block)), 0, 0, nullptr };
        if (piece.first > piece.last)
            continue;
        block_share head, tail;
        share_of(placed, piece.first, pass.block, &head);
        share_of(placed, piece.last, pass.block, &tail);
        piece.from = head.from;
        piece.size = static_cast<size_t>(tail.from - head.from) + tail.length;
        if (placed.path != nullptr)
            total += piece.size;
        taken->pieces.push_back(piece);
    }
    page_buffer& buffer = taken->pass->insert_bytes[thread];
    if (buffer.storage.size() < total + PAGE)
        make_room(&buffer, total);
    size_t used = 0;
    for (insert_piece& piece : taken->pieces) {
        const placed_insert& placed = *piece.placed;
        if (placed.path == nullptr) {
            piece.bytes = placed.bytes + piece.from;
            continue;
        }
        if (!read_input_at(piece.in, piece.from, buffer.bytes + used, piece.size)) {
            taken->failed_path = placed.path;
            return false;
        }
        piece.bytes = buffer.bytes + used;
        used += piece.size;
        taken->progress += static_cast<int64_t>(piece.size);
    }
    return true;
}

// Makes the batch ready to be cut into records, and cuts it where it was handed on; its
// status says what failed.
bool make_ready(void* context, size_t thread)
{
    batch* taken = static_cast<batch*>(context);
    const change_pass& pass = *taken->pass;
    taken->progress = 0;
    taken->status = CHANGES_WRITTEN;
    int64_t to = taken->to;
    // A sector cut short holds no check data to mend: the blocks before it are made
    // ready, then the build says so rather than half patch it.
    if (pass.raw && block_size(pass, to - 1) < RAW_SECTOR_BYTES)
        --to;
    taken->ready_to = taken->from;
    taken->failed_path = nullptr;
    if (to > taken->from && (!read_blocks(taken, to) || !read_pieces(taken, to, thread))) {
        taken->status = CHANGES_READ_FAILED;
        return true;
    }
    change_gatherer& open = taken->open;
    open.writer = nullptr;
    open.runs = &taken->runs;
    open.image = pass.image;
    open.longest_gap = pass.gathered.longest_gap;
    open.start = -1;
    open.seen_end = -1;
    taken->runs.clear();
    for (int64_t index = taken->from; index < to; ++index) {
        unsigned char* patched = block_bytes(*taken, index);
        const size_t size = block_size(pass, index);
        unsigned char original[RAW_SECTOR_BYTES];
        std::memcpy(original, patched, size);
        for (const insert_piece& piece : taken->pieces) {
            block_share share;
            if (index < piece.first || index > piece.last
                || !share_of(*piece.placed, index, pass.block, &share))
                continue;
            const sector_kind needs = piece.placed->needs_kind;
            const sector_kind kind = needs != SECTOR_NOT_DATA ? raw_sector_kind(original) : needs;
            if (kind != needs) {
                taken->unlike_kind = kind;
                taken->ready_to = index;
                taken->status = CHANGES_UNLIKE_SECTOR;
                return true;
            }
            std::memcpy(
                patched + share.into, piece.bytes + (share.from - piece.from), share.length);
        }
        if (pass.raw)
            mend_check_data(patched);
        mark_differences(original, patched, size,
            taken->differ.data() + static_cast<size_t>(index - taken->from) * MARK_WORDS);
        if (taken->handed && !gather_block(&open, block_of(*taken, index))) {
            taken->status = CHANGES_READ_FAILED;
            return true;
        }
    }
    taken->ready_to = to;
    if (to < taken->to)
        taken->status = CHANGES_PARTIAL_SECTOR;
    return true;
}

void make_batch_room(batch* taken, int64_t block)
{
    make_room(&taken->patched, static_cast<size_t>(BATCH_BLOCKS * block) + 2 * PAGE);
    taken->differ.resize(BATCH_BLOCKS * MARK_WORDS);
}

// Takes the next run of touched blocks into the batch, with the inserts that touch it,
// and hands it on where it is long enough. False when every touched block is taken.
bool take_batch(change_pass* pass, batch* taken)
{
    int64_t from, to;
    if (pass->stopped || !next_run(pass, &from, &to))
        return false;
    const int64_t number = pass->taken++;
    taken->from = from;
    taken->to = to;
    taken->inserts.clear();
    taken->handed = false;
    taken->status = CHANGES_WRITTEN;
    // Those touching the batch before it that end there are done with once it is.
    for (size_t i = 0; i < pass->open.size();) {
        if (last_block(pass->placed[pass->open[i].index], pass->block) >= from) {
            ++i;
            continue;
        }
        pass->closing.push_back(pass->open[i]);
        pass->open.erase(pass->open.begin() + static_cast<long>(i));
    }
    for (; pass->next < pass->order.size()
         && first_block(pass->placed[pass->order[pass->next]], pass->block) < to;
         ++pass->next) {
        const size_t index = pass->order[pass->next];
        const placed_insert& joining = pass->placed[index];
        open_insert_file file { index, nullptr };
        if (joining.path != nullptr && (file.in = open_insert(joining.path)) == nullptr) {
            // Said when the batch is reached, after the ones before it.
            taken->status = CHANGES_READ_FAILED;
            taken->failed_path = joining.path;
            pass->stopped = true;
            return true;
        }
        auto at = std::upper_bound(pass->open.begin(), pass->open.end(), file,
            [](const open_insert_file& a, const open_insert_file& b) { return a.index < b.index; });
        pass->open.insert(at, file);
    }
    for (open_insert_file& file : pass->open) {
        file.last_batch = number;
        taken->inserts.push_back({ &pass->placed[file.index], file.in });
    }
    if (pass->pooled && to - from >= HANDED_MIN_BLOCKS) {
        taken->handed = true;
        read_ahead(&taken->job);
    }
    return true;
}

// Closes the files no batch after the number done reads.
void close_done(change_pass* pass, int64_t done)
{
    for (size_t i = 0; i < pass->closing.size();) {
        if (pass->closing[i].last_batch > done) {
            ++i;
            continue;
        }
        if (pass->closing[i].in != nullptr)
            std::fclose(pass->closing[i].in);
        pass->closing.erase(pass->closing.begin() + static_cast<long>(i));
    }
}

void close_all(change_pass* pass)
{
    for (std::unique_ptr<batch>& taken : pass->batches)
        if (taken->handed)
            read_ahead_wait(&taken->job);
    read_ahead_end();
    for (open_insert_file& file : pass->open)
        pass->closing.push_back(file);
    pass->open.clear();
    close_done(pass, INT64_MAX);
}

image_changes_status read_failed(change_pass* pass, const char* path)
{
    pass->fault->path = path != nullptr ? path : "";
    return CHANGES_READ_FAILED;
}

image_changes_status gather_failed(change_pass* pass)
{
    return pass->gathered.writer->write_failed ? CHANGES_WRITE_FAILED : read_failed(pass, nullptr);
}

// Whether the records a thread cut from the batch are not the ones cutting it here would
// give: where a record open at the end of the batch before goes on into it, or one at
// its very start takes its byte before from there.
bool goes_on_into(const change_pass& pass, const batch& taken)
{
    const change_gatherer& gathered = pass.gathered;
    const marked_block first = block_of(taken, taken.from);
    if (taken.ready_to == taken.from || gathered.seen_end != first.at)
        return false;
    const size_t changed = next_marked(first.differ, 0, first.size);
    if (gathered.start < 0)
        return changed == 0 && is_trailer_lookalike(first.at);
    const size_t limit = std::min(MAX_RECORD_LENGTH - gathered.length, first.size);
    return changed < limit
        && gathered.length - gathered.changed_end + changed <= gathered.longest_gap;
}

// Cuts the ready batch into records, or takes those a thread cut.
image_changes_status gather_batch(change_pass* pass, batch* taken)
{
    bool cut = taken->handed;
    if (taken->handed) {
        read_ahead_wait(&taken->job);
        taken->handed = false;
    } else if (taken->status == CHANGES_WRITTEN) {
        make_ready(taken, pass->threads);
    }
    if (taken->status == CHANGES_READ_FAILED)
        return read_failed(pass, taken->failed_path);
    if (taken->status == CHANGES_UNLIKE_SECTOR) {
        pass->fault->sector = taken->ready_to;
        pass->fault->kind = taken->unlike_kind;
        return CHANGES_UNLIKE_SECTOR;
    }
    if (taken->progress > 0)
        report_build_progress(taken->progress);
    change_gatherer& gathered = pass->gathered;
    if (cut && !goes_on_into(*pass, *taken)) {
        if (!put_gathered(&gathered))
            return gather_failed(pass);
        for (const gathered_run& run : taken->runs)
            if (!put_run(gathered.writer, run.start, run.data, run.length, &run.before))
                return gather_failed(pass);
        const change_gatherer& open = taken->open;
        gathered.start = open.start;
        gathered.length = open.length;
        gathered.changed_end = open.changed_end;
        gathered.data = open.data;
        gathered.before = open.before;
        gathered.seen_end = open.seen_end;
        gathered.last_seen = open.last_seen;
    } else {
        for (int64_t index = taken->from; index < taken->ready_to; ++index)
            if (!gather_block(&gathered, block_of(*taken, index)))
                return gather_failed(pass);
    }
    hold_gathered(&gathered);
    if (taken->status == CHANGES_PARTIAL_SECTOR) {
        pass->fault->sector = taken->ready_to;
        return CHANGES_PARTIAL_SECTOR;
    }
    return CHANGES_WRITTEN;
}

// Whether the blocks the inserts touch are many enough for threads of their own to pay;
// how many there are is asked only then.
size_t preparers_for(const change_pass& pass)
{
    int64_t blocks = 0;
    for (const placed_insert& placed : pass.placed)
        blocks += last_block(placed, pass.block) - first_block(placed, pass.block) + 1;
    if (blocks < POOL_MIN_BLOCKS)
        return 0;
    // One processor for this thread, one for the patch's writer.
    size_t processors = processor_count();
    return processors <= 2 ? processors - 1 : std::min(PREPARERS_MAX, processors - 2);
}

image_changes_status sweep(change_pass* pass)
{
    const std::vector<placed_insert>& placed = pass->placed;
    const int64_t block = pass->block;
    std::vector<size_t>& order = pass->order;
    order.resize(placed.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return first_block(placed[a], block) < first_block(placed[b], block);
    });
    size_t threads = pass->pooled ? preparers_for(*pass) : 0;
    if (threads > 0)
        threads = read_ahead_start(threads);
    pass->pooled = threads > 0;
    pass->threads = threads;
    pass->insert_bytes.resize(threads + 1);
    // Each thread one batch ahead, three more waiting, and the one being cut: with one
    // waiting, a batch that ran late held back the threads done with the ones after it
    // (a 256 MiB build to /dev/null: 67 against 60 ms with three).
    const size_t ring = pass->pooled ? threads + 4 : 1;
    for (size_t i = 0; i < ring; ++i) {
        auto taken = std::make_unique<batch>();
        taken->pass = pass;
        taken->job.read = make_ready;
        taken->job.context = taken.get();
        make_batch_room(taken.get(), block);
        pass->batches.push_back(std::move(taken));
    }
    for (size_t i = 0; i < ring && take_batch(pass, pass->batches[i].get()); ++i) { }
    for (int64_t number = 0; number < pass->taken; ++number) {
        batch* taken = pass->batches[static_cast<size_t>(number) % ring].get();
        image_changes_status status = gather_batch(pass, taken);
        if (status != CHANGES_WRITTEN)
            return status;
        close_done(pass, number);
        take_batch(pass, taken);
    }
    return put_gathered(&pass->gathered) ? CHANGES_WRITTEN : gather_failed(pass);
}

} // namespace

image_changes_status write_image_changes(const std::vector<placed_insert>& placed,
    image_file* image, record_writer* writer, image_changes_fault* fault)
{
    size_t head = writer->format == PATCH_PPF2 ? RECORD_HEAD_SIZE : PPF3_RECORD_HEAD_SIZE;
    size_t copies = writer->undo_image != nullptr ? 2 : 1;
    change_pass pass { placed, image, image_sector_size(*image), image->layout == IMAGE_RAW, {},
        fault };
    pass.gathered.writer = writer;
    pass.gathered.runs = nullptr;
    pass.gathered.image = image;
    pass.gathered.longest_gap = (head - 1) / copies;
    // Undo bytes are read from the image, through its window, as records are written.
    pass.pooled = writer->undo_image == nullptr;
    image_changes_status status = sweep(&pass);
    close_all(&pass);
    return status;
}
