// The record listing of show --records (record_listing.h). The image's files and folders,
// from one walk of its tree, and the filesystem's own areas become one map of sectors
// to names; each record is cut where
// it crosses from one name to the next, so a record over a file's end and the check data
// after it says both. Records are printed as they are read: memory holds the map, never
// the records.
#include "ui/console/record_listing.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "image/image_file.h"
#include "image/iso_areas.h"
#include "image/iso_filesystem.h"
#include "patch/patch_reader.h"
#include "ui/console/cli_messages.h"
#include "ui/console/files_command.h"
#include "ui/console/json_text.h"
#include "ui/console/terminal_text.h"

namespace {

// Names that are not a file or directory of the image.
enum fixed_name {
    // These values index FIXED_TEXT and also the start of record_listing's names, which is filled
    // from it in the same order. A new name needs its text at the same position, before
    // FIXED_NAMES.
    NAME_UNHELD, // "space no file holds"
    NAME_HEADERS,
    NAME_CHECK_DATA,
    NAME_PAST_END,
    NAME_BEFORE_START,
    NAME_SYSTEM_AREA,
    NAME_DESCRIPTORS,
    NAME_PATH_TABLE,
    FIXED_NAMES,
};

const char* const FIXED_TEXT[FIXED_NAMES] = {
    "space no file holds",
    "raw sector headers",
    "check data of raw sectors",
    "past the end of the image",
    "before the start of the image",
    "the system area",
    "the volume descriptors",
    "a path table",
};

// The sectors from first_sector up to, but not including, end_sector, counted from the
// filesystem's sector 0; name is an index into record_listing's names.
struct named_span {
    int64_t first_sector;
    int64_t end_sector;
    size_t name;
};

// The state shared by the whole listing, handed to list_record as the context of read_patch.
// names, is_file and bytes run in parallel under one index, so entries are added through add_name
// only.
struct record_listing {
    bool json;
    bool naming; // an image is given
    image_file image;
    int64_t origin; // the image's sectors before its filesystem's sector 0
    std::vector<std::string> names; // FIXED_TEXT, then files and directories
    std::vector<bool> is_file;
    std::vector<uint64_t> bytes; // written per name
    std::vector<named_span> map; // by first sector, not overlapping
    patch_format format;
    uint64_t printed;
    // Set by pieces_of when the image cannot be read. list_record returns nothing and cannot stop
    // the reader, so the fault is reported after the last record.
    bool read_failed;
};

size_t add_name(record_listing* listing, const std::string& name, bool file)
{
    listing->names.push_back(name);
    listing->is_file.push_back(file);
    listing->bytes.push_back(0);
    return listing->names.size() - 1;
}

// Where two spans share sectors, the one placed first keeps them: files before the
// filesystem's own areas.
void build_map(record_listing* listing, std::vector<named_span> spans)
{
    // The stable sort keeps spans with the same first sector in the order they were added, which
    // decides who wins below.
    std::stable_sort(spans.begin(), spans.end(),
        [](const named_span& a, const named_span& b) { return a.first_sector < b.first_sector; });
    for (const named_span& span : spans) {
        named_span kept = span;
        // Only the part after the last kept span remains: 10 to 20 and 15 to 25 become 10 to 20
        // and 20 to 25. A span of 12 to 15 would start at 20, past its own end, and is dropped, as
        // is an empty one.
        if (!listing->map.empty() && listing->map.back().end_sector > kept.first_sector)
            kept.first_sector = listing->map.back().end_sector;
        if (kept.first_sector < kept.end_sector)
            listing->map.push_back(kept);
    }
}

size_t name_of_sector(const record_listing& listing, int64_t sector)
{
    // Finds the first span that starts after the sector; as spans do not overlap, only the one
    // before it can hold the sector. With spans 10 to 12 and 20 to 25, sector 11 is in the first,
    // while 15 is past its end and held by none.
    auto after = std::upper_bound(listing.map.begin(), listing.map.end(), sector,
        [](int64_t s, const named_span& span) { return s < span.first_sector; });
    if (after == listing.map.begin())
        return NAME_UNHELD;
    const named_span& span = *(after - 1);
    return sector < span.end_sector ? span.name : static_cast<size_t>(NAME_UNHELD);
}

struct piece {
    size_t name;
    uint64_t bytes;
};

// What the record's bytes land in, in order, neighbours with one name joined.
std::vector<piece> pieces_of(record_listing* listing, int64_t offset, unsigned length)
{
    std::vector<piece> pieces;
    int64_t at = offset, end = offset + length;
    while (at < end) {
        // Stays as it is for a position at or past the image's size, and the whole rest of the
        // record then goes to this name.
        size_t name = NAME_PAST_END;
        int64_t run = end - at;
        if (at < listing->image.size) {
            unsigned char head[24] = {};
            if (listing->image.layout == IMAGE_RAW) {
                // The start of the raw sector around this position: 5000 is 296 bytes into its
                // sector, which starts at 4704. The sector's first bytes are passed on to tell its
                // parts apart, and fewer are read where the image ends inside them.
                int64_t sector_at = at - at % static_cast<int64_t>(2352);
                if (!read_image(&listing->image, sector_at, head,
                        static_cast<size_t>(
                            std::min<int64_t>(24, listing->image.size - sector_at))))
                    listing->read_failed = true;
            }
            int64_t sector = 0;
            sector_part part = part_of_position(listing->image.layout, head, at, &sector, &run);
            // part_of_position sets how far the part runs on; it is cut at the image's end, so
            // that the bytes after it are named as past the end.
            run = std::min(run, listing->image.size - at);
            name = part == PART_HEADER    ? static_cast<size_t>(NAME_HEADERS)
                : part == PART_CHECK_DATA ? static_cast<size_t>(NAME_CHECK_DATA)
                                          : name_of_sector(*listing, sector - listing->origin);
        }
        // The loop moves on by this amount, so a run must be at least one byte long.
        uint64_t taken = static_cast<uint64_t>(std::min(run, end - at));
        // Neighbouring sectors of one file make one piece: 48 bytes and then 52 with the same name
        // are shown as 100.
        if (!pieces.empty() && pieces.back().name == name)
            pieces.back().bytes += taken;
        else
            pieces.push_back({ name, taken });
        // Counted for the totals as well, which list_patch_records prints after the last record.
        listing->bytes[name] += taken;
        at += static_cast<int64_t>(taken);
    }
    return pieces;
}

void list_record(void* context, int64_t, int64_t offset, const unsigned char*, const unsigned char*,
    unsigned length)
{
    record_listing* listing = static_cast<record_listing*>(context);
    std::vector<piece> pieces;
    if (listing->naming && offset >= 0)
        pieces = pieces_of(listing, offset, length);
    else if (listing->naming)
        pieces.push_back({ NAME_BEFORE_START, length });
    if (listing->json) {
        // The comma goes before each record but the first, as records come one at a time and the
        // last one is not known in advance.
        std::string line = listing->printed == 0 ? "\n    " : ",\n    ";
        line += "{\"offset\": " + std::to_string(static_cast<long long>(offset))
            + ", \"length\": " + std::to_string(length);
        if (listing->naming) {
            line += ", \"touches\": [";
            for (size_t i = 0; i < pieces.size(); ++i)
                line += std::string(i == 0 ? "" : ", ")
                    + "{\"name\": " + json_string(listing->names[pieces[i].name])
                    + ", \"file\": " + (listing->is_file[pieces[i].name] ? "true" : "false")
                    + ", \"bytes\": " + std::to_string(pieces[i].bytes) + "}";
            line += "]";
        }
        std::fputs((line + "}").c_str(), stdout);
    } else {
        std::string line = "  " + offset_text(offset, listing->format) + ", "
            + std::to_string(length) + (length == 1 ? " byte" : " bytes");
        for (size_t i = 0; i < pieces.size(); ++i) {
            line += i == 0 ? ": " : ", ";
            line += terminal_name(listing->names[pieces[i].name]);
            // With a single piece the count would only repeat the record's length.
            if (pieces.size() > 1)
                line += " (" + std::to_string(pieces[i].bytes) + ")";
        }
        std::printf("%s\n", line.c_str());
    }
    ++listing->printed;
}

// The sectors that hold a file's data: each extent's, and of an interleaved file only its
// units, not the gaps between them.
void add_file_spans(record_listing* listing, const iso_file& file, std::vector<named_span>* spans)
{
    // One name for all extents, so the bytes written to any of them add up under the same path.
    size_t name = add_name(listing, file.path, true);
    for (const iso_extent& extent : file.extents) {
        // Rounded up to whole sectors: 5000 bytes take 3. An empty extent gives 0 and adds no
        // span.
        int64_t left = (extent.size + 2047) / 2048;
        int64_t unit = file.unit_sectors > 0 ? file.unit_sectors : left;
        // With units of 2 sectors, gaps of 3 and 5 sectors from sector 100, the spans are 100 to
        // 102, 105 to 107 and 110 to 111. A file that is not interleaved has one unit as long as
        // the extent, and the loop runs once.
        for (int64_t at = extent.sector; left > 0; at += unit + file.gap_sectors) {
            int64_t take = std::min(unit, left);
            spans->push_back({ at, at + take, name });
            left -= take;
        }
    }
}

// The image's files and areas as names and spans; false after telling why it cannot.
bool map_image(record_listing* listing, const std::string& image)
{
    if (!open_image(image.c_str(), &listing->image, listing->origin))
        return failure("IMAGE " + image + " cannot be opened"), false;
    std::vector<named_span> spans;
    std::string damage;
    // The starting value sends an image of unknown layout, whose tree is not walked, the same way
    // as one without a filesystem.
    iso_status status = ISO_NOT_ISO9660;
    if (listing->image.layout != IMAGE_UNKNOWN) {
        status = walk_iso_tree(
            image.c_str(),
            [&](const iso_folder& folder) {
                // A trailing slash is dropped, except from the root, whose path is the slash
                // alone.
                std::string path = folder.path.size() > 1 && folder.path.back() == '/'
                    ? folder.path.substr(0, folder.path.size() - 1)
                    : folder.path;
                spans.push_back({ folder.first_sector, folder.first_sector + folder.sectors,
                    add_name(listing, "directory records of " + path, false) });
            },
            [&](const iso_file& file) { add_file_spans(listing, file, &spans); }, &damage,
            listing->origin);
    }
    if (status == ISO_NOT_ISO9660)
        return true; // nothing but raw sectors' own parts to name
    if (status != ISO_OK)
        return failure(iso_failure_text(image, status, damage)), false;
    // Added after the files and folders, so that on the same first sector those come first in
    // build_map.
    std::vector<iso_area> areas;
    if (!read_iso_areas(&listing->image, listing->origin, &areas, &damage))
        return failure(image + " holds a damaged ISO 9660 filesystem: " + damage), false;
    for (const iso_area& area : areas) {
        size_t name = area.kind == ISO_AREA_SYSTEM ? static_cast<size_t>(NAME_SYSTEM_AREA)
            : area.kind == ISO_AREA_DESCRIPTORS    ? static_cast<size_t>(NAME_DESCRIPTORS)
                                                   : static_cast<size_t>(NAME_PATH_TABLE);
        spans.push_back({ area.first_sector, area.first_sector + area.sectors, name });
    }
    build_map(listing, spans);
    return true;
}

} // namespace

