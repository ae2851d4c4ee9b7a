// The apply engine (apply.h). One read of the patch checks every record against the image
// (and, in place, fills the journal with the bytes they replace); a second writes the
// new bytes in runs: adjacent records, and in undo adjacent records taken backwards, go
// out in one write. Into a copy, the image's bytes between the records are copied as the
// records reach past them, so the copy is written once. Undo reads the patch's records
// from the end a block at a time, from the record starts the first read noted once a
// block, so memory stays flat.
#include "patch/apply.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/durable_file.h"
#include "common/file_io.h"
#include "common/file_position.h"
#include "common/little_endian.h"
#include "image/image_file.h"
#include "patch/records.h"

namespace {

constexpr size_t RUN_SIZE = 1 << 20;
constexpr int64_t UNDO_BLOCK = 1 << 20;
// Into a copy, a gap this short between records is read with them, not copied apart.
constexpr int64_t GAP_FILL = 1 << 16;

std::string at_byte(int64_t position)
{
    return std::to_string(static_cast<long long>(position));
}

std::string system_error(int error)
{
    return std::strerror(error != 0 ? error : EIO);
}

struct check_pass {
    const apply_request* request;
    apply_result* result;
    bool header_taken; // result's checks are set up from the summary's header fields
    image_file* image;
    journal_writer* journal; // in place only
    durable_file* image_file_in_place; // in place: the image, for the journal's reads
    bool failed; // an image read or a journal write
    bool journal_failed; // the journal write
    int error;
    // Reach: the first record before the image's start, the one that ends furthest.
    int64_t before_start_at;
    int64_t before_start_offset;
    int64_t furthest_end;
    int64_t furthest_at;
    // The check block as the apply will find it: for undo, the image with the undo bytes
    // of the first record over each byte.
    unsigned char block[CHECK_BLOCK_SIZE];
    bool block_set[CHECK_BLOCK_SIZE];
    std::vector<int64_t>* block_starts; // undo: the first record at or after each block
    int64_t next_block;
};

// What the header asks of the image, once the reader has read it.
void take_header(check_pass* pass)
{
    apply_result* result = pass->result;
    const patch_summary& summary = result->summary;
    if (pass->header_taken)
        return;
    pass->header_taken = true;
    patch_image_check_asked asked = image_check_asked(summary);
    result->compares_size = asked.size;
    result->size_differs
        = result->compares_size && static_cast<uint32_t>(result->image_size) != summary.image_size;
    result->compares_block = asked.block;
    result->block_at = asked.block_at;
}

// Undo: the check block as it will be, from the first record over each of its bytes.
void note_undo_bytes(check_pass* pass, int64_t offset, int64_t end, const unsigned char* undo)
{
    const apply_result* result = pass->result;
    if (pass->request->direction != APPLY_UNDO || undo == nullptr || !result->compares_block)
        return;
    int64_t from = offset > result->block_at ? offset : result->block_at;
    int64_t to = end < result->block_at + static_cast<int64_t>(CHECK_BLOCK_SIZE)
        ? end
        : result->block_at + static_cast<int64_t>(CHECK_BLOCK_SIZE);
    for (int64_t at = from; at < to; ++at) {
        size_t i = static_cast<size_t>(at - result->block_at);
        if (!pass->block_set[i]) {
            pass->block[i] = undo[at - offset];
            pass->block_set[i] = true;
        }
    }
}

void check_record(void* context, int64_t position, int64_t offset, const unsigned char* data,
    const unsigned char* undo, unsigned length)
{
    check_pass* pass = static_cast<check_pass*>(context);
    apply_result* result = pass->result;
    bool undoing = pass->request->direction == APPLY_UNDO;
    take_header(pass);
    if (pass->failed || length == 0)
        return;
    if (pass->block_starts != nullptr && position >= pass->next_block) {
        pass->block_starts->push_back(position);
        pass->next_block = position + UNDO_BLOCK;
    }
    if (offset < 0) {
        if (pass->before_start_at < 0) {
            pass->before_start_at = position;
            pass->before_start_offset = offset;
        }
        return;
    }
    int64_t end = offset > INT64_MAX - length ? INT64_MAX : offset + length;
    if (end > pass->furthest_end) {
        pass->furthest_end = end;
        pass->furthest_at = position;
    }
    const unsigned char* wanted = undoing ? undo : data;
    if (undoing && wanted != nullptr && std::memcmp(data, undo, length) == 0)
        wanted = nullptr; // changes nothing either way: says nothing
    else
        ++result->records_counted;

    int64_t size = pass->image->size;
    size_t inside = offset >= size ? 0 : end > size ? static_cast<size_t>(size - offset) : length;
    // Whether the image carries the patch already is settled by the first record that
    // tells; into a copy, the image is read only until then.
    bool settled = undoing ? result->records_carried > 0
                           : result->records_carried + 1 < result->records_counted;
    if (inside == 0 || (pass->journal == nullptr && settled))
        return note_undo_bytes(pass, offset, end, undo);
    const unsigned char* held = nullptr;
    unsigned char copy[MAX_RECORD_LENGTH];
    if (pass->journal != nullptr && inside == length
        && !journal_follow(pass->journal, pass->image_file_in_place, offset, length, &held)) {
        pass->failed = true;
        pass->error = errno;
        return;
    }
    if (held == nullptr) {
        if (!read_image(pass->image, offset, copy, inside)) {
            pass->failed = true;
            pass->error = errno;
            return;
        }
        if (pass->journal != nullptr && !journal_old_bytes(pass->journal, offset, copy, inside)) {
            pass->failed = pass->journal_failed = true;
            pass->error = errno;
            return;
        }
        held = copy;
    }
    if (!settled && wanted != nullptr && inside == length && std::memcmp(held, data, length) == 0)
        ++result->records_carried;
    note_undo_bytes(pass, offset, end, undo);
}

// New bytes gathered into runs before they are written.
struct run_writer {
    durable_file* file;
    const apply_request* request;
    apply_result* result;
    std::vector<unsigned char> buffer;
    size_t low, high; // the run is buffer[low, high), for image position start on
    int64_t start;
    // Into a copy: the image, and the frontier before which the copy holds every byte,
    // the image's where no record is, written or in the run. The image's bytes past it are
    // copied as records reach past them, so the copy is written once, in order, when the
    // records are.
    durable_file* source;
    image_file* image;
    int64_t frontier;
    bool failed;
    int error;
};

// source and image are null in place.
void start_runs(run_writer* runs, durable_file* file, const apply_request& request,
    apply_result* result, durable_file* source, image_file* image)
{
    runs->file = file;
    runs->request = &request;
    runs->result = result;
    runs->buffer.assign(RUN_SIZE, 0);
    // Undo goes backwards: its runs grow towards the buffer's start.
    runs->low = runs->high = request.direction == APPLY_UNDO ? RUN_SIZE : 0;
    runs->start = 0;
    runs->source = source;
    runs->image = image;
    runs->frontier = 0;
    runs->failed = false;
    runs->error = 0;
}

bool step(const apply_request& request, apply_step at)
{
    if (request.hook != nullptr && !request.hook(request.hook_context, at)) {
        errno = EIO;
        return false;
    }
    return true;
}

bool flush_run(run_writer* runs)
{
    if (runs->failed)
        return false;
    size_t count = runs->high - runs->low;
    if (count == 0)
        return true;
    if (!durable_write(runs->file, runs->start, runs->buffer.data() + runs->low, count)
        || !step(*runs->request, STEP_IMAGE_WRITTEN)) {
        runs->failed = true;
        runs->error = errno;
        return false;
    }
    runs->result->bytes_written += count;
    ++runs->result->runs_written;
    runs->low = runs->high = runs->request->direction == APPLY_UNDO ? RUN_SIZE : 0;
    return true;
}

// Into a copy: the image's bytes from the frontier up to to (past its end, the zero bytes
// of its growth are left to the file's size).
bool copy_unchanged(run_writer* runs, int64_t to)
{
    int64_t size = runs->image->size;
    int64_t end = to < size ? to : size;
    if (end > runs->frontier) {
        if (!durable_copy(runs->source, runs->file, runs->frontier, end - runs->frontier)) {
            runs->failed = true;
            runs->error = errno;
            return false;
        }
        runs->result->bytes_written += static_cast<uint64_t>(end - runs->frontier);
    }
    if (to > runs->frontier)
        runs->frontier = to;
    return true;
}

// Into a copy, a record past the frontier: a short gap after the run is read into it, so
// that records a few bytes apart still go out in one write; a longer one is copied.
bool reach_record(run_writer* runs, int64_t offset, size_t count)
{
    size_t held = runs->high - runs->low;
    int64_t gap = offset - runs->frontier;
    if (held > 0 && runs->request->direction == APPLY_FORWARD
        && runs->start + static_cast<int64_t>(held) == runs->frontier && gap <= GAP_FILL
        && runs->high + static_cast<size_t>(gap) + count <= RUN_SIZE) {
        int64_t size = runs->image->size;
        size_t inside = runs->frontier >= size ? 0
            : offset > size                    ? static_cast<size_t>(size - runs->frontier)
                                               : static_cast<size_t>(gap);
        unsigned char* into = runs->buffer.data() + runs->high;
        if (!read_image(runs->image, runs->frontier, into, inside)) {
            runs->failed = true;
            runs->error = errno != 0 ? errno : EIO;
            return false;
        }
        std::memset(into + inside, 0, static_cast<size_t>(gap) - inside);
        runs->high += static_cast<size_t>(gap);
        runs->frontier = offset;
        return true;
    }
    return flush_run(runs) && copy_unchanged(runs, offset);
}

void put_bytes(run_writer* runs, int64_t offset, const unsigned char* bytes, size_t count)
{
    if (runs->failed || count == 0)
        return;
    if (runs->source != nullptr) {
        if (offset > runs->frontier && !reach_record(runs, offset, count))
            return;
        int64_t end = offset + static_cast<int64_t>(count);
        if (end > runs->frontier)
            runs->frontier = end;
    }
    size_t held = runs->high - runs->low;
    if (held > 0 && offset == runs->start + static_cast<int64_t>(held)
        && runs->high + count <= RUN_SIZE) {
        std::memcpy(runs->buffer.data() + runs->high, bytes, count);
        runs->high += count;
        return;
    }
    if (held > 0 && offset + static_cast<int64_t>(count) == runs->start && runs->low >= count) {
        runs->low -= count;
        std::memcpy(runs->buffer.data() + runs->low, bytes, count);
        runs->start = offset;
        return;
    }
    if (!flush_run(runs))
        return;
    if (runs->low < count) // a forward run begins at the buffer's start
        runs->low = runs->high = 0;
    if (runs->request->direction == APPLY_UNDO)
        runs->low -= count;
    else
        runs->high += count;
    std::memcpy(runs->buffer.data() + runs->low, bytes, count);
    runs->start = offset;
    if (runs->request->direction == APPLY_FORWARD)
        runs->low = runs->high - count;
}

void write_record(void* context, int64_t, int64_t offset, const unsigned char* data,
    const unsigned char*, unsigned length)
{
    put_bytes(static_cast<run_writer*>(context), offset, data, length);
}

// Undo: the blocks of records from the last to the first, each block's records backwards.
bool write_undo(const apply_request& request, const std::vector<int64_t>& block_starts,
    int64_t records_end, run_writer* runs, std::string* fault)
{
    FILE* patch = open_input(request.patch_path);
    if (patch == nullptr)
        return *fault = "cannot be opened", false;
    std::setvbuf(patch, nullptr, _IONBF, 0);
    std::vector<unsigned char> block;
    std::vector<size_t> starts;
    bool read = true;
    for (size_t b = block_starts.size(); b-- > 0 && read && !runs->failed;) {
        int64_t from = block_starts[b];
        int64_t to = b + 1 < block_starts.size() ? block_starts[b + 1] : records_end;
        block.resize(static_cast<size_t>(to - from));
        if (!seek_file(patch, from)
            || std::fread(block.data(), 1, block.size(), patch) != block.size()) {
            read = false;
            break;
        }
        starts.clear();
        for (size_t at = 0; at + PPF3_RECORD_HEAD_SIZE <= block.size();) {
            size_t length = block[at + PPF3_RECORD_HEAD_SIZE - 1];
            if (at + PPF3_RECORD_HEAD_SIZE + 2 * length > block.size())
                break;
            starts.push_back(at);
            at += PPF3_RECORD_HEAD_SIZE + 2 * length;
        }
        for (size_t r = starts.size(); r-- > 0;) {
            const unsigned char* record = &block[starts[r]];
            int64_t offset = static_cast<int64_t>(
                get_le32(record) | static_cast<uint64_t>(get_le32(record + 4)) << 32);
            size_t length = record[PPF3_RECORD_HEAD_SIZE - 1];
            put_bytes(runs, offset, record + PPF3_RECORD_HEAD_SIZE + length, length);
        }
    }
    std::fclose(patch);
    if (!read)
        return *fault = "cannot be read", false;
    return true;
}

apply_result refuse(apply_result result, apply_status status, const std::string& detail = "")
{
    result.status = status;
    result.detail = detail;
    return result;
}

// The fit and reach of the image, from the first read; APPLY_DONE when it may go ahead.
apply_status judge(const apply_request& request, const check_pass& pass, apply_result* result)
{
    const patch_summary& summary = result->summary;
    if (pass.before_start_at >= 0) {
        result->detail = "the record at byte " + at_byte(pass.before_start_at) + " is for offset "
            + at_byte(pass.before_start_offset) + ", before the image's start";
        return APPLY_OUT_OF_REACH;
    }
    int64_t limit = growth_limit(result->image_size, summary);
    if (pass.furthest_end > limit) {
        result->detail = "the record at byte " + at_byte(pass.furthest_at) + " reaches to offset "
            + at_byte(pass.furthest_end) + ", past the " + at_byte(limit)
            + " bytes the image may grow to with the " + std::to_string(summary.data_bytes)
            + " bytes the patch carries";
        return APPLY_OUT_OF_REACH;
    }
    result->new_size
        = pass.furthest_end > result->image_size ? pass.furthest_end : result->image_size;
    if (result->compares_block) {
        unsigned char block[CHECK_BLOCK_SIZE];
        bool read = result->block_at + static_cast<int64_t>(CHECK_BLOCK_SIZE) <= result->image_size
            && read_image(pass.image, result->block_at, block, sizeof block);
        if (read && request.direction == APPLY_UNDO)
            for (size_t i = 0; i < CHECK_BLOCK_SIZE; ++i)
                if (pass.block_set[i])
                    block[i] = pass.block[i];
        result->block_differs
            = !read || std::memcmp(block, summary.check_block, CHECK_BLOCK_SIZE) != 0;
    }
    // Told first: an image patched already seldom keeps the check block it had.
    if (request.direction == APPLY_FORWARD && result->records_carried == result->records_counted)
        return APPLY_ALREADY_APPLIED;
    if (request.direction == APPLY_UNDO && result->records_carried == 0)
        return APPLY_NOT_APPLIED;
    if ((result->size_differs || result->block_differs) && !request.force)
        return APPLY_DOES_NOT_FIT;
    return APPLY_DONE;
}

// Puts the old bytes back after a failed write; the journal handle is given up first,
// so that the recovery can lock the file.
void roll_back(const apply_request& request, journal_writer* journal, apply_result* result)
{
    durable_close(&journal->file);
    result->recovery = recover_journal(request.image_path);
    result->rolled_back = result->recovery.status == JOURNAL_ROLLED_BACK;
}

} // namespace

