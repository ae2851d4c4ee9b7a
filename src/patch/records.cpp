// Data records, streamed: insert files are read in large chunks, runs of bytes are cut
// into records in an assembly buffer, and each full buffer goes to the patch in one large
// write made behind the build, while the records go on into the other buffer. A small
// patch's insert is read into the assembly buffers themselves and cut where it lies.
#include "patch/records.h"

#include <algorithm>
#include <cstring>

#include "common/file_position.h"
#include "common/little_endian.h"
#include "common/write_behind.h"
#include "image/image_file.h"
#include "patch/build_progress.h"

// A whole number of 255-byte runs and of 2048-byte sectors, so that no record straddles
// two chunks in any mode: runs start every 255 bytes from the insert's start, and in
// raw-sector mode the insert starts on a sector and each sector is cut the same way.
// Twice that is also a whole number of pages, so every read starts on a page of the file.
constexpr size_t READ_CHUNK = 2 * MAX_RECORD_LENGTH * SECTOR_USER_DATA_SIZE;
constexpr size_t ASSEMBLY_SIZE = 1 << 20;
constexpr size_t MAX_RECORD_BYTES = PPF3_RECORD_HEAD_SIZE + 2 * MAX_RECORD_LENGTH;
constexpr size_t UNDO_WINDOW = 1 << 16;
// The kernel copies between a buffer and the page cache fastest when both are aligned
// alike: buffers start on a page, and writes end on a page of the patch.
constexpr size_t PAGE = 4096;

// Module-level so a list of many small inserts does not allocate per insert. The two
// assembly buffers are the halves of one block, so that before the first write they can
// serve as one.
alignas(PAGE) static unsigned char chunk[READ_CHUNK];
alignas(PAGE) static unsigned char assembly_block[2 * ASSEMBLY_SIZE];
constexpr unsigned char* assembly[2] = { assembly_block, assembly_block + ASSEMBLY_SIZE };
static unsigned char* assembled = assembly_block; // the one being filled
static unsigned char undo_window[UNDO_WINDOW];
static int64_t undo_window_at = -1;
static size_t undo_window_size = 0;

void start_records(record_writer* writer, FILE* out, patch_format format, image_file* undo_image)
{
    *writer = record_writer {};
    writer->out = out;
    int64_t at = tell_file(out);
    writer->position = at > 0 ? at : 0;
    writer->format = format;
    writer->undo_image = undo_image;
    writer->room = ASSEMBLY_SIZE;
    assembled = assembly[0]; // no write is under way between builds
    undo_window_at = -1;
    undo_window_size = 0;
}

static size_t head_size(const record_writer* writer)
{
    return writer->format == PATCH_PPF2 ? RECORD_HEAD_SIZE : PPF3_RECORD_HEAD_SIZE;
}

// Hands the held bytes to out: all of them at the end, otherwise as many as end on a page
// of the patch, the rest moved to the front of the other buffer to go with the next. A
// patch larger than two buffers is written behind the build from the second such write
// on; the first is made in line, so that a patch of up to two buffers, which has little
// to overlap, does not pay for a thread.
static bool flush_assembled(record_writer* writer, bool all)
{
    size_t size = writer->used;
    if (!all) {
        size_t misaligned
            = static_cast<size_t>(writer->position + static_cast<int64_t>(size)) % PAGE;
        size = size >= misaligned ? size - misaligned : 0;
        if (!writer->writing_behind && writer->written > 0 && !writer->write_failed) {
            write_behind_start();
            writer->writing_behind = true;
        }
    }
    if (size == 0)
        return true;
    if (!write_behind(writer->out, assembled, size)) {
        writer->write_failed = true;
        return false;
    }
    writer->position += static_cast<int64_t>(size);
    // The bytes the end check may need, older ones first.
    size_t keep = std::min(size, sizeof writer->written_tail);
    size_t old = sizeof writer->written_tail - keep;
    std::memmove(writer->written_tail, writer->written_tail + keep, old);
    std::memcpy(writer->written_tail + old, assembled + size - keep, keep);
    writer->written = std::min(writer->written + size, sizeof writer->written_tail);
    writer->used -= size;
    // Held bytes that ran on into the second buffer (records made in place) were written
    // in line, so their rest goes back to the front of the first.
    unsigned char* next
        = assembled == assembly[0] && writer->room == ASSEMBLY_SIZE ? assembly[1] : assembly[0];
    std::memcpy(next, assembled + size, writer->used);
    assembled = next;
    writer->room = ASSEMBLY_SIZE;
    return true;
}

