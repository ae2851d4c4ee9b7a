// Applying a PPF 1.0, 2.0 or 3.0 patch to an image, and taking a PPF 3.0 patch with undo
// data back out: into a new file the caller replaces its output with, or into the image
// itself under a rollback journal. Shows nothing: every outcome is returned.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "patch/journal.h"
#include "patch/patch_reader.h"

enum apply_direction {
    APPLY_FORWARD, // every record's data, in order
    APPLY_UNDO, // every record's undo bytes, last record first
};

// Where an apply stands; a test or a caller may stop it there.
enum apply_step {
    STEP_JOURNAL_BEGUN, // the journal exists, holding nothing yet
    STEP_JOURNAL_FILLED, // every old byte is in it, not yet synced
    STEP_JOURNAL_SEALED, // synced and sealed; the image is about to change
    STEP_IMAGE_RESIZED, // the image has its new size (grown)
    STEP_IMAGE_WRITTEN, // one run of new bytes is written (called after each)
    STEP_IMAGE_SYNCED, // the image is patched and on the disk
    STEP_DONE, // the journal is gone
};
// Returns false to have the step fail as an I/O error would (EIO).
typedef bool (*apply_step_hook)(void* context, apply_step step);

struct apply_request {
    const char* patch_path = nullptr;
    const char* image_path = nullptr;
    apply_direction direction = APPLY_FORWARD;
    bool force = false; // apply to an image whose size or check block differs
    // Written from its start with the patched image; null: the image is patched in place.
    FILE* output = nullptr;
    apply_step_hook hook = nullptr;
    void* hook_context = nullptr;
};

enum apply_status {
    APPLY_DONE,
    APPLY_BAD_PATCH, // cannot be read, or is no well-formed patch: detail
    APPLY_NO_UNDO_DATA, // undo asked of a patch without undo bytes
    APPLY_BAD_IMAGE, // cannot be opened (for writing, in place) or read: detail
    APPLY_OUT_OF_REACH, // a record before the image's start or past what it may grow to
    APPLY_DOES_NOT_FIT, // its size or check block differs from what the patch names
    APPLY_ALREADY_APPLIED, // the image holds every record's data
    APPLY_NOT_APPLIED, // undo: the image holds none of it
    APPLY_JOURNAL_FAILED, // the journal could not be made or written; the image untouched
    APPLY_JOURNAL_IN_THE_WAY, // a journal is there already (another run's, or one left alone)
    APPLY_WRITE_FAILED, // writing or syncing failed: detail; see rolled_back
};

struct apply_result {
    apply_status status = APPLY_DONE;
    std::string detail; // words that follow the patch's or image's name, or errno's text
    patch_summary summary;
    int64_t image_size = 0; // before
    int64_t new_size = 0; // after: larger when records reach past the end
    bool compares_size = false; // PPF 2.0 naming a size
    bool size_differs = false;
    bool compares_block = false;
    bool block_differs = false;
    int64_t block_at = 0; // where the check block is compared
    // Whose data the image holds already: counted until a record settles whether the image
    // carries the patch (apply: one it does not hold; undo: one it does).
    uint64_t records_carried = 0;
    uint64_t records_counted = 0; // records that say anything: data differing from undo
    uint64_t runs_written = 0;
    uint64_t bytes_written = 0; // into the image or its copy, growth included
    // In place: a failed write was taken back from the journal (false: the journal is
    // left for the next run, and recovery below tells why).
    bool rolled_back = false;
    journal_recovery recovery;
};

// The largest growth an image may see: a patch cannot make it longer by more bytes than
// its records carry, so a hostile offset never asks for an image of exabytes.
int64_t growth_limit(int64_t image_size, const patch_summary& summary);

// Checks the patch against the image and, when it fits (or force), applies it. In place,
// the image's journal must have been recovered first (recover_journal); the journal is
// made, sealed before the first new byte, and removed once the image is synced; a
// failed write or sync puts the old bytes back before returning. With output, the image
// is only read, and output holds the patched image when APPLY_DONE (the caller syncs and
// puts it in place).
apply_result apply_patch(const apply_request& request);
