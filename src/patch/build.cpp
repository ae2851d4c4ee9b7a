// The Create PPF job: header, the records of each insert (or, against an image, of the
// changes the inserts make to it, raw check data included), the trailer, and a message
// for every outcome. The patch is written beside its target and only replaces it when
// whole.
#include "patch/build.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/messages.h"
#include "common/state.h"
#include "image/image_file.h"
#include "image/raw_sector.h"
#include "image/sector_run.h"
#include "inserts/insert_list.h"
#include "patch/address.h"
#include "patch/diz_trailer.h"
#include "patch/header.h"
#include "patch/image_changes.h"
#include "patch/records.h"

namespace {

enum insert_outcome {
    INSERT_DONE, // written
    INSERT_SKIPPED, // refused, and left out at the user's word
    INSERT_STOP, // told to the user; the build ends and leaves no file
    INSERT_UNWRITTEN // a write failed; committing tells the user and removes the file
};

struct build_job {
    HWND owner;
    const build_options& options;
    image_file image; // stream null without an image
    record_writer writer;
    // With an image, every insert placed; without one, only those that hold a byte just
    // before a trailer lookalike offset, which a later insert starting there needs: a long
    // list keeps no state per entry.
    std::vector<placed_insert> placed;
};

bool has_image(const build_job& job)
{
    return job.image.stream != nullptr;
}

// A refused insert ends a single-file build; in a list the user may go on without it.
insert_outcome refuse(HWND owner, bool list_mode, const std::string& text)
{
    if (!list_mode) {
        show_message(owner, text, MB_ICONERROR);
        return INSERT_STOP;
    }
    return show_message(owner, text + " Continuing with next file?", MB_ICONWARNING | MB_YESNO)
            == IDYES
        ? INSERT_SKIPPED
        : INSERT_STOP;
}

insert_outcome refuse(HWND owner, bool list_mode, const char* format)
{
    return refuse(owner, list_mode, with_path(format, current_insert.path));
}

insert_outcome cannot_read(HWND owner, const char* path)
{
    show_message(owner, with_path("Can't read file %s!", path), MB_ICONERROR);
    return INSERT_STOP;
}

// A sector of the image inside a message that also names the file, counted as the user
// counts it: from the data track's start, past a pregap its BIN holds.
std::string with_sector(const build_job& job, const char* format, int64_t sector)
{
    char text[200];
    std::snprintf(
        text, sizeof text, format, static_cast<long long>(sector - job.options.first_sector));
    return with_path(text, current_insert.path);
}

// Refuses a raw-sector insert for a sector of another kind than the first it goes into.
insert_outcome refuse_unlike(build_job* job, bool list_mode, int64_t sector, sector_kind kind)
{
    if (kind != SECTOR_MODE1 && kind != SECTOR_MODE2_FORM1)
        return refuse(job->owner, list_mode,
            with_sector(*job, "File %%s would go into sector %lld, which holds no 2048 bytes of "
                        "user data!",
                sector));
    return refuse(job->owner, list_mode,
        with_sector(*job, "File %%s would run from mode 1 into mode 2 sectors at sector %lld!",
            sector));
}

// Raw-sector inserts into a raw image: every sector must hold 2048 bytes of user data,
// all laid out alike, and lie whole inside the image. Tells where that user data starts
// and, for a single insert, the kind its sectors after the first must have: they are
// checked as the build reads them, which spares a long insert a pass over the image. A
// list entry is checked here, so that the user may go on without it.
insert_outcome check_raw_sectors(build_job* job, bool list_mode, int64_t first, int64_t size,
    int64_t* data_start, sector_kind* checked_later)
{
    int64_t count = size == 0 ? 1 : (size - 1) / SECTOR_USER_DATA_SIZE + 1;
    int64_t sectors = job->image.size / RAW_SECTOR_SIZE;
    if (first < 0 || first > sectors || count > sectors - first)
        return refuse(job->owner, list_mode, "File %s does not fit at that position!");
    sector_run run = scan_sector_run(&job->image, first, list_mode ? count : 1);
    if (run.read_failed)
        return cannot_read(job->owner, job->options.image_path);
    if (run.unlike >= 0)
        return refuse_unlike(job, list_mode, run.unlike, run.unlike_kind);
    *data_start = static_cast<int64_t>(sector_user_data_start(run.kind));
    *checked_later = list_mode ? SECTOR_NOT_DATA : run.kind;
    return INSERT_DONE;
}

// An XA stream into a raw image: whole 2336-byte sectors, each over a mode 2 sector of
// the image (form 1 or form 2: the stream's subheaders say which it becomes), all inside
// the image and the patch's reach.
insert_outcome check_xa_sectors(
    build_job* job, bool list_mode, int64_t size, insert_placement* where)
{
    char text[300];
    int64_t count = size / XA_UNIT_SIZE;
    if (size % XA_UNIT_SIZE != 0) {
        std::snprintf(text, sizeof text,
            "File %%s is %lld bytes, not a whole number of %lld-byte XA sectors: %lld sectors "
            "would be %lld bytes!",
            static_cast<long long>(size), static_cast<long long>(XA_UNIT_SIZE),
            static_cast<long long>(count + 1), static_cast<long long>((count + 1) * XA_UNIT_SIZE));
        return refuse(job->owner, list_mode, with_path(text, current_insert.path));
    }
    int64_t first = where->value;
    int64_t sectors = job->image.size / RAW_SECTOR_SIZE;
    if (count > sectors - first || (first + count) * RAW_SECTOR_SIZE - 1 > where->last_position) {
        std::snprintf(text, sizeof text,
            "File %%s is %lld XA sectors, which from sector %lld on would run past sector %lld, "
            "the last the patch can reach in the image!",
            static_cast<long long>(count),
            static_cast<long long>(first - job->options.first_sector),
            static_cast<long long>(
                (where->last_position + 1) / RAW_SECTOR_SIZE - 1 - job->options.first_sector));
        return refuse(job->owner, list_mode, with_path(text, current_insert.path));
    }
    unsigned char head[24];
    for (int64_t sector = first; sector < first + count; ++sector) {
        if (!read_image(&job->image, sector * RAW_SECTOR_SIZE, head, sizeof head))
            return cannot_read(job->owner, job->options.image_path);
        sector_kind kind = raw_sector_kind(head);
        if (kind != SECTOR_MODE2_FORM1 && kind != SECTOR_MODE2_FORM2)
            return refuse(job->owner, list_mode,
                with_sector(*job, "File %%s is an XA stream, but sector %lld is no mode 2 sector "
                            "its sectors can replace!",
                    sector));
    }
    where->data_start = XA_UNIT_START;
    return INSERT_DONE;
}

// Where the current insert goes, checked against the image when there is one; what is
// left to check as the image is read is in *checked_later (check_raw_sectors).
insert_outcome place_insert(build_job* job, bool list_mode, int64_t size, bool xa,
    insert_placement* where, sector_kind* checked_later)
{
    *checked_later = SECTOR_NOT_DATA;
    where->mode = current_insert.mode;
    where->value = current_insert.value;
    if (where->mode == INSERT_ISO_SECTOR || where->mode == INSERT_BIN_SECTOR)
        where->value += job->options.first_sector;
    where->last_position
        = job->options.format == PATCH_PPF2 ? MAX_IMAGE_POSITION : MAX_PPF3_POSITION;
    bool raw = has_image(*job) && job->image.layout == IMAGE_RAW;
    if (xa && (where->mode != INSERT_BIN_SECTOR || !raw))
        return refuse(job->owner, list_mode,
            "File %s is an XA stream of 2336-byte sectors, which only a raw image of 2352-byte "
            "sectors holds!");
    if (!has_image(*job))
        return INSERT_DONE;
    if (where->mode == INSERT_BIN_SECTOR && !raw)
        return refuse(job->owner, list_mode,
            "File %s is placed in a raw 2352-byte sector, but the image has 2048-byte sectors: "
            "use --iso!");
    if (where->mode == INSERT_ISO_SECTOR && raw)
        return refuse(job->owner, list_mode,
            "File %s is placed in a 2048-byte sector, but the image has raw 2352-byte sectors: "
            "use --bin!");
    if (job->image.size - 1 < where->last_position)
        where->last_position = job->image.size - 1;
    if (xa)
        return check_xa_sectors(job, list_mode, size, where);
    if (where->mode == INSERT_BIN_SECTOR && size > 0
        && insert_fits(where->mode, where->value, size, where->last_position))
        return check_raw_sectors(
            job, list_mode, where->value, size, &where->data_start, checked_later);
    return INSERT_DONE;
}

placed_insert placed_as(const insert_placement& where, const char* path, int64_t size, bool xa)
{
    if (xa)
        return placed_xa_units(path, where.value, size);
    if (where.mode == INSERT_BIN_SECTOR)
        return placed_in_sectors(path, where.value, size, where.data_start);
    return placed_at(path, logical_start(where.mode, where.value), size);
}

// The byte an insert's first record must start with when it would start at a lookalike
// offset, in a build without an image; false (after telling the user) when it cannot be
// known.
insert_outcome byte_before(build_job* job, bool list_mode, int64_t position, unsigned char* value)
{
    std::string failed;
    if (placed_byte(job->placed, nullptr, position - 1, value, &failed))
        return INSERT_DONE;
    if (!failed.empty())
        return cannot_read(job->owner, failed.c_str());
    char text[200];
    std::snprintf(text, sizeof text,
        "File %%s can't start at offset 0x%llx: appliers take a record there for a "
        "file_id.diz trailer!",
        static_cast<unsigned long long>(position));
    return refuse(job->owner, list_mode, with_path(text, current_insert.path));
}

// Whether an insert that fits holds a byte whose image position is one before a trailer
// lookalike offset. Its bytes run in order through the image, so the positions of its
// first and last bytes bound them.
bool holds_byte_before_lookalike(const insert_placement& where, int64_t size)
{
    int64_t start = logical_start(where.mode, where.value);
    uint64_t low = static_cast<uint64_t>(image_offset(where.mode, start, where.data_start));
    uint64_t high
        = static_cast<uint64_t>(image_offset(where.mode, start + (size - 1), where.data_start));
    uint64_t before = (low & ~uint64_t { 0xFFFFFFFF }) | (TRAILER_LOOKALIKE_OFFSET - 1);
    if (before < low)
        before += uint64_t { 1 } << 32;
    return before <= high;
}

// Against an image the insert is only placed here; its records come from the changes
// all inserts make together (write_image_changes).
insert_outcome place_against_image(build_job* job, bool list_mode, const insert_placement& where,
    sector_kind checked_later, const char* path, int64_t size, bool xa)
{
    // An XA stream's fit is checked by its sectors.
    if (!xa && !insert_fits(where.mode, where.value, size, where.last_position, where.data_start))
        return refuse(job->owner, list_mode, "File %s does not fit at that position!");
    job->placed.push_back(placed_as(where, path, size, xa));
    job->placed.back().needs_kind = checked_later;
    return INSERT_DONE;
}

// Writes current_insert's records; path is the name that stays valid for the whole build,
// entry the list entry (-1 for a single-file build).
insert_outcome write_current_insert(build_job* job, bool list_mode, const char* path, int64_t entry)
{
    const std::vector<int64_t>& xa_streams = job->options.xa_streams;
    bool xa = std::binary_search(xa_streams.begin(), xa_streams.end(), entry);
    HWND owner = job->owner;
    int64_t size = 0;
    FILE* in = open_input(current_insert.path, &size);
    if (in == nullptr) {
        const char* kind
            = job->options.names_non_files ? non_file_kind(current_insert.path) : nullptr;
        if (kind != nullptr)
            return refuse(owner, list_mode,
                with_path((std::string("File %s is ") + kind + ", not a file!").c_str(),
                    current_insert.path));
        return refuse(owner, list_mode, "File %s not found!");
    }
    // The records read in chunks of their own, straight into their buffer.
    std::setvbuf(in, nullptr, _IONBF, 0);
    if (!is_insert_mode(current_insert.mode)) {
        std::fclose(in);
        return refuse(owner, list_mode, "Invalid insert mode for file %s!");
    }
    insert_placement where;
    sector_kind checked_later;
    insert_outcome placed = place_insert(job, list_mode, size, xa, &where, &checked_later);
    if (placed != INSERT_DONE || size == 0) {
        std::fclose(in);
        return placed;
    }
    if (has_image(*job)) {
        bool closed = std::fclose(in) == 0;
        if (!closed)
            return cannot_read(owner, current_insert.path);
        return place_against_image(job, list_mode, where, checked_later, path, size, xa);
    }

    unsigned char before = 0;
    int64_t first
        = image_offset(where.mode, logical_start(where.mode, where.value), where.data_start);
    bool at_lookalike
        = insert_fits(where.mode, where.value, size, where.last_position, where.data_start)
        && is_trailer_lookalike(first);
    if (at_lookalike) {
        insert_outcome known = byte_before(job, list_mode, first, &before);
        if (known != INSERT_DONE) {
            std::fclose(in);
            return known;
        }
    }
    records_result result
        = write_insert_records(in, size, where, &job->writer, at_lookalike ? &before : nullptr);
    bool closed = std::fclose(in) == 0;
    switch (result.status) {
    case RECORDS_WRITTEN:
        if (!closed)
            return cannot_read(owner, current_insert.path);
        if (holds_byte_before_lookalike(where, size))
            job->placed.push_back(placed_as(where, path, size, false));
        return INSERT_DONE;
    case RECORDS_DO_NOT_FIT:
        return refuse(owner, list_mode, "File %s does not fit at that position!");
    case RECORDS_INVALID_MODE:
        return refuse(owner, list_mode, "Invalid insert mode for file %s!");
    case RECORDS_AT_LOOKALIKE: // ruled out above
    case RECORDS_READ_FAILED:
        return cannot_read(owner, current_insert.path);
    case RECORDS_WRITE_FAILED:
        break;
    }
    return INSERT_UNWRITTEN;
}

void take_entry(const insert_entry* entry)
{
    std::memset(current_insert.path, 0, sizeof current_insert.path);
    std::memcpy(
        current_insert.path, entry->path, strnlen(entry->path, sizeof current_insert.path - 1));
    current_insert.mode = entry->mode;
    current_insert.value = entry->value;
}

// Places one of the options' sector edits, after every insert.
insert_outcome write_sector_edit(build_job* job, const sector_edit& edit)
{
    int64_t sector = edit.sector + job->options.first_sector;
    int64_t at = sector * SECTOR_USER_DATA_SIZE + static_cast<int64_t>(edit.offset);
    if (job->image.layout == IMAGE_RAW) {
        unsigned char head[24];
        if (!read_image(&job->image, sector * RAW_SECTOR_SIZE, head, sizeof head))
            return cannot_read(job->owner, job->options.image_path);
        at = sector * RAW_SECTOR_SIZE
            + static_cast<int64_t>(sector_user_data_start(raw_sector_kind(head)) + edit.offset);
    }
    placed_insert placed = placed_at(nullptr, at, static_cast<int64_t>(edit.size));
    std::memcpy(placed.bytes, edit.bytes, edit.size);
    job->placed.push_back(placed);
    return INSERT_DONE;
}

insert_outcome write_inserts(build_job* job)
{
    const std::vector<sector_edit>& edits = job->options.edits;
    insert_outcome outcome = INSERT_DONE;
    std::vector<int64_t> left_out; // entries skipped, whose records stay as they are
    if (inserts.head == nullptr) {
        outcome = write_current_insert(job, false, current_insert.path, -1);
        // An empty insert places nothing, and its build ends with nothing to insert,
        // unless it empties a file of the image: then its record changes.
        if (job->placed.empty() && edits.empty())
            return outcome;
    } else {
        int64_t index = 0;
        for (const insert_entry* entry = inserts.head;
             entry && outcome != INSERT_STOP && outcome != INSERT_UNWRITTEN;
             entry = entry->next, ++index) {
            take_entry(entry);
            outcome = write_current_insert(job, true, entry->path, index);
            if (outcome == INSERT_SKIPPED && !edits.empty())
                left_out.push_back(index);
        }
        if (outcome == INSERT_SKIPPED)
            outcome = INSERT_DONE;
    }
    if (!has_image(*job))
        return outcome;
    for (size_t i = 0; i < edits.size() && outcome == INSERT_DONE; ++i) {
        const sector_edit& edit = edits[i];
        bool skipped = std::find(left_out.begin(), left_out.end(), edit.entry) != left_out.end();
        if (edit.sector >= 0 && !skipped)
            outcome = write_sector_edit(job, edit);
    }
    return outcome;
}

insert_outcome write_changes_to_image(build_job* job)
{
    if (!has_image(*job))
        return INSERT_DONE;
    image_changes_fault fault;
    switch (write_image_changes(job->placed, &job->image, &job->writer, &fault)) {
    case CHANGES_WRITTEN:
        return INSERT_DONE;
    case CHANGES_READ_FAILED:
        return cannot_read(
            job->owner, fault.path.empty() ? job->options.image_path : fault.path.c_str());
    case CHANGES_UNLIKE_SECTOR: // only a single insert's sectors are left to check
        return refuse_unlike(job, false, fault.sector, fault.kind);
    case CHANGES_PARTIAL_SECTOR: {
        char text[200];
        std::snprintf(text, sizeof text,
            "Image %%s ends inside sector %lld, after %lld of its 2352 bytes: its check data "
            "cannot be made right!",
            static_cast<long long>(fault.sector),
            static_cast<long long>(job->image.size - fault.sector * RAW_SECTOR_SIZE));
        show_message(job->owner, with_path(text, job->options.image_path), MB_ICONERROR);
        return INSERT_STOP;
    }
    case CHANGES_WRITE_FAILED:
        break;
    }
    return INSERT_UNWRITTEN;
}

// Opens the image and takes its size and check block; false after telling the user.
bool open_build_image(build_job* job, patch_image_check* check)
{
    *check = patch_image_check {};
    const char* path = job->options.image_path;
    if (path == nullptr)
        return true;
    HWND owner = job->owner;
    if (!open_image(path, &job->image, job->options.first_sector)) {
        show_message(owner, with_path("Image %s not found!", path), MB_ICONERROR);
        return false;
    }
    const char* fault = nullptr;
    if (job->image.layout == IMAGE_UNKNOWN)
        fault = "Image %s is neither an image of 2048-byte sectors nor a raw image of 2352-byte "
                "sectors!";
    else if (job->image.size < CHECK_BLOCK_AT + static_cast<int64_t>(CHECK_BLOCK_SIZE))
        fault = "Image %s is too small: it ends before the 1024-byte check block at 0x9320!";
    else if (job->options.format == PATCH_PPF2 && job->image.size > UINT32_MAX)
        fault = "Image %s is 4 GiB or larger, more than a PPF 2.0 patch can describe: use "
                "--ppf3!";
    else if (!read_image(&job->image, CHECK_BLOCK_AT, check->block, CHECK_BLOCK_SIZE))
        fault = "Can't read file %s!";
    if (fault != nullptr) {
        show_message(owner, with_path(fault, path), MB_ICONERROR);
        close_image(&job->image);
        return false;
    }
    check->present = true;
    check->image_size = static_cast<uint32_t>(job->image.size);
    return true;
}

// Whether the patch would replace a file the build reads: the insert, a list entry, the
// list's project, file_id.diz or the image.
bool is_an_input(const char* path, const build_options& options)
{
    const char* image_path = options.image_path;
    // A new patch is none of them, and a long list needs no look at each entry. The
    // patch is looked at once, not again beside each entry: over a list of 100,000 that
    // was a tenth of a rebuild.
    file_identity patch;
    if (!identify_file(path, &patch))
        return false;
    auto is_patch = [&patch](const char* other) { return names_file(other, patch); };
    std::string diz;
    if (is_patch(current_insert.path) || (find_diz(&diz) && is_patch(diz.c_str()))
        || (image_path != nullptr && is_patch(image_path))
        || (options.diz_path != nullptr && is_patch(options.diz_path)))
        return true;
    if (inserts.head != nullptr && is_patch(project_path))
        return true;
    for (const insert_entry* entry = inserts.head; entry != nullptr; entry = entry->next)
        if (is_patch(entry->path))
            return true;
    return false;
}

} // namespace