// The image's bytes under a record, through a window that follows the records forward.
static const unsigned char* undo_bytes(record_writer* writer, int64_t offset, size_t length)
{
    if (undo_window_at < 0 || offset < undo_window_at
        || offset + static_cast<int64_t>(length)
            > undo_window_at + static_cast<int64_t>(undo_window_size)) {
        image_file* image = writer->undo_image;
        int64_t left = image->size - offset;
        size_t size
            = left < static_cast<int64_t>(UNDO_WINDOW) ? static_cast<size_t>(left) : UNDO_WINDOW;
        undo_window_at = -1;
        if (left < static_cast<int64_t>(length) || !read_image(image, offset, undo_window, size)) {
            writer->read_failed = true;
            return nullptr;
        }
        undo_window_at = offset;
        undo_window_size = size;
    }
    return undo_window + (offset - undo_window_at);
}

// Lays out one record at `at`; returns its size.
static size_t lay_out_record(patch_format format, unsigned char* at, int64_t offset,
    const unsigned char* data, size_t length, const unsigned char* undo)
{
    unsigned char* start = at;
    put_le32(at, static_cast<uint32_t>(offset));
    if (format == PATCH_PPF3) {
        put_le32(at + 4, static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32));
        at += PPF3_RECORD_HEAD_SIZE;
    } else {
        at += RECORD_HEAD_SIZE;
    }
    at[-1] = static_cast<unsigned char>(length);
    // Nearly every record is full: a copy of constant size compiles to a few vector
    // moves, where a variable one becomes a slow string instruction. Records made in
    // place move their bytes down onto themselves, near the end of their insert.
    auto address = [](const unsigned char* p) { return reinterpret_cast<uintptr_t>(p); };
    bool apart = address(data) >= address(at + length) || address(data + length) <= address(at);
    if (length == MAX_RECORD_LENGTH && apart)
        std::memcpy(at, data, MAX_RECORD_LENGTH);
    else
        std::memmove(at, data, length);
    at += length;
    if (undo != nullptr) {
        std::memcpy(at, undo, length);
        at += length;
    }
    return static_cast<size_t>(at - start);
}

bool put_head(record_writer* writer, const unsigned char* bytes, size_t size)
{
    if (writer->used + size > writer->room && !flush_assembled(writer, true))
        return false;
    std::memcpy(assembled + writer->used, bytes, size);
    writer->used += size;
    return true;
}

// One record; its undo bytes, when the patch carries them, are read from the image
// unless given.
static bool append_record(record_writer* writer, int64_t offset, const unsigned char* data,
    size_t length, const unsigned char* undo = nullptr)
{
    if (writer->used + MAX_RECORD_BYTES > writer->room && !flush_assembled(writer, false))
        return false;
    if (writer->undo_image != nullptr && undo == nullptr) {
        undo = undo_bytes(writer, offset, length);
        if (undo == nullptr)
            return false;
    }
    writer->last_at = writer->used;
    writer->used
        += lay_out_record(writer->format, assembled + writer->used, offset, data, length, undo);
    ++writer->records;
    return true;
}

bool put_run(record_writer* writer, int64_t offset, const unsigned char* data, size_t length,
    const unsigned char* byte_before)
{
    if (length == 0)
        return true;
    if (is_trailer_lookalike(offset) && byte_before != nullptr) {
        // The first record starts a byte early, with the byte that is there already.
        unsigned char first[MAX_RECORD_LENGTH];
        size_t part = std::min<size_t>(MAX_RECORD_LENGTH - 1, length);
        first[0] = *byte_before;
        std::memcpy(first + 1, data, part);
        if (!append_record(writer, offset - 1, first, part + 1))
            return false;
        data += part;
        length -= part;
        if (length == 0)
            return true;
        offset += static_cast<int64_t>(part);
    }
    // The offset only moves on while bytes are left, so a run ending at the last position
    // there is (2^63 - 1) never steps past it.
    for (;;) {
        size_t part = std::min<size_t>(MAX_RECORD_LENGTH, length);
        if (part < length && is_trailer_lookalike(offset + static_cast<int64_t>(part)))
            --part;
        if (!append_record(writer, offset, data, part))
            return false;
        data += part;
        length -= part;
        if (length == 0)
            return true;
        offset += static_cast<int64_t>(part);
    }
}

