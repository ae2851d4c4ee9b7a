// A patch made against an image: the touched sectors are visited once each, in order,
// with every insert that touches them applied in list order, their check data mended,
// and the bytes that then differ from the image written as records.
#include "patch/image_changes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/file_io.h"
#include "common/file_position.h"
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

// An insert's bytes, read forward from its file in chunks of up to a capacity, so that
// the many small shares of a long insert come out of one buffer and cost no call each;
// where it may, the next chunk is read ahead into a second buffer meanwhile.
struct insert_reader {
    const placed_insert* placed = nullptr;
    FILE* in = nullptr;
    page_buffer chunk;
    size_t capacity = 0;
    int64_t chunk_at = 0; // the insert's position of the chunk's first byte
    size_t held = 0;
    int64_t next = 0; // where in stands; -1 when that is not known
    bool reads_ahead = false;
    page_buffer spare; // the next chunk, while job is handed on
    int64_t spare_at = 0;
    size_t spare_size = 0;
    read_job job {};
};

// Reads size bytes of the insert from `from` on into into; false when that fails.
bool read_chunk(insert_reader* reader, int64_t from, unsigned char* into, size_t size)
{
    if (from != reader->next && !seek_file(reader->in, from))
        return false;
    reader->next = -1;
    if (std::fread(into, 1, size, reader->in) != size)
        return false;
    reader->next = from + static_cast<int64_t>(size);
    return true;
}

bool read_spare(void* context)
{
    insert_reader* reader = static_cast<insert_reader*>(context);
    return read_chunk(reader, reader->spare_at, reader->spare.bytes, reader->spare_size);
}

// False when the insert's file cannot be opened. An insert longer than one chunk reads
// ahead when ahead says it may; the reader must then stay where it is in memory until
// it is closed, since the reading thread fills it.
bool open_reader(insert_reader* reader, const placed_insert& placed, size_t capacity, bool ahead)
{
    reader->placed = &placed;
    if (placed.path == nullptr)
        return true;
    if ((reader->in = open_input(placed.path)) == nullptr)
        return false;
    // The chunk is the buffer; a stream buffer as well would only copy twice.
    std::setvbuf(reader->in, nullptr, _IONBF, 0);
    reader->capacity = static_cast<size_t>(std::min<int64_t>(placed.size, capacity));
    make_room(&reader->chunk, reader->capacity);
    reader->reads_ahead = ahead && placed.size > static_cast<int64_t>(capacity);
    if (reader->reads_ahead) {
        make_room(&reader->spare, reader->capacity);
        reader->job.read = read_spare;
        reader->job.context = reader;
    }
    return true;
}

void close_reader(insert_reader* reader)
{
    read_ahead_wait(&reader->job);
    if (reader->in != nullptr)
        std::fclose(reader->in);
    reader->in = nullptr;
}

// Makes the chunk the one that holds the insert's byte at `from`.
bool fill_chunk(insert_reader* reader, int64_t from)
{
    const int64_t size = reader->placed->size;
    bool ready = false;
    if (reader->job.handed) {
        ready = read_ahead_wait(&reader->job) && from >= reader->spare_at
            && from < reader->spare_at + static_cast<int64_t>(reader->spare_size);
        if (ready) {
            std::swap(reader->chunk, reader->spare);
            reader->chunk_at = reader->spare_at;
            reader->held = reader->spare_size;
        }
    }
    if (!ready) {
        size_t wanted = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(reader->capacity), size - from));
        reader->held = 0;
        if (!read_chunk(reader, from, reader->chunk.bytes, wanted))
            return false;
        reader->chunk_at = from;
        reader->held = wanted;
    }
    int64_t after = reader->chunk_at + static_cast<int64_t>(reader->held);
    if (reader->reads_ahead && after < size) {
        reader->spare_at = after;
        reader->spare_size = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(reader->capacity), size - after));
        read_ahead_start();
        read_ahead(&reader->job);
    }
    return true;
}

