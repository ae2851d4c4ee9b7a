// A patch made against an image: the touched sectors are visited once each, in order,
// with every insert that touches them applied in list order, their check data mended,
// and the bytes that then differ from the image written as records.
#include "patch/image_changes.h"

#include <algorithm>
#include <cstring>

#include "common/file_io.h"
#include "common/file_position.h"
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

// Reads the insert's bytes from `from` on; in is its open file, or null for held bytes.
// *next is where in stands: reads in order need no seek, so the stream's buffer serves.
static bool read_placed(const placed_insert& placed, FILE* in, int64_t* next, int64_t from,
    unsigned char* into, size_t length)
{
    if (placed.path == nullptr) {
        std::memcpy(into, placed.bytes + from, length);
        return true;
    }
    if (from != *next && !seek_file(in, from))
        return false;
    *next = -1;
    if (std::fread(into, 1, length, in) != length)
        return false;
    *next = from + static_cast<int64_t>(length);
    return true;
}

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
        FILE* in = it->path != nullptr ? open_input(it->path) : nullptr;
        int64_t next = 0;
        bool read = (it->path == nullptr || in != nullptr)
            && read_placed(*it, in, &next, share.from + within, value, 1);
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

// Gathers the changed bytes of the visited blocks into records of up to 255 bytes. An
// unchanged run between two changes stays inside the record when it is shorter than what
// a record of its own costs (its head, over the bytes' copies: one, or two with undo
// data), so a record always begins and ends with a changed byte.
struct change_gatherer {
    record_writer* writer;
    image_file* image;
    size_t longest_gap; // unchanged bytes a record may carry between two changes
    int64_t start = -1; // of the record being gathered; -1 when none
    size_t length = 0;
    size_t changed_end = 0; // the gathered bytes up to the last changed one
    unsigned char before = 0; // the patched image's byte at start - 1
    unsigned char bytes[MAX_RECORD_LENGTH];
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
        gathered->writer, start, gathered->bytes, gathered->changed_end, &gathered->before);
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
    else if (is_trailer_lookalike(position))
        return read_image(gathered->image, position - 1, value, 1);
    return true;
}

// The first byte from i on where the two differ; size when none does.
size_t first_difference(
    const unsigned char* original, const unsigned char* patched, size_t i, size_t size)
{
    constexpr size_t STEP = 64;
    while (size - i >= STEP && std::memcmp(original + i, patched + i, STEP) == 0)
        i += STEP;
    while (i < size && original[i] == patched[i])
        ++i;
    return i;
}

// Whether each of eight bytes differs from its counterpart: no byte of their XOR is zero.
bool all_differ(const unsigned char* a, const unsigned char* b)
{
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    uint64_t v = x ^ y;
    constexpr uint64_t LOW = 0x0101010101010101, HIGH = 0x8080808080808080;
    return ((v - LOW) & ~v & HIGH) == 0;
}

bool gather_block(change_gatherer* gathered, int64_t at, const unsigned char* original,
    const unsigned char* patched, size_t size)
{
    if (gathered->seen_end != at && !put_gathered(gathered))
        return false;
    for (size_t i = 0; i < size;) {
        if (gathered->start < 0) {
            i = first_difference(original, patched, i, size);
            if (i == size)
                break;
            if (!byte_before(gathered, at, i, patched, &gathered->before))
                return false;
            gathered->start = at + static_cast<int64_t>(i);
            gathered->length = 0;
            gathered->changed_end = 0;
        }
        // The record goes on until it is full, the block ends, or an unchanged run in it
        // grows longer than it may.
        size_t take = std::min(MAX_RECORD_LENGTH - gathered->length, size - i);
        size_t gap = gathered->length - gathered->changed_end;
        size_t k = 0;
        while (k < take) {
            // Eight bytes at once where every one of them changes, as new content mostly does.
            if (take - k >= 8 && all_differ(original + i + k, patched + i + k)) {
                k += 8;
                gap = 0;
                gathered->changed_end = gathered->length + k;
                continue;
            }
            if (original[i + k] != patched[i + k]) {
                gap = 0;
                gathered->changed_end = gathered->length + k + 1;
            } else if (++gap > gathered->longest_gap) {
                break;
            }
            ++k;
        }
        std::memcpy(gathered->bytes + gathered->length, patched + i, k);
        gathered->length += k;
        i += k;
        if ((k < take || gathered->length == MAX_RECORD_LENGTH) && !put_gathered(gathered))
            return false;
    }
    gathered->seen_end = at + static_cast<int64_t>(size);
    gathered->last_seen = patched[size - 1];
    return true;
}

// An insert that touches the block being visited, with its file kept open meanwhile.
struct active_insert {
    size_t index;
    FILE* in;
    int64_t next; // where in stands
    std::vector<unsigned char> buffer; // in's, as large as a long insert wants
};

constexpr int64_t INSERT_BUFFER_SIZE = 1 << 18;

struct change_pass {
    const std::vector<placed_insert>& placed;
    image_file* image;
    int64_t block; // bytes of one of the image's sectors
    change_gatherer gathered;
    std::string* failed_path;
    int64_t* partial_sector;
    std::vector<active_insert> active; // in list order
};

void close_all(change_pass* pass)
{
    for (active_insert& insert : pass->active)
        if (insert.in != nullptr)
            std::fclose(insert.in);
    pass->active.clear();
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
    unsigned char original[RAW_SECTOR_BYTES];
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
    if (!read_image(pass->image, at, original, size))
        return read_failed(pass, nullptr);
    std::memcpy(patched, original, size);
    for (active_insert& insert : pass->active) {
        const placed_insert& placed = pass->placed[insert.index];
        block_share share;
        if (!share_of(placed, block_index, pass->block, &share))
            continue;
        if (!read_placed(
                placed, insert.in, &insert.next, share.from, patched + share.into, share.length))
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
    std::vector<size_t> order(placed.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return first_block(placed[a], block) < first_block(placed[b], block);
    });

    size_t next = 0;
    int64_t index = 0;
    while (next < order.size() || !pass->active.empty()) {
        if (pass->active.empty())
            index = std::max(index, first_block(placed[order[next]], block));
        for (; next < order.size() && first_block(placed[order[next]], block) <= index; ++next) {
            const placed_insert& joining = placed[order[next]];
            active_insert insert { order[next], nullptr, 0, {} };
            if (joining.path != nullptr) {
                if ((insert.in = open_input(joining.path)) == nullptr)
                    return read_failed(pass, joining.path);
                insert.buffer.resize(
                    static_cast<size_t>(std::min(joining.size, INSERT_BUFFER_SIZE)) + 1);
                std::setvbuf(insert.in, reinterpret_cast<char*>(insert.buffer.data()), _IOFBF,
                    insert.buffer.size());
            }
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
            if (pass->active[i].in != nullptr)
                std::fclose(pass->active[i].in);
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
    change_gatherer gathered {};
    gathered.writer = writer;
    gathered.image = image;
    gathered.longest_gap = (head - 1) / copies;
    change_pass pass { placed, image, image_sector_size(*image), gathered, failed_path,
        partial_sector, {} };
    image_changes_status status = sweep(&pass);
    close_all(&pass);
    return status;
}
