// Any bytes read as a patch, as show reads one, and compared with an image as show --image
// compares it. A patch the reader takes must be exactly what an independent reading of
// its bytes finds: the header's layout, each record where the last one ended, the counts,
// the offsets and the file_id.diz trailer; one it refuses must say why. The comparison
// with an image (empty, too small for a check block, or large enough) must add up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "patch/patch_reader.h"
#include "ui/console/image_fit.h"

namespace {

// Each run writes the input to PATCH, has read_patch parse it, and gathers through visit what the
// reader reports for each record. check_taken_patch then walks the same bytes on its own and
// demands the same summary and records. One of three images, picked by the input's size, is then
// compared with the patch, and check_image_fit holds the result to rules that need no second
// comparison. The names are relative and the images are written once, so LLVMFuzzerInitialize has
// to run before the first input.
const char PATCH[] = "patch.ppf";
const char* const IMAGES[] = { "empty.img", "small.img", "large.img" };

// One call of visit. Of the undo bytes only their presence is kept, and the data bytes go to
// visits::data.
struct visited_record {
    int64_t position;
    int64_t offset;
    unsigned length;
    bool has_undo;
};

struct visits {
    std::vector<visited_record> records;
    std::vector<unsigned char> data; // every record's data bytes, in order
};

// The context must be the visits object handed to read_patch as its last argument. The data bytes
// are copied, so the later check does not depend on how long the reader keeps its buffer.
void visit(void* context, int64_t position, int64_t offset, const unsigned char* data,
    const unsigned char* undo, unsigned length)
{
    visits* seen = static_cast<visits*>(context);
    seen->records.push_back({ position, offset, length, undo != nullptr });
    seen->data.insert(seen->data.end(), data, data + length);
}

// Starts at the last byte, so each shift makes room for the next lower one: 34 12 with count 2
// gives 0x12, then 0x1234. The callers pass 2, 4 or 8, which fit in 64 bits.
NOT_GUIDING_THE_FUZZER uint64_t little_endian(const unsigned char* at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// The patch as its bytes say, worked out here apart from the reader.
NOT_GUIDING_THE_FUZZER void check_taken_patch(
    const std::vector<unsigned char>& bytes, const patch_summary& summary, const visits& seen)
{
    bool ppf3 = summary.format == PATCH_PPF3;
    bool ppf1 = summary.format == PATCH_PPF1;
    fuzz::check(
        std::memcmp(bytes.data(), ppf3 ? "PPF30" : ppf1 ? "PPF10" : "PPF20", 5) == 0, "magic");
    // PPF 1.0: magic, method, description, and the records at once; it has no trailer.
    size_t header = ppf3 ? (bytes[57] == 1 ? 60 + 1024 : 60) : ppf1 ? 56 : 1084;
    fuzz::check(!ppf1 || !summary.has_diz, "a PPF 1.0 trailer");
    // A record's head is its offset, 8 bytes in PPF 3.0 and 4 before, and one length byte.
    size_t head = ppf3 ? 9 : 5;
    // With undo, as many undo bytes follow the data bytes, so a record's body counts twice.
    size_t copies = ppf3 && bytes[58] == 1 ? 2 : 1;
    fuzz::check(summary.file_size == static_cast<int64_t>(bytes.size()), "file size");
    fuzz::check(summary.has_undo == (copies == 2), "undo flag");

    // This has to hold before end is used as an index and in the unsigned subtractions below,
    // which would wrap if end lay before the header's end.
    size_t end = static_cast<size_t>(summary.records_end);
    fuzz::check(end >= header && end <= bytes.size(), "records end");
    // The trailer is an 18-byte begin marker, the text, a 16-byte end marker and the text's
    // length, in 2 bytes for PPF 3.0 and 4 otherwise.
    if (summary.has_diz) {
        size_t length_size = ppf3 ? 2 : 4;
        fuzz::check(std::memcmp(&bytes[end], "@BEGIN_FILE_ID.DIZ", 18) == 0, "begin marker");
        // Worked out from the file's end, while the begin marker is placed from the records' end.
        // The two must meet: with 10 bytes of text, tail is end + 28.
        size_t tail = bytes.size() - length_size - 16;
        fuzz::check(std::memcmp(&bytes[tail], "@END_FILE_ID.DIZ", 16) == 0, "end marker");
        uint64_t length
            = little_endian(&bytes[bytes.size() - length_size], static_cast<int>(length_size));
        if (!ppf3)
            length = static_cast<uint32_t>(length);
        fuzz::check(end + 18 + length == tail, "trailer length");
        fuzz::check(summary.diz_length == static_cast<int32_t>(length), "trailer length field");
        // Only an uncut text can be compared whole. Zero bytes at its end are dropped first: "AB"
        // and two zeros gives "AB", and a text of zeros alone gives an empty one.
        if (!summary.diz_text_cut) {
            std::string text(reinterpret_cast<const char*>(&bytes[end + 18]), length);
            size_t kept = text.find_last_not_of('\0');
            text.resize(kept == std::string::npos ? 0 : kept + 1);
            fuzz::check(text == summary.diz_text, "trailer text");
        }
    } else {
        fuzz::check(end == bytes.size(), "records run to the end without a trailer");
    }

    // Start of the next record, found from the lengths alone and never from the position the
    // reader gave.
    size_t at = header;
    uint64_t data_bytes = 0;
    std::vector<unsigned char> data;
    for (const visited_record& record : seen.records) {
        fuzz::check(record.position == static_cast<int64_t>(at), "record position");
        // Tested before the length byte is read. The subtraction cannot wrap, as the check on the
        // record's body keeps at from passing end.
        fuzz::check(end - at >= head, "record head inside the records");
        unsigned length = bytes[at + head - 1];
        fuzz::check(record.length == length, "record length");
        fuzz::check(!ppf3 || length > 0, "PPF 3.0 record of length 0 taken");
        // A PPF 3.0 record of length 4 with undo takes 9 + 2 * 4 = 17 bytes.
        fuzz::check(end - at - head >= copies * length, "record inside the records");
        uint64_t offset = little_endian(&bytes[at], static_cast<int>(head - 1));
        // The 4-byte offsets are signed, so FF FF FF FF is expected as -1 and not as 4294967295.
        int64_t expected = ppf3 ? static_cast<int64_t>(offset)
                                : static_cast<int32_t>(static_cast<uint32_t>(offset));
        fuzz::check(record.offset == expected, "record offset");
        fuzz::check(record.has_undo == (copies == 2), "undo bytes given");
        data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + head),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + head + length));
        data_bytes += length;
        at += head + copies * length;
    }
    // Also catches a record the reader passed over at the end, since at would then stop short of
    // end.
    fuzz::check(at == end, "records fill their part of the file");
    fuzz::check(data == seen.data, "record data");
    fuzz::check(summary.record_count == seen.records.size(), "record count");
    fuzz::check(summary.data_bytes == data_bytes, "data bytes");
    // Without records all three stay 0. Otherwise the first record sets lowest and highest, so
    // that the starting 0 is not taken for an offset.
    int64_t lowest = 0, highest = 0, reach = 0;
    for (size_t i = 0; i < seen.records.size(); ++i) {
        int64_t offset = seen.records[i].offset;
        lowest = i == 0 || offset < lowest ? offset : lowest;
        highest = i == 0 || offset > highest ? offset : highest;
        // A record at a negative offset does not count towards the reach. The end is held at
        // INT64_MAX by a test made before the addition, because signed overflow is undefined.
        if (offset >= 0) {
            int64_t record_end = offset > INT64_MAX - seen.records[i].length
                ? INT64_MAX
                : offset + seen.records[i].length;
            reach = record_end > reach ? record_end : reach;
        }
    }
    fuzz::check(summary.lowest_offset == lowest && summary.highest_offset == highest, "offsets");
    fuzz::check(summary.highest_end == reach, "highest end");
}

