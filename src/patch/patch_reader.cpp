// Reading PPF 1.0, 2.0 and 3.0 patches: the header, the records one after the other, and a
// trailer that is recognised only when its length field leads back to its opening marker.
#include "patch/patch_reader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/file_io.h"
#include "common/file_position.h"
#include "common/little_endian.h"
#include "common/state.h"
#include "patch/diz_trailer.h"
#include "patch/header.h"
#include "patch/records.h"

static_assert(OUTPUT_HEAD_SIZE == PATCH_MAGIC_SIZE, "a rewrite holds back exactly the magic");

// The writer's layout, signed: the reader does its arithmetic on 64-bit file positions.
constexpr int64_t TRAILER_BEGIN_SIZE = DIZ_BEGIN_SIZE;
constexpr int64_t TRAILER_END_SIZE = DIZ_END_SIZE;
constexpr size_t RECORD_BLOCK_SIZE = 1 << 20;
static_assert(RECORD_BLOCK_SIZE >= PPF3_RECORD_HEAD_SIZE + 2 * MAX_RECORD_LENGTH,
    "a block holds the longest record whole");

// What the header says about the rest of the file.
struct layout {
    int64_t header_size;
    int64_t head_size; // of a record
    int64_t length_size; // of the trailer's length field
    bool undo;
    const char* malformed; // "is not a well-formed PPF 2.0 patch: "
};

static bool read_at(FILE* in, int64_t position, void* into, size_t size)
{
    return seek_file(in, position) && std::fread(into, 1, size, in) == size;
}

static std::string at_byte(int64_t position)
{
    return std::to_string(static_cast<long long>(position));
}

// Finds where the records stop. A file that does not end in "@END_FILE_ID.DIZ" and a
// length has no trailer; one that does must have "@BEGIN_FILE_ID.DIZ" that many bytes
// before the end marker, after the header.
static bool find_trailer(FILE* in, const layout& form, patch_summary* summary, std::string* error)
{
    summary->records_end = summary->file_size;
    if (summary->format == PATCH_PPF1)
        return true; // file_id.diz came with PPF 2.0
    int64_t end_marker_at = summary->file_size - TRAILER_END_SIZE - form.length_size;
    if (end_marker_at < form.header_size)
        return true;
    unsigned char tail[TRAILER_END_SIZE + 4] = {};
    if (!read_at(
            in, end_marker_at, tail, static_cast<size_t>(TRAILER_END_SIZE + form.length_size))) {
        *error = "cannot be read";
        return false;
    }
    if (std::memcmp(tail, DIZ_END_MARK, TRAILER_END_SIZE) != 0)
        return true;

    uint32_t field = get_le32(tail + TRAILER_END_SIZE);
    int32_t length = form.length_size == 4 ? static_cast<int32_t>(field)
                                           : static_cast<int32_t>(field & 0xFFFF);
    int64_t begin_at = end_marker_at - static_cast<int64_t>(length) - TRAILER_BEGIN_SIZE;
    char marker[TRAILER_BEGIN_SIZE];
    bool leads_back = length >= 0 && begin_at >= form.header_size;
    if (leads_back && !read_at(in, begin_at, marker, sizeof marker)) {
        *error = "cannot be read";
        return false;
    }
    if (!leads_back || std::memcmp(marker, DIZ_BEGIN_MARK, TRAILER_BEGIN_SIZE) != 0) {
        *error = std::string(form.malformed) + "it ends in \"@END_FILE_ID.DIZ\" with the length "
            + std::to_string(length)
            + ", which does not lead back to a \"@BEGIN_FILE_ID.DIZ\" marker after the header";
        return false;
    }
    summary->has_diz = true;
    summary->diz_length = length;
    summary->records_end = begin_at;
    return true;
}

// Reads the trailer text in blocks, keeping at most PATCH_DIZ_TEXT_LIMIT bytes of it.
static bool read_diz_text(FILE* in, patch_summary* summary)
{
    if (!seek_file(in, summary->records_end + TRAILER_BEGIN_SIZE))
        return false;
    int64_t left = summary->diz_length;
    char block[4096];
    while (left > 0) {
        size_t want
            = left < static_cast<int64_t>(sizeof block) ? static_cast<size_t>(left) : sizeof block;
        if (std::fread(block, 1, want, in) != want)
            return false;
        size_t room = PATCH_DIZ_TEXT_LIMIT - summary->diz_text.size();
        if (want > room)
            summary->diz_text_cut = true;
        summary->diz_text.append(block, want < room ? want : room);
        left -= static_cast<int64_t>(want);
    }
    if (!summary->diz_text_cut) {
        size_t kept = summary->diz_text.find_last_not_of('\0');
        summary->diz_text.resize(kept == std::string::npos ? 0 : kept + 1);
    }
    return true;
}

// The records' bytes, read in large blocks and parsed where they lie: a record is handed
// to its visitor from the block, so a long patch costs a read a megabyte, not two a record.
struct record_block {
    FILE* in;
    std::vector<unsigned char> bytes;
    size_t at; // the next unparsed byte
    size_t held; // bytes[at, held) are read and not yet parsed
    int64_t unread; // the records' bytes still in the file
};

