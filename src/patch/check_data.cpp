// The EDC/ECC pass of a patch made against a raw image: the touched sectors are visited
// once each, in order, with every insert that touches them applied in list order.
#include "patch/check_data.h"

#include <algorithm>
#include <cstring>

#include "common/file_io.h"
#include "common/file_position.h"
#include "image/image_file.h"
#include "image/raw_sector.h"
#include "patch/address.h"
#include "patch/records.h"

// Works out which raw sectors each insert touches and which of its bytes land in which sector,
// then recomputes the check data of those sectors. An insert is first recorded through one of the
// two placing functions, whose inclusive sector range drives everything after it. The sweep moves
// upward through the sectors and keeps a list of the inserts that reach the current one. Each
// visit lays their bytes over the image's sector, regenerates the check data and hands the changed
// run to the record writer. The single-byte lookup uses the same mapping but walks the inserts
// backwards, so that the last one placed wins.
placed_insert placed_in_sectors(
    const char* path, int64_t first_sector, int64_t size, int64_t data_start)
{
    placed_insert placed {};
    placed.path = path;
    placed.sectored = true;
    placed.first = first_sector;
    placed.size = size;
    placed.data_start = data_start;
    placed.first_sector = first_sector;
    placed.last_sector = first_sector + (size - 1) / SECTOR_USER_DATA_SIZE;
    return placed;
}

// A contiguous run of image bytes, which may start and end in the middle of a sector. With
// 2352-byte sectors, position 2350 and size 4 touch sectors 0 and 1, since the last byte lies at
// 2353.
placed_insert placed_at(const char* path, int64_t position, int64_t size)
{
    placed_insert placed {};
    placed.path = path;
    placed.first = position;
    placed.size = size;
    placed.first_sector = position / RAW_SECTOR_SIZE;
    placed.last_sector = (position + size - 1) / RAW_SECTOR_SIZE;
    return placed;
}

// The part of an insert that lands in one raw sector: `length` bytes from `from` in the
// insert go to `into` bytes into the sector.
struct sector_share {
    int64_t from;
    size_t into;
    size_t length;
};

// Returns false when no byte of the insert falls in the sector, and then leaves *share untouched.
// The range is first computed as if the insert had no end, then clamped to 0 and to its size.
static bool share_of(const placed_insert& placed, int64_t sector, sector_share* share)
{
    int64_t begin, end, into;
    if (placed.sectored) {
        begin = (sector - placed.first) * SECTOR_USER_DATA_SIZE;
        end = begin + SECTOR_USER_DATA_SIZE;
        into = placed.data_start;
    } else {
        // For 4 bytes placed at 2350, sector 0 gets insert bytes 0 and 1 at offset 2350, and
        // sector 1 gets bytes 2 and 3 at offset 0. begin is clamped here already because into is
        // derived from it.
        int64_t sector_at = sector * RAW_SECTOR_SIZE;
        begin = std::max<int64_t>(sector_at - placed.first, 0);
        end = sector_at + RAW_SECTOR_SIZE - placed.first;
        into = placed.first + begin - sector_at;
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
    // Sectors without check data are passed over without reading their inserts, so the wanted
    // offset can be ahead of the stream and then needs a seek.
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
    // Backwards, because a later insert overwrites an earlier one: the first hit holds the final
    // value.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        sector_share share;
        if (sector < it->first_sector || sector > it->last_sector || !share_of(*it, sector, &share))
            continue;
        // The sector may be touched without this byte being covered, for example when it lies in
        // the header before the user data. The search then goes on to earlier inserts.
        int64_t within = position - sector * RAW_SECTOR_SIZE - static_cast<int64_t>(share.into);
        if (within < 0 || within >= static_cast<int64_t>(share.length))
            continue;
        FILE* in = it->path != nullptr ? open_input(it->path) : nullptr;
        int64_t next = 0;
        bool read = (it->path == nullptr || in != nullptr)
            && read_placed(*it, in, &next, share.from + within, value, 1);
        if (in != nullptr)
            std::fclose(in);
        // Held bytes cannot fail to be read, so path is not null here.
        if (!read)
            *failed_path = it->path;
        return read;
    }
    // No insert covers the byte, so a failure from here on concerns the image, which the empty
    // name stands for.
    failed_path->clear();
    return image != nullptr && read_image(image, position, value, 1);
}