// PPF 2.0 ends its trailer in ".DIZ" and a 4-byte length, PPF 3.0 in a 2-byte one.
static bool reads_as_trailer_end(patch_format format, const unsigned char* last8)
{
    return std::memcmp(last8 + (format == PATCH_PPF2 ? 0 : 2), ".DIZ", 4) == 0;
}

// The 8 bytes before what is held from `held` on, as far as the patch has them.
static size_t bytes_before(const record_writer* writer, size_t held, unsigned char* into)
{
    size_t from_held = std::min<size_t>(held, 8);
    size_t from_written = std::min(8 - from_held, writer->written);
    std::memcpy(
        into, writer->written_tail + sizeof writer->written_tail - from_written, from_written);
    std::memcpy(into + from_written, assembled + held - from_held, from_held);
    return from_written + from_held;
}

// Whether the patch would end like a trailer with these bytes after the held ones up to
// `held`.
static bool ends_like_trailer(
    const record_writer* writer, size_t held, const unsigned char* end, size_t size)
{
    unsigned char bytes[8 + 2 * MAX_RECORD_BYTES];
    size_t before = bytes_before(writer, held, bytes);
    if (size > 0)
        std::memcpy(bytes + before, end, size);
    return before + size >= 8 && reads_as_trailer_end(writer->format, bytes + before + size - 8);
}

// Rewrites the last record so the patch no longer ends like a trailer: its tail first
// and its head last, cut where that works, or, for a single byte, written twice. The
// two parts do not overlap, so what later records overwrite stays overwritten.
static bool mend_patch_end(record_writer* writer)
{
    unsigned char record[MAX_RECORD_BYTES];
    size_t size = writer->used - writer->last_at;
    std::memcpy(record, assembled + writer->last_at, size);
    size_t head = head_size(writer);
    int64_t offset = get_le32(record);
    if (writer->format == PATCH_PPF3)
        offset = static_cast<int64_t>(
            get_le32(record) | static_cast<uint64_t>(get_le32(record + 4)) << 32);
    size_t length = record[head - 1];
    const unsigned char* data = record + head;
    const unsigned char* undo = writer->undo_image != nullptr ? data + length : nullptr;
    auto undo_from = [&](size_t from) { return undo != nullptr ? undo + from : nullptr; };
    size_t held = writer->last_at;

    unsigned char end[2 * MAX_RECORD_BYTES];
    for (size_t cut = length - 1; cut >= 1 && cut < length; --cut) {
        int64_t tail_at = offset + static_cast<int64_t>(cut);
        if (is_trailer_lookalike(tail_at))
            continue;
        size_t laid = lay_out_record(
            writer->format, end, tail_at, data + cut, length - cut, undo_from(cut));
        laid += lay_out_record(writer->format, end + laid, offset, data, cut, undo_from(0));
        if (ends_like_trailer(writer, held, end, laid))
            continue;
        writer->used = held;
        writer->records -= 1;
        return append_record(writer, tail_at, data + cut, length - cut, undo_from(cut))
            && append_record(writer, offset, data, cut, undo_from(0));
    }
    // One byte (or nothing else worked): the same record twice.
    std::memcpy(end, record, size);
    std::memcpy(end + size, record, size);
    if (ends_like_trailer(writer, held, end, 2 * size))
        return true; // only a PPF 3.0 offset past 2^62 ends so; nothing better exists
    return append_record(writer, offset, data, length, undo_from(0));
}

bool finish_records(record_writer* writer, bool trailer_follows)
{
    bool mended = trailer_follows || writer->records == 0
        || !ends_like_trailer(writer, writer->used, nullptr, 0) || mend_patch_end(writer);
    bool handed = mended && flush_assembled(writer, true);
    return end_records(writer) && handed;
}