// Makes at least want bytes (no more than the file holds) parsable from block.at; false
// only when a read fails.
static bool hold(record_block* block, size_t want)
{
    if (block->held - block->at >= want)
        return true;
    size_t kept = block->held - block->at;
    std::memmove(block->bytes.data(), block->bytes.data() + block->at, kept);
    block->at = 0;
    block->held = kept;
    size_t room = block->bytes.size() - kept;
    size_t read
        = block->unread < static_cast<int64_t>(room) ? static_cast<size_t>(block->unread) : room;
    if (read > 0 && std::fread(block->bytes.data() + kept, 1, read, block->in) != read)
        return false;
    block->held += read;
    block->unread -= static_cast<int64_t>(read);
    return true;
}

static bool read_records(FILE* in, const layout& form, patch_summary* summary, std::string* error,
    patch_record_visitor visit, void* context)
{
    if (!seek_file(in, form.header_size)) {
        *error = "cannot be read";
        return false;
    }
    const int64_t head = form.head_size;
    const int64_t copies = form.undo ? 2 : 1;
    record_block block { in, std::vector<unsigned char>(RECORD_BLOCK_SIZE), 0, 0,
        summary->records_end - form.header_size };
    for (int64_t at = form.header_size; at < summary->records_end;) {
        int64_t left = summary->records_end - at;
        const char* where
            = summary->has_diz ? " before the file_id.diz trailer" : " before the end of the file";
        if (left < head) {
            *error = std::string(form.malformed) + "the record at byte " + at_byte(at)
                + " has only " + at_byte(left) + " of its " + at_byte(head) + " head bytes" + where;
            return false;
        }
        // The longest record fits whole: a head and two copies of 255 bytes.
        if (!hold(&block, static_cast<size_t>(head))) {
            *error = "cannot be read";
            return false;
        }
        const unsigned char* record = block.bytes.data() + block.at;
        unsigned length = record[head - 1];
        // PPF 3.0 appliers loop on a record of length 0; PPF 2.0 ones skip it.
        if (length == 0 && summary->format == PATCH_PPF3) {
            *error = std::string(form.malformed) + "the record at byte " + at_byte(at)
                + " has length 0";
            return false;
        }
        int64_t body = copies * length;
        if (left < head + body) {
            *error = std::string(form.malformed) + "the record at byte " + at_byte(at)
                + " of length " + std::to_string(length) + " runs past the end: only "
                + at_byte(left - head) + (form.undo ? " data and undo" : " data")
                + " bytes are left" + where;
            return false;
        }
        if (!hold(&block, static_cast<size_t>(head + body))) {
            *error = "cannot be read";
            return false;
        }
        record = block.bytes.data() + block.at;
        int64_t offset = form.head_size == RECORD_HEAD_SIZE
            ? static_cast<int32_t>(get_le32(record))
            : static_cast<int64_t>(
                get_le32(record) | static_cast<uint64_t>(get_le32(record + 4)) << 32);
        if (summary->record_count == 0 || offset < summary->lowest_offset)
            summary->lowest_offset = offset;
        if (summary->record_count == 0 || offset > summary->highest_offset)
            summary->highest_offset = offset;
        // A record at the last positions ends past what int64_t holds: counted as ending
        // at its top.
        int64_t end = offset > INT64_MAX - length ? INT64_MAX : offset + length;
        if (offset >= 0 && end > summary->highest_end)
            summary->highest_end = end;
        ++summary->record_count;
        summary->data_bytes += length;
        if (visit != nullptr)
            visit(context, at, offset, record + head, form.undo ? record + head + length : nullptr,
                length);
        block.at += static_cast<size_t>(head + body);
        at += head + body;
    }
    return true;
}