namespace {

// An insert that touches the sector being visited, with its file kept open meanwhile.
struct active_insert {
    // The insert's place in the placed list, which decides who wins where inserts overlap.
    size_t index;
    FILE* in;
    int64_t next; // where in stands
    // The stream uses this storage directly, so it must outlive the stream: close in before this
    // is destroyed or resized. Moving the struct is fine, as a moved vector keeps its storage.
    std::vector<unsigned char> buffer; // in's, as large as a long insert wants
};

constexpr int64_t INSERT_BUFFER_SIZE = 1 << 18;

struct check_pass {
    const std::vector<placed_insert>& placed;
    image_file* image;
    record_writer* writer;
    std::string* failed_path;
    std::vector<active_insert> active; // in list order
};

// Files are closed before the list is cleared, since clearing frees the buffers the streams use.
// After a successful sweep the list is already empty; after a failure it holds whatever was still
// open.
void close_all(check_pass* pass)
{
    for (active_insert& insert : pass->active)
        if (insert.in != nullptr)
            std::fclose(insert.in);
    pass->active.clear();
}

check_data_status read_failed(check_pass* pass, const char* path)
{
    *pass->failed_path = path != nullptr ? path : "";
    return CHECK_DATA_READ_FAILED;
}

check_data_status visit_sector(check_pass* pass, int64_t sector)
{
    unsigned char original[RAW_SECTOR_BYTES];
    unsigned char patched[RAW_SECTOR_BYTES];
    if (!read_image(pass->image, sector * RAW_SECTOR_SIZE, original, sizeof original))
        return read_failed(pass, nullptr);
    // The kind is taken from the image's own bytes, before any insert is laid over them.
    sector_kind kind = raw_sector_kind(original);
    size_t check_start = sector_check_data_start(kind);
    // A start at or past the sector's end means that this kind has no check data to renew.
    if (check_start >= RAW_SECTOR_BYTES)
        return CHECK_DATA_WRITTEN;

    std::memcpy(patched, original, sizeof patched);
    // The list is in list order, so a later insert's bytes overwrite an earlier one's in patched.
    for (active_insert& insert : pass->active) {
        const placed_insert& placed = pass->placed[insert.index];
        sector_share share;
        if (share_of(placed, sector, &share)
            && !read_placed(
                placed, insert.in, &insert.next, share.from, patched + share.into, share.length))
            return read_failed(pass, placed.path);
    }
    unsigned char regenerated[RAW_SECTOR_BYTES];
    std::memcpy(regenerated, patched, sizeof regenerated);
    regenerate_edc_ecc(regenerated, kind);

    // The comparison is with the sector as the inserts leave it, so check data that is already
    // right produces no record.
    size_t first = check_start;
    while (first < RAW_SECTOR_BYTES && regenerated[first] == patched[first])
        ++first;
    if (first == RAW_SECTOR_BYTES)
        return CHECK_DATA_WRITTEN;
    size_t end = RAW_SECTOR_BYTES;
    // Needs no lower bound, because the byte at first is known to differ. If only bytes 2072 and
    // 2075 differ, the run is 2072 to 2075 and includes the two equal bytes between them.
    while (regenerated[end - 1] == patched[end - 1])
        --end;
    // The check data lies well past the sector's start, so the byte before is in it.
    if (!put_run(pass->writer, sector * RAW_SECTOR_SIZE + static_cast<int64_t>(first),
            regenerated + first, end - first, regenerated + first - 1))
        return pass->writer->write_failed ? CHECK_DATA_WRITE_FAILED : read_failed(pass, nullptr);
    return CHECK_DATA_WRITTEN;
}

check_data_status sweep(check_pass* pass)
{
    const std::vector<placed_insert>& placed = pass->placed;
    std::vector<size_t> order(placed.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indexes rather than inserts, so that list positions stay available for deciding
    // overlaps.
    std::stable_sort(order.begin(), order.end(),
        [&](size_t a, size_t b) { return placed[a].first_sector < placed[b].first_sector; });

    size_t next = 0;
    int64_t sector = 0;
    while (next < order.size() || !pass->active.empty()) {
        // With nothing active, the sweep jumps over the gap to the next insert's first sector; max
        // keeps it from moving backwards.
        if (pass->active.empty())
            sector = std::max(sector, placed[order[next]].first_sector);
        for (; next < order.size() && placed[order[next]].first_sector <= sector; ++next) {
            const placed_insert& joining = placed[order[next]];
            active_insert insert { order[next], nullptr, 0, {} };
            if (joining.path != nullptr) {
                if ((insert.in = open_input(joining.path)) == nullptr)
                    return read_failed(pass, joining.path);
                // The extra byte keeps the buffer from being empty even for an insert of size 0.
                insert.buffer.resize(
                    static_cast<size_t>(std::min(joining.size, INSERT_BUFFER_SIZE)) + 1);
                // setvbuf must come before the first read from the stream.
                std::setvbuf(insert.in, reinterpret_cast<char*>(insert.buffer.data()), _IOFBF,
                    insert.buffer.size());
            }
            // Inserts join in sector order but must be applied in list order. If insert 5 is
            // active and insert 2 joins at a later sector, 2 goes in front of 5.
            auto at = std::upper_bound(pass->active.begin(), pass->active.end(), insert,
                [](const active_insert& a, const active_insert& b) { return a.index < b.index; });
            // Moved, not copied: a copy would have its own storage, while the stream would go on
            // using the original's.
            pass->active.insert(at, std::move(insert));
        }
        check_data_status status = visit_sector(pass, sector);
        if (status != CHECK_DATA_WRITTEN)
            return status;
        // Stepping first makes the test below ask whether an insert reaches the next sector.
        ++sector;
        for (size_t i = 0; i < pass->active.size();) {
            if (placed[pass->active[i].index].last_sector >= sector) {
                ++i;
                continue;
            }
            // Closed before the erase, which releases the buffer the stream uses.
            if (pass->active[i].in != nullptr)
                std::fclose(pass->active[i].in);
            pass->active.erase(pass->active.begin() + static_cast<long>(i));
        }
    }
    return CHECK_DATA_WRITTEN;
}

} // namespace

check_data_status write_check_data(const std::vector<placed_insert>& placed, image_file* image,
    record_writer* writer, std::string* failed_path)
{
    check_pass pass { placed, image, writer, failed_path, {} };
    check_data_status status = sweep(&pass);
    // Runs whatever the sweep returned, as its early returns leave files open.
    close_all(&pass);
    return status;
}