NOT_GUIDING_THE_FUZZER void check_image_fit(
    const patch_summary& summary, const image_fit& fit, int64_t image_size)
{
    fuzz::check(fit.image_size == image_size, "image size");
    fuzz::check(fit.records_outside <= summary.record_count, "records outside");
    // A record outside the image counts as differing too, so the differing ones lie between those
    // outside and all of them.
    fuzz::check(fit.records_differing >= fit.records_outside
            && fit.records_differing <= summary.record_count,
        "records differing");
    fuzz::check(
        fit.block_at == (summary.format == PATCH_PPF3 && summary.image_type == 1 ? 0x80A0 : 0x9320),
        "where the check block is compared");
    // Holds one way only: a match needs 1024 bytes from block_at on, but an image with that room
    // need not match. The empty and the 100-byte image can never match.
    fuzz::check(!fit.block_matches || image_size >= fit.block_at + 1024, "block outside matched");
    // A size or block that is not compared cannot spoil the fit, while a single record outside the
    // image does.
    fuzz::check(fit.fits
            == ((!fit.compares_size || fit.size_matches)
                && (!fit.compares_block || fit.block_matches) && fit.records_outside == 0),
        "fits");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::enter_work_folder(argc, argv);
    fuzz::write_file(IMAGES[0], {});
    std::vector<unsigned char> image(100, 0x11);
    fuzz::write_file(IMAGES[1], image);
    // Room for the check block at either place; its bytes a pattern records can meet.
    image.resize(0x9320 + 1024 + 4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i % 7);
    fuzz::write_file(IMAGES[2], image);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    fuzz::write_file(PATCH, bytes);
    patch_summary summary;
    std::string error;
    visits seen;
    bool taken = read_patch(PATCH, &summary, &error, visit, &seen);
    // A refused patch ends the run here, as its summary and visited records are not held to
    // anything.
    if (!taken) {
        fuzz::check(!error.empty(), "a refused patch says why");
        return 0;
    }
    fuzz::check(error.empty(), "a taken patch has no fault");
    check_taken_patch(bytes, summary, seen);

    // Chosen by the input's size alone, so an input meets the same image each time it is replayed.
    const char* image = IMAGES[size % 3];
    patch_summary again;
    image_fit fit;
    // This reads the patch a second time, into a summary of its own, whose record count must agree
    // with the first reading.
    fuzz::check(compare_with_image(PATCH, image, &again, &fit, &error), "compared: " + error);
    fuzz::check(again.record_count == summary.record_count, "the same patch read twice");
    check_image_fit(again, fit, static_cast<int64_t>(fuzz::read_file(image).size()));
    return 0;
}