// Copies length of the insert's bytes from `from` on; false when a read fails.
bool take_bytes(insert_reader* reader, int64_t from, unsigned char* into, size_t length)
{
    const placed_insert& placed = *reader->placed;
    if (placed.path == nullptr) {
        std::memcpy(into, placed.bytes + from, length);
        return true;
    }
    while (length > 0) {
        if ((from < reader->chunk_at
                || from >= reader->chunk_at + static_cast<int64_t>(reader->held))
            && !fill_chunk(reader, from))
            return false;
        size_t offset = static_cast<size_t>(from - reader->chunk_at);
        size_t part = std::min(length, reader->held - offset);
        std::memcpy(into, reader->chunk.bytes + offset, part);
        into += part;
        from += static_cast<int64_t>(part);
        length -= part;
    }
    return true;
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
        insert_reader reader;
        bool read = open_reader(&reader, *it, 1, false)
            && take_bytes(&reader, share.from + within, value, 1);
        close_reader(&reader);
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

// Gathers the changed bytes of the visited blocks into records of up to 255 bytes. An
// unchanged run between two changes stays inside the record when it is shorter than what
// a record of its own costs (its head, over the bytes' copies: one, or two with undo
// data), so a record always begins and ends with a changed byte.
struct change_gatherer {
    record_writer* writer;
    image_file* image;
    read_job* image_read; // waited for before the image is read here
    size_t longest_gap; // unchanged bytes a record may carry between two changes
    int64_t start = -1; // of the record being gathered; -1 when none
    size_t length = 0; // bytes it spans so far
    size_t changed_end = 0; // the gathered bytes up to the last changed one
    const unsigned char* data = nullptr; // its bytes: in the block, or in held
    unsigned char before = 0; // the patched image's byte at start - 1
    unsigned char held[MAX_RECORD_LENGTH]; // a record that goes on into the next block
    int64_t seen_end = -1; // the position after the last byte visited
    unsigned char last_seen = 0; // and that byte as patched
};

// Hands the gathered record to the writer. False when a write or an undo read failed.
bool put_gathered(change_gatherer* gathered)
{
    if (gathered->start < 0)
        return true;
    int64_t start = gathered->start;
    gathered->start = -1;
    return put_run(
        gathered->writer, start, gathered->data, gathered->changed_end, &gathered->before);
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
    else if (is_trailer_lookalike(position)) {
        read_ahead_wait(gathered->image_read); // the image takes one reader at a time
        return read_image(gathered->image, position - 1, value, 1);
    }
    return true;
}

// The records of one block, found from where its bytes differ: a run of changes and the
// unchanged runs between them is taken whole, so new content, which differs nearly
// everywhere, costs a few steps a record rather than one a byte.
bool gather_block(change_gatherer* gathered, int64_t at, const unsigned char* original,
    const unsigned char* patched, size_t size)
{
    if (gathered->seen_end != at && !put_gathered(gathered))
        return false;
    uint64_t differ[(RAW_SECTOR_BYTES + 63) / 64];
    uint64_t long_runs[(RAW_SECTOR_BYTES + 63) / 64];
    mark_differences(original, patched, size, differ);
    const size_t longest_gap = gathered->longest_gap;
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
    if (gathered->start >= 0 && gathered->data != gathered->held) {
        std::memcpy(gathered->held, gathered->data, gathered->length);
        gathered->data = gathered->held;
    }
    gathered->seen_end = at + static_cast<int64_t>(size);
    gathered->last_seen = patched[size - 1];
    return true;
}

// An insert that touches the block being visited, with its file kept open meanwhile (in
// a place of its own, which a read ahead may be filling).
struct active_insert {
    size_t index;
    std::unique_ptr<insert_reader> reader;
};

// Large enough that a long insert is read in few calls, small enough that many inserts
// open at once stay cheap; a whole number of pages and of 2048-byte sectors.
constexpr size_t INSERT_CHUNK = 1 << 18;
// The image is read a run of touched blocks at a time; a run of fewer than
// READ_AHEAD_BLOCKS is read when it is reached, since waking the reading thread for it
// would cost more than the read.
constexpr int64_t WINDOW_BLOCKS = 128;
constexpr int64_t READ_AHEAD_BLOCKS = 32;

// Some of the image's bytes: those from `at` to `end`.
struct image_window {
    page_buffer buffer;
    int64_t at = 0;
    int64_t end = 0;
};

// The touched blocks, a window at a time: every block an insert touches, in order, in
// runs of at most WINDOW_BLOCKS with none untouched between. Every block in [cursor, end)
// is touched; scan is the first insert (by first block) not yet taken into account.
struct touched_runs {
    size_t scan = 0;
    int64_t cursor = 0;
    int64_t end = 0;
};

struct change_pass {
    const std::vector<placed_insert>& placed;
    image_file* image;
    int64_t block; // bytes of one of the image's sectors
    change_gatherer gathered;
    std::string* failed_path;
    int64_t* partial_sector;
    bool reads_ahead; // no one else reads the image meanwhile
    std::vector<active_insert> active; // in list order
    std::vector<size_t> order; // the inserts by their first block
    size_t next = 0; // the first in order not yet active
    touched_runs runs;
    image_window window; // the one visited
    image_window coming; // the next, read ahead while coming_read is handed on
    read_job coming_read {};
    bool coming_aimed = false; // coming is set, to be read when it is reached
};

bool next_window(change_pass* pass, int64_t* from, int64_t* to)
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
    const int64_t limit = runs.cursor + WINDOW_BLOCKS;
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

// Sets the window to hold blocks from to to; from and to a page, so the kernel copies
// aligned.
void aim_window(change_pass* pass, image_window* window, int64_t from, int64_t to)
{
    constexpr int64_t page = static_cast<int64_t>(PAGE);
    window->at = from * pass->block / page * page;
    int64_t end = to * pass->block;
    window->end = std::min(pass->image->size, (end + page - 1) / page * page);
}

bool read_window(change_pass* pass, image_window* window)
{
    return read_image(pass->image, window->at, window->buffer.bytes,
        static_cast<size_t>(window->end - window->at));
}

bool read_coming(void* context)
{
    change_pass* pass = static_cast<change_pass*>(context);
    return read_window(pass, &pass->coming);
}

// Makes the window the one that holds block index, and aims the one after it, read
// ahead where it is long enough for the hand-over to pay.
bool move_window(change_pass* pass, int64_t index)
{
    int64_t from, to;
    bool read = true;
    if (pass->coming_read.handed) {
        read = read_ahead_wait(&pass->coming_read);
        std::swap(pass->window, pass->coming);
    } else if (pass->coming_aimed) {
        std::swap(pass->window, pass->coming);
        read = read_window(pass, &pass->window);
    } else if (next_window(pass, &from, &to)) {
        aim_window(pass, &pass->window, from, to);
        read = read_window(pass, &pass->window);
    }
    pass->coming_aimed = false;
    if (!read)
        return false;
    const int64_t at = index * pass->block;
    if (at < pass->window.at || std::min(at + pass->block, pass->image->size) > pass->window.end) {
        // Not where the runs said: the block alone, then.
        aim_window(pass, &pass->window, index, index + 1);
        if (!read_window(pass, &pass->window))
            return false;
    }
    if (next_window(pass, &from, &to)) {
        aim_window(pass, &pass->coming, from, to);
        pass->coming_aimed = true;
        if (pass->reads_ahead && to - from >= READ_AHEAD_BLOCKS) {
            read_ahead_start();
            read_ahead(&pass->coming_read);
            pass->coming_aimed = false;
        }
    }
    return true;
}

void close_all(change_pass* pass)
{
    read_ahead_wait(&pass->coming_read);
    for (active_insert& insert : pass->active)
        close_reader(insert.reader.get());
    pass->active.clear();
    read_ahead_end();
}

image_changes_status read_failed(change_pass* pass, const char* path)
{
    *pass->failed_path = path != nullptr ? path : "";
    return CHANGES_READ_FAILED;
}

image_changes_status gather_failed(change_pass* pass)
{
    return pass->gathered.writer->write_failed ? CHANGES_WRITE_FAILED : read_failed(pass, nullptr);
}

image_changes_status visit_block(change_pass* pass, int64_t block_index)
{
    unsigned char patched[RAW_SECTOR_BYTES];
    const int64_t at = block_index * pass->block;
    const bool raw = pass->image->layout == IMAGE_RAW;
    // Inserts lie inside the image, so the block holds at least one byte.
    size_t size = static_cast<size_t>(std::min(pass->block, pass->image->size - at));
    if (raw && size < RAW_SECTOR_BYTES) {
        // A sector cut short holds no check data to mend: say so rather than half patch it.
        *pass->partial_sector = block_index;
        return CHANGES_PARTIAL_SECTOR;
    }
    if ((at < pass->window.at || at + static_cast<int64_t>(size) > pass->window.end)
        && !move_window(pass, block_index))
        return read_failed(pass, nullptr);
    const unsigned char* original = pass->window.buffer.bytes + (at - pass->window.at);
    std::memcpy(patched, original, size);
    for (active_insert& insert : pass->active) {
        const placed_insert& placed = pass->placed[insert.index];
        block_share share;
        if (!share_of(placed, block_index, pass->block, &share))
            continue;
        if (!take_bytes(insert.reader.get(), share.from, patched + share.into, share.length))
            return read_failed(pass, placed.path);
        if (placed.path != nullptr)
            report_build_progress(static_cast<int64_t>(share.length));
    }
    if (raw)
        mend_check_data(patched);
    if (!gather_block(&pass->gathered, at, original, patched, size))
        return gather_failed(pass);
    return CHANGES_WRITTEN;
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
    const size_t window_size = static_cast<size_t>(WINDOW_BLOCKS * block) + 2 * PAGE;
    make_room(&pass->window.buffer, window_size);
    make_room(&pass->coming.buffer, window_size);

    int64_t index = 0;
    while (pass->next < order.size() || !pass->active.empty()) {
        if (pass->active.empty())
            index = std::max(index, first_block(placed[order[pass->next]], block));
        for (; pass->next < order.size() && first_block(placed[order[pass->next]], block) <= index;
             ++pass->next) {
            const placed_insert& joining = placed[order[pass->next]];
            active_insert insert { order[pass->next], std::make_unique<insert_reader>() };
            if (!open_reader(insert.reader.get(), joining, INSERT_CHUNK, true))
                return read_failed(pass, joining.path);
            auto at = std::upper_bound(pass->active.begin(), pass->active.end(), insert,
                [](const active_insert& a, const active_insert& b) { return a.index < b.index; });
            pass->active.insert(at, std::move(insert));
        }
        image_changes_status status = visit_block(pass, index);
        if (status != CHANGES_WRITTEN)
            return status;
        ++index;
        for (size_t i = 0; i < pass->active.size();) {
            if (last_block(placed[pass->active[i].index], block) >= index) {
                ++i;
                continue;
            }
            close_reader(pass->active[i].reader.get());
            pass->active.erase(pass->active.begin() + static_cast<long>(i));
        }
    }
    return put_gathered(&pass->gathered) ? CHANGES_WRITTEN : gather_failed(pass);
}

} // namespace

image_changes_status write_image_changes(const std::vector<placed_insert>& placed,
    image_file* image, record_writer* writer, std::string* failed_path, int64_t* partial_sector)
{
    size_t head = writer->format == PATCH_PPF2 ? RECORD_HEAD_SIZE : PPF3_RECORD_HEAD_SIZE;
    size_t copies = writer->undo_image != nullptr ? 2 : 1;
    change_pass pass { placed, image, image_sector_size(*image), {}, failed_path, partial_sector,
        // Undo bytes are read from the image as records are written.
        writer->undo_image == nullptr, {}, {}, 0, {}, {}, {}, {}, false };
    pass.gathered.writer = writer;
    pass.gathered.image = image;
    pass.gathered.image_read = &pass.coming_read;
    pass.gathered.longest_gap = (head - 1) / copies;
    pass.coming_read.read = read_coming;
    pass.coming_read.context = &pass;
    image_changes_status status = sweep(&pass);
    close_all(&pass);
    return status;
}