// The decimal is signed, while the hexadecimal shows the bits at the width of the format's
// offsets: -1 gives 0xffffffff, but sixteen f digits for PPF 3.0.
std::string offset_text(int64_t offset, patch_format format)
{
    char text[60];
    uint64_t pattern
        = format != PATCH_PPF3 ? static_cast<uint32_t>(offset) : static_cast<uint64_t>(offset);
    std::snprintf(text, sizeof text, "%lld (0x%llx)", static_cast<long long>(offset),
        static_cast<unsigned long long>(pattern));
    return text;
}

int list_patch_records(const std::string& path, const std::optional<std::string>& image,
    int64_t origin, bool json, const std::string& document)
{
    // The braces zero the counters and flags, which are relied on before anything else sets them.
    record_listing listing {};
    listing.json = json;
    listing.origin = origin;
    listing.naming = image.has_value();
    // Must come before map_image: the fixed names have to take the first indexes.
    for (const char* text : FIXED_TEXT)
        add_name(&listing, text, false);
    if (image && !map_image(&listing, *image)) {
        close_image(&listing.image);
        return EXIT_FAILED;
    }

    patch_summary summary;
    std::string error;
    // The header again, for the offsets' width; then the records as they come.
    if (!read_patch(path.c_str(), &summary, &error)) {
        close_image(&listing.image);
        return failure(path + " " + error + ".");
    }
    listing.format = summary.format;
    if (json)
        std::fputs((document + ",\n  \"record_list\": [").c_str(), stdout);
    else
        std::printf("Records, offset and length%s:\n", image ? ", and what each touches" : "");
    // The second pass over the patch, now with list_record called for each record while it is
    // read.
    bool read = read_patch(path.c_str(), &summary, &error, list_record, &listing);
    close_image(&listing.image);
    // document is a JSON object left open. The list is closed here on success and failure alike,
    // and a failure then closes the object too, so that the output still parses, without its
    // totals.
    if (json)
        std::fputs(listing.printed == 0 ? "]" : "\n  ]", stdout);
    if (!read || listing.read_failed) {
        if (json)
            std::fputs("\n}\n", stdout);
        // The image's name is used only if read_failed is set, which happens only when an image
        // was given.
        return failure(!read ? path + " " + error + "." : "IMAGE " + *image + " cannot be read");
    }

    // The totals: files first, in the filesystem's order, then the rest.
    std::vector<size_t> order;
    // Starts after the fixed names, as none of them is a file. Names with no bytes written are
    // left out of both passes.
    for (size_t name = FIXED_NAMES; name < listing.names.size(); ++name)
        if (listing.is_file[name] && listing.bytes[name] > 0)
            order.push_back(name);
    for (size_t name = 0; name < listing.names.size(); ++name)
        if (!listing.is_file[name] && listing.bytes[name] > 0)
            order.push_back(name);
    if (json) {
        std::string touched = ",\n  \"touched\": ";
        // null tells that no image was given; an empty list, that one was given but no bytes were
        // counted.
        if (!image) {
            touched += "null";
        } else {
            touched += "[";
            for (size_t i = 0; i < order.size(); ++i)
                touched += std::string(i == 0 ? "\n    " : ",\n    ")
                    + "{\"name\": " + json_string(listing.names[order[i]])
                    + ", \"file\": " + (listing.is_file[order[i]] ? "true" : "false")
                    + ", \"bytes\": " + std::to_string(listing.bytes[order[i]]) + "}";
            touched += order.empty() ? "]" : "\n  ]";
        }
        std::fputs((touched + "\n}\n").c_str(), stdout);
        return EXIT_OK;
    }
    if (image) {
        std::printf("Bytes written, per file and area:\n");
        for (size_t name : order)
            std::printf("  %10llu  %s\n", static_cast<unsigned long long>(listing.bytes[name]),
                terminal_name(listing.names[name]).c_str());
    }
    return EXIT_OK;
}
