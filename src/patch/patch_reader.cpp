// Reading PPF 2.0 patches: the header, the records one after the other, and a trailer
// that is recognised only when its length field leads back to its opening marker.
#include "patch/patch_reader.h"

#include <cstdio>
#include <cstring>

#include "common/file_io.h"
#include "common/little_endian.h"
#include "common/state.h"
#include "patch/diz_trailer.h"
#include "patch/header.h"
#include "patch/records.h"

// The writer's layout, signed: the reader does its arithmetic on 64-bit file positions.
constexpr int64_t HEADER_SIZE = PATCH_HEADER_SIZE;
constexpr int64_t TRAILER_BEGIN_SIZE = DIZ_BEGIN_SIZE;
constexpr int64_t TRAILER_END_SIZE = DIZ_END_SIZE;
constexpr int64_t HEAD_SIZE = RECORD_HEAD_SIZE;
static const char MALFORMED[] = "is not a well-formed PPF 2.0 patch: ";

static bool seek_to(FILE* in, int64_t position)
{
#ifdef _WIN32
    return _fseeki64(in, position, SEEK_SET) == 0;
#else
    return fseeko(in, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

static bool read_at(FILE* in, int64_t position, void* into, size_t size)
{
    return seek_to(in, position) && std::fread(into, 1, size, in) == size;
}

static int32_t get_int32(const unsigned char* at)
{
    return static_cast<int32_t>(get_le32(at));
}

static std::string at_byte(int64_t position)
{
    return std::to_string(static_cast<long long>(position));
}

// Finds where the records stop. A file that does not end in "@END_FILE_ID.DIZ" and a
// length has no trailer; one that does must have "@BEGIN_FILE_ID.DIZ" that many bytes
// before the end marker, after the header.
static bool find_trailer(FILE* in, patch_summary* summary, std::string* error)
{
    summary->records_end = summary->file_size;
    int64_t end_marker_at = summary->file_size - TRAILER_END_SIZE - 4;
    if (end_marker_at < HEADER_SIZE)
        return true;
    unsigned char tail[TRAILER_END_SIZE + 4];
    if (!read_at(in, end_marker_at, tail, sizeof tail)) {
        *error = "cannot be read";
        return false;
    }
    if (std::memcmp(tail, DIZ_END_MARK, TRAILER_END_SIZE) != 0)
        return true;

    int32_t length = get_int32(tail + TRAILER_END_SIZE);
    int64_t begin_at = end_marker_at - static_cast<int64_t>(length) - TRAILER_BEGIN_SIZE;
    char marker[TRAILER_BEGIN_SIZE];
    bool leads_back = length >= 0 && begin_at >= HEADER_SIZE;
    if (leads_back && !read_at(in, begin_at, marker, sizeof marker)) {
        *error = "cannot be read";
        return false;
    }
    if (!leads_back || std::memcmp(marker, DIZ_BEGIN_MARK, TRAILER_BEGIN_SIZE) != 0) {
        *error = std::string(MALFORMED) + "it ends in \"@END_FILE_ID.DIZ\" with the length "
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
    if (!seek_to(in, summary->records_end + TRAILER_BEGIN_SIZE))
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

static bool read_records(
    FILE* in, patch_summary* summary, std::string* error, patch_record_visitor visit, void* context)
{
    if (!seek_to(in, HEADER_SIZE)) {
        *error = "cannot be read";
        return false;
    }
    unsigned char record[HEAD_SIZE + MAX_RECORD_LENGTH];
    for (int64_t at = HEADER_SIZE; at < summary->records_end;) {
        int64_t left = summary->records_end - at;
        const char* where
            = summary->has_diz ? " before the file_id.diz trailer" : " before the end of the file";
        if (left < HEAD_SIZE) {
            *error = std::string(MALFORMED) + "the record at byte " + at_byte(at) + " has only "
                + at_byte(left) + " of its 5 head bytes" + where;
            return false;
        }
        if (std::fread(record, 1, HEAD_SIZE, in) != HEAD_SIZE) {
            *error = "cannot be read";
            return false;
        }
        unsigned length = record[4];
        if (left < HEAD_SIZE + length) {
            *error = std::string(MALFORMED) + "the record at byte " + at_byte(at) + " of length "
                + std::to_string(length) + " runs past the end: only " + at_byte(left - HEAD_SIZE)
                + " data bytes are left" + where;
            return false;
        }
        if (std::fread(record + HEAD_SIZE, 1, length, in) != length) {
            *error = "cannot be read";
            return false;
        }
        int32_t offset = get_int32(record);
        if (summary->record_count == 0 || offset < summary->lowest_offset)
            summary->lowest_offset = offset;
        if (summary->record_count == 0 || offset > summary->highest_offset)
            summary->highest_offset = offset;
        ++summary->record_count;
        summary->data_bytes += length;
        if (visit != nullptr)
            visit(context, at, offset, record + HEAD_SIZE, length);
        at += HEAD_SIZE + length;
    }
    return true;
}

static bool read_opened_patch(
    FILE* in, patch_summary* summary, std::string* error, patch_record_visitor visit, void* context)
{
    if (!input_size(in, &summary->file_size)) {
        *error = "cannot be read";
        return false;
    }
    unsigned char header[PATCH_DESCRIPTION_AT + DESCRIPTION_SIZE];
    size_t got = std::fread(header, 1, sizeof header, in);
    if (std::ferror(in)) {
        *error = "cannot be read";
        return false;
    }
    if (got < PATCH_MAGIC_SIZE || std::memcmp(header, PATCH_MAGIC, PATCH_MAGIC_SIZE) != 0) {
        *error = "is not a PPF 2.0 patch: it does not begin with \"PPF20\"";
        return false;
    }
    if (summary->file_size < HEADER_SIZE) {
        *error = std::string(MALFORMED) + "it ends inside its 1084-byte header, after "
            + at_byte(summary->file_size) + " bytes";
        return false;
    }
    const char* description = reinterpret_cast<const char*>(header + PATCH_DESCRIPTION_AT);
    const void* zero = std::memchr(description, 0, DESCRIPTION_SIZE);
    summary->description.assign(
        description, zero ? static_cast<const char*>(zero) - description : DESCRIPTION_SIZE);

    if (!find_trailer(in, summary, error) || !read_records(in, summary, error, visit, context))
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
    bool well_formed = read_opened_patch(in, summary, error, visit, context);
    // Only read from, so a failed close loses nothing; a read error was seen above.
    std::fclose(in);
    return well_formed;
}