bool end_records(record_writer* writer)
{
    writer->writing_behind = false;
    if (!write_behind_end())
        writer->write_failed = true;
    return !writer->write_failed;
}

// Where to read an insert so that its records are made in place, or null. Until the first
// write, which is made in line, the held bytes may run on through both assembly buffers;
// an insert whose records fit there is read into them, so that a small patch touches as
// much fresh memory as it takes and no read chunk besides. Its bytes are read as far on
// as the heads of its records take, so that the records, laid out forward from the front,
// never reach a byte not yet laid out: a head for each run of up to 255 bytes of each
// piece, and a head and a byte more where the trailer lookalike offset is met (once at
// most in an insert this small: they lie 4 GiB apart).
static unsigned char* in_place_at(const record_writer* writer, int64_t size, int64_t piece)
{
    if (writer->written > 0 || writer->undo_image != nullptr
        || size > static_cast<int64_t>(sizeof assembly_block))
        return nullptr;
    auto runs_in
        = [](int64_t bytes) { return (bytes + MAX_RECORD_LENGTH - 1) / MAX_RECORD_LENGTH; };
    int64_t runs = size / piece * runs_in(piece) + runs_in(size % piece);
    size_t from = writer->used + static_cast<size_t>(runs + 1) * head_size(writer) + 1;
    from = (from + PAGE - 1) / PAGE * PAGE; // reads start on a page
    if (from + static_cast<size_t>(size) + MAX_RECORD_BYTES > sizeof assembly_block)
        return nullptr;
    return assembly[0] + from;
}

records_result write_insert_records(FILE* in, int64_t size, const insert_placement& where,
    record_writer* writer, const unsigned char* byte_before)
{
    const int64_t records_before = writer->records;
    if (!is_insert_mode(where.mode))
        return { RECORDS_INVALID_MODE, 0 };
    if (!insert_fits(where.mode, where.value, size, where.last_position, where.data_start))
        return { RECORDS_DO_NOT_FIT, 0 };
    if (size == 0)
        return { RECORDS_WRITTEN, 0 };
    const int64_t start = logical_start(where.mode, where.value);
    if (is_trailer_lookalike(image_offset(where.mode, start, where.data_start))
        && byte_before == nullptr)
        return { RECORDS_AT_LOOKALIKE, 0 };

    auto failed = [&](records_status status) {
        return records_result { status, writer->records - records_before };
    };
    // Outside raw-sector mode one chunk goes on where the last ended, so the byte before
    // a chunk is the last one read.
    unsigned char last_read = 0;
    const int64_t piece = where.mode == INSERT_BIN_SECTOR ? SECTOR_USER_DATA_SIZE
                                                          : static_cast<int64_t>(READ_CHUNK);
    unsigned char* in_place = in_place_at(writer, size, piece);
    if (in_place != nullptr)
        writer->room = sizeof assembly_block;
    for (int64_t done = 0; done < size;) {
        size_t wanted = static_cast<size_t>(std::min<int64_t>(READ_CHUNK, size - done));
        unsigned char* read = in_place != nullptr ? in_place + done : chunk;
        if (std::fread(read, 1, wanted, in) != wanted)
            return failed(RECORDS_READ_FAILED);
        unsigned char last = read[wanted - 1]; // records made in place may cover it
        for (size_t used = 0; used < wanted;) {
            size_t length = std::min<size_t>(static_cast<size_t>(piece), wanted - used);
            int64_t position = start + done + static_cast<int64_t>(used);
            const unsigned char* before = done + static_cast<int64_t>(used) == 0 ? byte_before
                : where.mode == INSERT_BIN_SECTOR ? nullptr // 24 bytes in: never a lookalike
                                                  : &last_read;
            if (!put_run(writer, image_offset(where.mode, position, where.data_start), read + used,
                    length, before))
                return failed(writer->write_failed ? RECORDS_WRITE_FAILED : RECORDS_READ_FAILED);
            used += length;
        }
        last_read = last;
        done += static_cast<int64_t>(wanted);
        report_build_progress(static_cast<int64_t>(wanted));
    }
    return { RECORDS_WRITTEN, writer->records - records_before };
}