// The header's fields; false with the fault for a file that is no patch of either kind.
static bool read_header(FILE* in, patch_summary* summary, layout* form, std::string* error)
{
    unsigned char header[PATCH_HEADER_SIZE] = {};
    size_t got = std::fread(header, 1, sizeof header, in);
    if (std::ferror(in)) {
        *error = "cannot be read";
        return false;
    }
    bool ppf2 = got >= PATCH_MAGIC_SIZE && std::memcmp(header, PATCH_MAGIC, PATCH_MAGIC_SIZE) == 0;
    bool ppf3 = got >= PATCH_MAGIC_SIZE && std::memcmp(header, PATCH3_MAGIC, PATCH_MAGIC_SIZE) == 0;
    if (is_unfinished_patch(header, got)) {
        *error = "is an unfinished patch: the build rewriting it did not finish (its first 5 "
                 "bytes are zero)";
        return false;
    }
    bool ppf1 = got >= PATCH_MAGIC_SIZE && std::memcmp(header, PATCH1_MAGIC, PATCH_MAGIC_SIZE) == 0;
    if (!ppf1 && !ppf2 && !ppf3) {
        *error = "is not a PPF 1.0, 2.0 or 3.0 patch: it begins with none of \"PPF10\", "
                 "\"PPF20\" and \"PPF30\"";
        return false;
    }
    summary->format = ppf1 ? PATCH_PPF1 : ppf2 ? PATCH_PPF2 : PATCH_PPF3;
    form->malformed = ppf1 ? "is not a well-formed PPF 1.0 patch: "
        : ppf2             ? "is not a well-formed PPF 2.0 patch: "
                           : "is not a well-formed PPF 3.0 patch: ";
    form->head_size = ppf3 ? PPF3_RECORD_HEAD_SIZE : RECORD_HEAD_SIZE;
    form->length_size = ppf2 ? 4 : 2;
    size_t block_at = PATCH_HEADER_SIZE - CHECK_BLOCK_SIZE;
    if (ppf1) {
        form->header_size = PATCH1_HEADER_SIZE;
        form->undo = false;
    } else if (ppf2) {
        form->header_size = PATCH_HEADER_SIZE;
        form->undo = false;
    } else {
        if (got < PATCH3_HEAD_SIZE) {
            *error = std::string(form->malformed) + "it ends inside its 60-byte header, after "
                + at_byte(static_cast<int64_t>(got)) + " bytes";
            return false;
        }
        unsigned check = header[PATCH3_CHECK_FLAG_AT], undo = header[PATCH3_UNDO_FLAG_AT];
        summary->image_type = header[PATCH3_IMAGE_TYPE_AT];
        if (summary->image_type > 1 || check > 1 || undo > 1) {
            *error = std::string(form->malformed) + "its image type, check flag and undo flag are "
                + std::to_string(summary->image_type) + ", " + std::to_string(check) + " and "
                + std::to_string(undo) + ", where each must be 0 or 1";
            return false;
        }
        summary->has_check_block = check == 1;
        summary->has_undo = form->undo = undo == 1;
        form->header_size = static_cast<int64_t>(patch_header_size(PATCH_PPF3, check == 1));
        block_at = PATCH3_HEAD_SIZE;
    }
    if (summary->file_size < form->header_size) {
        *error = std::string(form->malformed) + "it ends inside its " + at_byte(form->header_size)
            + "-byte header, after " + at_byte(summary->file_size) + " bytes";
        return false;
    }
    const char* description = reinterpret_cast<const char*>(header + PATCH_DESCRIPTION_AT);
    const void* zero = std::memchr(description, 0, DESCRIPTION_SIZE);
    summary->description.assign(
        description, zero ? static_cast<const char*>(zero) - description : DESCRIPTION_SIZE);
    if (ppf2 || summary->has_check_block)
        std::memcpy(summary->check_block, header + block_at, CHECK_BLOCK_SIZE);
    if (ppf2) {
        summary->image_size = get_le32(header + PATCH2_IMAGE_SIZE_AT);
        // Made without an image: nothing to compare.
        static const unsigned char nothing[CHECK_BLOCK_SIZE] = {};
        summary->has_check_block = summary->image_size != 0
            || std::memcmp(summary->check_block, nothing, CHECK_BLOCK_SIZE) != 0;
    }
    return true;
}

patch_image_check_asked image_check_asked(const patch_summary& summary)
{
    static const unsigned char nothing[CHECK_BLOCK_SIZE] = {};
    patch_image_check_asked asked;
    asked.size = summary.format == PATCH_PPF2 && summary.image_size != 0;
    asked.block = summary.has_check_block
        && (summary.format == PATCH_PPF3
            || std::memcmp(summary.check_block, nothing, CHECK_BLOCK_SIZE) != 0);
    asked.block_at = summary.format == PATCH_PPF3 && summary.image_type == 1 ? TYPE1_CHECK_BLOCK_AT
                                                                             : CHECK_BLOCK_AT;
    return asked;
}

static bool read_opened_patch(
    FILE* in, patch_summary* summary, std::string* error, patch_record_visitor visit, void* context)
{
    if (!input_size(in, &summary->file_size)) {
        *error = "cannot be read";
        return false;
    }
    layout form;
    if (!read_header(in, summary, &form, error) || !find_trailer(in, form, summary, error)
        || !read_records(in, form, summary, error, visit, context))
        return false;
    if (summary->has_diz && !read_diz_text(in, summary)) {
        *error = "cannot be read";
        return false;
    }
    return true;
}

bool read_patch(const char* path, patch_summary* summary, std::string* error,
    patch_record_visitor visit, void* context)
{
    *summary = patch_summary {};
    error->clear();
    FILE* in = open_input(path);
    if (in == nullptr) {
        *error = "cannot be opened";
        return false;
    }
    // The records are read into a block of their own (read_records); the few small reads
    // of the header and trailer need no buffer in between.
    std::setvbuf(in, nullptr, _IONBF, 0);
    bool well_formed = read_opened_patch(in, summary, error, visit, context);
    // Only read from, so a failed close loses nothing; a read error was seen above.
    std::fclose(in);
    return well_formed;
}