int64_t growth_limit(int64_t image_size, const patch_summary& summary)
{
    uint64_t carried = summary.data_bytes;
    return carried > static_cast<uint64_t>(INT64_MAX - image_size)
        ? INT64_MAX
        : image_size + static_cast<int64_t>(carried);
}

apply_result apply_patch(const apply_request& request)
{
    apply_result result;
    bool in_place = request.output == nullptr;
    bool undoing = request.direction == APPLY_UNDO;

    patch_summary& summary = result.summary;
    std::string fault;
    image_file image;
    if (!open_image(request.image_path, &image))
        return refuse(result, APPLY_BAD_IMAGE, "cannot be opened");
    result.image_size = result.new_size = image.size;

    durable_file target;
    journal_writer journal;
    if (in_place) {
        if (!durable_open(request.image_path, &target)) {
            int error = errno;
            close_image(&image);
            return refuse(
                result, APPLY_BAD_IMAGE, "cannot be opened for writing: " + system_error(error));
        }
        if (!begin_journal(request.image_path, image.size, &journal)
            || !step(request, STEP_JOURNAL_BEGUN)) {
            int error = errno;
            if (!journal.path.empty() && journal.file.fd >= 0)
                drop_journal(&journal);
            close_image(&image);
            durable_close(&target);
            return refuse(result, error == EEXIST ? APPLY_JOURNAL_IN_THE_WAY : APPLY_JOURNAL_FAILED,
                error == EEXIST ? journal_path_of(request.image_path) : system_error(error));
        }
    }

    std::vector<int64_t> block_starts;
    check_pass pass {};
    pass.request = &request;
    pass.result = &result;
    pass.image = &image;
    pass.journal = in_place ? &journal : nullptr;
    pass.image_file_in_place = in_place ? &target : nullptr;
    pass.before_start_at = -1;
    pass.block_starts = undoing ? &block_starts : nullptr;
    bool read = read_patch(request.patch_path, &summary, &fault, check_record, &pass);
    if (read)
        take_header(&pass); // a patch without records
    apply_status verdict = !read ? APPLY_BAD_PATCH
        : pass.failed            ? (pass.journal_failed ? APPLY_JOURNAL_FAILED : APPLY_BAD_IMAGE)
        : undoing && !summary.has_undo ? APPLY_NO_UNDO_DATA
                                       : judge(request, pass, &result);
    if (verdict != APPLY_DONE || in_place)
        close_image(&image); // into a copy, its gaps are read from it below
    if (verdict != APPLY_DONE) {
        if (in_place) {
            drop_journal(&journal);
            durable_close(&target);
        }
        if (verdict == APPLY_BAD_PATCH)
            return refuse(result, verdict, fault);
        if (verdict == APPLY_BAD_IMAGE)
            return refuse(result, verdict, "cannot be read: " + system_error(pass.error));
        if (verdict == APPLY_JOURNAL_FAILED)
            return refuse(result, verdict, system_error(pass.error));
        result.status = verdict;
        return result;
    }

    if (in_place) {
        if (!step(request, STEP_JOURNAL_FILLED) || !seal_journal(&journal, result.new_size)
            || !step(request, STEP_JOURNAL_SEALED)) {
            int error = errno;
            drop_journal(&journal);
            durable_close(&target);
            return refuse(result, APPLY_JOURNAL_FAILED, system_error(error));
        }
    } else if (!durable_of_stream(request.output, &target)) {
        close_image(&image);
        return refuse(result, APPLY_WRITE_FAILED, system_error(errno));
    }

    bool written = true;
    int error = 0;
    durable_file source;
    if (!in_place && !durable_open_to_read(request.image_path, &source))
        written = false, error = errno;
    if (written && result.new_size > result.image_size)
        written = durable_resize(&target, result.new_size) && step(request, STEP_IMAGE_RESIZED);
    if (written) {
        run_writer runs;
        start_runs(&runs, &target, request, &result, in_place ? nullptr : &source,
            in_place ? nullptr : &image);
        if (undoing) {
            written = write_undo(request, block_starts, summary.records_end, &runs, &fault);
        } else {
            patch_summary again;
            written = read_patch(request.patch_path, &again, &fault, write_record, &runs);
        }
        if (!written)
            error = EIO;
        written = written && flush_run(&runs) && (in_place || copy_unchanged(&runs, image.size))
            && !runs.failed;
        if (runs.failed)
            error = runs.error;
    }
    durable_close(&source);
    close_image(&image);
    if (written && in_place)
        written = durable_sync(&target) && step(request, STEP_IMAGE_SYNCED);
    if (!written && error == 0)
        error = errno;

    if (!in_place) {
        // The caller's commit cuts the file where its stream stands.
        if (written && !seek_file(request.output, result.new_size))
            written = false, error = errno;
        if (!written)
            return refuse(result, APPLY_WRITE_FAILED, system_error(error));
        result.status = APPLY_DONE;
        return result;
    }
    bool closed = durable_close(&target);
    if (!written || !closed) {
        if (written)
            error = errno;
        result.status = APPLY_WRITE_FAILED;
        result.detail = system_error(error);
        roll_back(request, &journal, &result);
        return result;
    }
    if (!end_journal(&journal)) {
        // Patched and synced, but a journal left behind would take it back out next time:
        // better told now, with the image as it was.
        result.status = APPLY_WRITE_FAILED;
        result.detail = "the journal cannot be removed: " + system_error(errno);
        roll_back(request, &journal, &result);
        return result;
    }
    step(request, STEP_DONE); // done: only a kill can stop it here
    result.status = APPLY_DONE;
    return result;
}
