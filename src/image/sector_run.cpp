// A run of raw sectors checked in slices, one job each (parallel_jobs.h), every job
// reading its sectors with positional reads of its own; a short run in one slice, read
// as the image is read elsewhere.
#include "image/sector_run.h"

#include <algorithm>
#include <vector>

#include "common/file_io.h"
#include "common/parallel_jobs.h"
#include "image/image_file.h"

namespace {

// Sectors a read takes (some 62 KiB), and the fewest a slice of its own is worth.
constexpr int64_t PIECE = 27;
constexpr int64_t SLICE_MIN = 4096;
constexpr int64_t SLICES_MAX = 8;
constexpr size_t HEAD = 24;

struct slice_scan {
    int64_t from;
    int64_t to;
    int64_t unlike = -1;
    sector_kind unlike_kind = SECTOR_NOT_DATA;
    bool read_failed = false;
};

struct run_scan {
    image_file* image;
    sector_kind kind;
    std::vector<slice_scan> slices;
    std::vector<unsigned char> buffers; // a piece for each slice
    size_t piece_bytes;
    bool side_by_side; // slices read at once, each past the image's own window
};

void scan_slice(void* context, size_t index)
{
    run_scan* scan = static_cast<run_scan*>(context);
    slice_scan& slice = scan->slices[index];
    unsigned char* piece = scan->buffers.data() + index * scan->piece_bytes;
    for (int64_t sector = slice.from; sector < slice.to; sector += PIECE) {
        int64_t count = std::min(PIECE, slice.to - sector);
        // Up to the last head only.
        size_t size = static_cast<size_t>(count - 1) * RAW_SECTOR_BYTES + HEAD;
        const int64_t at = sector * static_cast<int64_t>(RAW_SECTOR_BYTES);
        if (!(scan->side_by_side ? read_input_at(scan->image->stream, at, piece, size)
                                 : read_image(scan->image, at, piece, size))) {
            slice.read_failed = true;
            return;
        }
        for (int64_t k = 0; k < count; ++k) {
            sector_kind kind = raw_sector_kind(piece + static_cast<size_t>(k) * RAW_SECTOR_BYTES);
            if (kind != scan->kind) {
                slice.unlike = sector + k;
                slice.unlike_kind = kind;
                return;
            }
        }
    }
}

} // namespace

sector_run scan_sector_run(image_file* image, int64_t first, int64_t count)
{
    sector_run run { SECTOR_NOT_DATA, -1, SECTOR_NOT_DATA, false };
    unsigned char head[HEAD];
    if (!read_image(image, first * static_cast<int64_t>(RAW_SECTOR_BYTES), head, sizeof head)) {
        run.read_failed = true;
        return run;
    }
    run.kind = raw_sector_kind(head);
    if (run.kind != SECTOR_MODE1 && run.kind != SECTOR_MODE2_FORM1) {
        run.unlike = first;
        run.unlike_kind = run.kind;
        return run;
    }
    run_scan scan { image, run.kind, {}, {}, 0, false };
    const int64_t slices = std::clamp<int64_t>(count / SLICE_MIN, 1, SLICES_MAX);
    const int64_t each = (count + slices - 1) / slices;
    for (int64_t from = first; from < first + count; from += each)
        scan.slices.push_back({ from, std::min(from + each, first + count) });
    scan.piece_bytes = static_cast<size_t>(std::min(PIECE, count)) * RAW_SECTOR_BYTES;
    scan.buffers.resize(scan.piece_bytes * scan.slices.size());
    // A short run is read here, through the image's window: asking how many cores there
    // are, or a read of its own for each of many short inserts, would cost more.
    scan.side_by_side = scan.slices.size() > 1;
    if (scan.side_by_side)
        run_in_parallel(scan.slices.size(), scan_slice, &scan);
    else
        scan_slice(&scan, 0);
    for (const slice_scan& slice : scan.slices) {
        if (slice.unlike >= 0) {
            run.unlike = slice.unlike;
            run.unlike_kind = slice.unlike_kind;
            return run;
        }
        if (slice.read_failed) {
            run.read_failed = true;
            return run;
        }
    }
    return run;
}