void build_patch(HWND owner, const build_options& options)
{
    if (options.add_extension)
        add_default_extension(patch_path, sizeof patch_path, ".ppf");
    if (options.stream == nullptr && is_an_input(patch_path, options)) {
        show_message(
            owner, with_path("File %s is one of the patch's inputs!", patch_path), MB_ICONERROR);
        return;
    }
    build_job job { owner, options, {}, {}, {} };
    patch_image_check check;
    if (!open_build_image(&job, &check)) {
        if (options.stream != nullptr)
            std::fclose(options.stream);
        return;
    }
    output_file patch;
    if (options.stream != nullptr)
        use_output_stream(options.stream, patch_path, &patch);
    else if (!open_output(owner, patch_path, &patch)) {
        close_image(&job.image);
        return;
    }
    // The header and the records are assembled into large writes of their own.
    std::setvbuf(patch.stream, nullptr, _IONBF, 0);
    start_records(&job.writer, patch.stream, options.format, options.undo ? &job.image : nullptr);
    unsigned char header[PATCH_HEADER_SIZE];
    size_t header_size = lay_out_patch_header(header, options.format, check, options.undo);

    insert_outcome outcome = INSERT_DONE;
    if (!put_head(&job.writer, header, header_size))
        outcome = INSERT_UNWRITTEN;
    if (outcome == INSERT_DONE)
        outcome = write_inserts(&job);
    if (outcome == INSERT_DONE)
        outcome = write_changes_to_image(&job);

    if (outcome == INSERT_DONE && job.writer.records == 0) {
        // Appliers loop on or reject a patch without records, so none is made.
        show_message(
            owner, with_path("Nothing to insert! File %s not created!", patch_path), MB_ICONERROR);
        outcome = INSERT_STOP;
    }
    if (outcome == INSERT_DONE) {
        diz_status diz = append_diz_trailer(owner, &job.writer, options.diz_path);
        if (diz == DIZ_READ_FAILED)
            outcome = INSERT_STOP;
        else if (diz == DIZ_WRITE_FAILED)
            outcome = INSERT_UNWRITTEN;
    }
    end_records(&job.writer); // a build given up may still have a write under way
    close_image(&job.image);

    if (outcome == INSERT_STOP) {
        discard_output(&patch);
        return;
    }
    // A failed write is told by committing, which then removes the file.
    if (commit_output(owner, &patch) && outcome == INSERT_DONE)
        show_message(owner, with_path("File %s created!", patch_path), MB_ICONINFORMATION, "OK");
}
