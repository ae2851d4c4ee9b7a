// Builds made against a fuzzed image: raw sectors of every kind (form 2 with and without
// an EDC, audio, a last sector cut short) or 2048-byte sectors, and entries by sector,
// by offset or as XA streams of 2336-byte sectors over mode 2 ones, that mostly repeat
// what they cover. Applied by the tests' own applier, the image
// must hold every entry's bytes as the last one to write them put them, each touched data
// sector must carry check data of the kind it then has (kept as given where it is right
// already), nothing else may change, no record may carry only bytes the image holds, and
// the undo data must take it all back out.
#include <fuzzer/FuzzedDataProvider.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/state.h"
#include "fuzz/fuzz_support.h"
#include "image/raw_sector.h"
#include "inserts/insert_list.h"
#include "patch/build.h"
#include "support/applier.h"
#include "support/quiet_platform.h"
#include "support/raw_image.h"

namespace {

using bytes = std::vector<unsigned char>;

const char IMAGE[] = "image.bin";
const char PATCH[] = "fix.ppf";
const unsigned char FORM1[4] = { 0, 0, 0x08, 0 };
const unsigned char FORM2[4] = { 1, 1, 0x64, 0 };

struct entry {
    std::string path;
    insert_mode mode;
    int32_t value;
    size_t start; // where its first byte lands in the image
    bool sectored; // byte i lands in sector value + i / unit, start's offset into it
    size_t unit = 2048; // 2336 for an XA stream, which starts 16 bytes into its sector
    bool xa = false;
};

NOT_GUIDING_THE_FUZZER bytes pattern(size_t size, uint8_t seed)
{
    bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>((i * 29 + seed) % 253);
    return data;
}

// A raw image of sectors of the kinds the input picks; sector 0 is form 1, so that the
// image reads as raw. Perhaps a last sector cut short.
NOT_GUIDING_THE_FUZZER bytes raw_image(FuzzedDataProvider& input, std::vector<sector_kind>* kinds)
{
    // Even cut short, it holds the check block at 0x9320.
    size_t sectors = input.ConsumeIntegralInRange<size_t>(18, 22);
    bytes image(sectors * RAW_SECTOR_BYTES);
    for (size_t s = 0; s < sectors; ++s) {
        int pick = s == 0 ? 0 : input.ConsumeIntegralInRange(0, 4);
        sector_kind kind = pick == 0 ? SECTOR_MODE2_FORM1
            : pick == 1              ? SECTOR_MODE1
            : pick == 4              ? SECTOR_NOT_DATA
                                     : SECTOR_MODE2_FORM2;
        bytes data = pattern(2324, static_cast<uint8_t>(s));
        unsigned char* sector = &image[s * RAW_SECTOR_BYTES];
        make_raw_sector(sector, static_cast<int64_t>(s), kind,
            kind == SECTOR_MODE2_FORM2 ? FORM2 : FORM1, data.data());
        if (pick == 3)
            std::memset(sector + 2348, 0, 4); // form 2 without an EDC
        if (kind == SECTOR_NOT_DATA)
            std::memcpy(sector, data.data(), RAW_SECTOR_BYTES / 2); // audio
        kinds->push_back(kind);
    }
    if (input.ConsumeIntegralInRange(0, 7) == 0)
        image.resize(image.size() - input.ConsumeIntegralInRange<size_t>(1, RAW_SECTOR_BYTES - 1));
    return image;
}

NOT_GUIDING_THE_FUZZER bytes iso_image(FuzzedDataProvider& input)
{
    size_t sectors = input.ConsumeIntegralInRange<size_t>(19, 24);
    bytes image = pattern(sectors * 2048, input.ConsumeIntegral<uint8_t>());
    std::memcpy(&image[16 * 2048 + 1], "CD001", 5);
    return image;
}

// An entry the build takes: by sector into sectors of one data kind, or by offset
// anywhere inside the image. Its bytes are those it covers, with runs changed.
entry take_entry(FuzzedDataProvider& input, const bytes& image, bool raw,
    const std::vector<sector_kind>& kinds, size_t index, bytes* data)
{
    entry e { "e" + std::to_string(index) + ".bin", INSERT_ABSOLUTE_OFFSET, 0, 0, false };
    size_t size = 0;
    if (input.ConsumeBool()) {
        // Whole sectors only: a raw image cut short has no last sector to take data.
        size_t sectors = image.size() / (raw ? RAW_SECTOR_BYTES : 2048);
        size_t first = input.ConsumeIntegralInRange<size_t>(0, sectors - 1);
        size_t count = 1;
        e.xa = raw && input.ConsumeBool();
        auto mode2 = [&](size_t s) {
            return kinds[s] == SECTOR_MODE2_FORM1 || kinds[s] == SECTOR_MODE2_FORM2;
        };
        // Sector 0 is form 1.
        while (e.xa && !mode2(first))
            first = (first + 1) % sectors;
        while (raw && !e.xa && kinds[first] != SECTOR_MODE1 && kinds[first] != SECTOR_MODE2_FORM1)
            first = (first + 1) % sectors;
        while (first + count < sectors && count < 3 && input.ConsumeBool()
            && (!raw || (e.xa ? mode2(first + count) : kinds[first + count] == kinds[first])))
            ++count;
        e.mode = raw ? INSERT_BIN_SECTOR : INSERT_ISO_SECTOR;
        e.value = static_cast<int32_t>(first);
        e.sectored = raw;
        e.unit = e.xa ? 2336 : 2048;
        e.start = raw ? first * RAW_SECTOR_BYTES
                + (e.xa                                ? 16
                        : kinds[first] == SECTOR_MODE1 ? 16
                                                       : 24)
                      : first * 2048;
        // A stream is whole sectors.
        size = e.xa ? count * e.unit : input.ConsumeIntegralInRange<size_t>(1, count * 2048);
    } else {
        e.start = input.ConsumeIntegralInRange<size_t>(0, image.size() - 1);
        e.value = static_cast<int32_t>(e.start);
        size = input.ConsumeIntegralInRange<size_t>(
            1, std::min<size_t>(image.size() - e.start, 3 * RAW_SECTOR_BYTES));
    }
    data->resize(size);
    for (size_t i = 0; i < size; ++i)
        (*data)[i] = image[e.sectored ? e.start + i / e.unit * RAW_SECTOR_BYTES + i % e.unit
                                      : e.start + i];
    for (int runs = input.ConsumeIntegralInRange(0, 3); runs > 0; --runs) {
        size_t from = input.ConsumeIntegralInRange<size_t>(0, size - 1);
        size_t length = input.ConsumeIntegralInRange<size_t>(1, std::min<size_t>(size - from, 300));
        uint8_t seed = input.ConsumeIntegral<uint8_t>();
        for (size_t i = from; i < from + length; ++i)
            (*data)[i] = static_cast<unsigned char>((*data)[i] ^ (seed | 1));
    }
    return e;
}

NOT_GUIDING_THE_FUZZER void place(
    bytes* image, const entry& e, const bytes& data, std::vector<bool>* touched, size_t block)
{
    for (size_t i = 0; i < data.size(); ++i) {
        size_t at = e.sectored ? e.start + i / e.unit * RAW_SECTOR_BYTES + i % e.unit : e.start + i;
        (*image)[at] = data[i];
        (*touched)[at / block] = true;
    }
}

NOT_GUIDING_THE_FUZZER size_t check_area_start(sector_kind kind)
{
    return kind == SECTOR_MODE2_FORM2 ? 2348 : sector_check_data_start(kind);
}

// The image as patched against what the entries make of it: sectors untouched, not data,
// or with check data that is right as the entries leave them must be just that; other
// data sectors must be that up to their check data, which must then be right.
NOT_GUIDING_THE_FUZZER void check_image(
    const bytes& after, const bytes& expected, const std::vector<bool>& touched, bool raw)
{
    size_t block = raw ? RAW_SECTOR_BYTES : 2048;
    for (size_t at = 0; at < after.size(); at += block) {
        size_t size = std::min(block, after.size() - at);
        const unsigned char* want = &expected[at];
        const unsigned char* got = &after[at];
        if (!raw || !touched[at / block] || size < RAW_SECTOR_BYTES) {
            fuzz::check(std::memcmp(want, got, size) == 0, "a sector differs from the entries'");
            continue;
        }
        sector_kind kind = raw_sector_kind(want);
        if (kind == SECTOR_NOT_DATA || raw_sector_checks_ok(want)) {
            fuzz::check(std::memcmp(want, got, size) == 0, "a sector not kept as given");
            continue;
        }
        fuzz::check(std::memcmp(want, got, check_area_start(kind)) == 0,
            "a data sector differs from the entries' before its check data");
        fuzz::check(raw_sector_checks_ok(got), "a data sector's check data is wrong");
    }
}

NOT_GUIDING_THE_FUZZER void check_patch(const bytes& patch, const bytes& image,
    const bytes& expected, const std::vector<bool>& touched, bool raw, bool undo)
{
    std::vector<patch_record> records = read_records(patch);
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const patch_record& r : records) {
        fuzz::check(!r.data.empty(), "a record of length 0");
        fuzz::check(r.offset >= 0 && static_cast<size_t>(r.offset) + r.data.size() <= image.size(),
            "a record outside the image");
        auto at = image.begin() + r.offset;
        fuzz::check(!std::equal(r.data.begin(), r.data.end(), at),
            "a record carries only bytes the image holds");
        spans.push_back({ r.offset, r.offset + static_cast<int64_t>(r.data.size()) });
    }
    // A patch that would end like a trailer may end in one record written twice.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        fuzz::check(
            spans[i].first >= spans[i - 1].second || spans[i] == spans[i - 1], "records overlap");

    bytes after = image;
    fuzz::check(apply_patch(patch, &after), "the applier refused the patch");
    check_image(after, expected, touched, raw);
    if (undo) {
        fuzz::check(apply_patch(patch, &after, true), "the applier refused the undo data");
        fuzz::check(after == image, "the undo data does not give the image back");
    }
    fuzz::check(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed(),
        "the applier found the patch malformed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::enter_work_folder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    bool raw = input.ConsumeBool();
    std::vector<sector_kind> kinds;
    const bytes image = raw ? raw_image(input, &kinds) : iso_image(input);
    build_options options;
    options.format = input.ConsumeBool() ? PATCH_PPF3 : PATCH_PPF2;
    options.undo = options.format == PATCH_PPF3 && input.ConsumeBool();
    options.image_path = IMAGE;

    list_clear();
    quiet::reset();
    bytes expected = image;
    size_t block = raw ? RAW_SECTOR_BYTES : 2048;
    std::vector<bool> touched(image.size() / block + 1, false);
    std::vector<entry> entries;
    size_t count = input.ConsumeIntegralInRange<size_t>(1, 4);
    for (size_t i = 0; i < count; ++i) {
        bytes bytes_of;
        entries.push_back(take_entry(input, image, raw, kinds, i, &bytes_of));
        fuzz::write_file(entries.back().path, bytes_of);
        place(&expected, entries.back(), bytes_of, &touched, block);
        if (entries.back().xa)
            options.xa_streams.push_back(count > 1 ? static_cast<int64_t>(i) : -1);
    }
    if (count > 1) {
        for (const entry& e : entries)
            list_append(quiet::dialog(), e.path.c_str(), e.mode, e.value);
    } else {
        std::memset(current_insert.path, 0, PATH_SIZE);
        std::memcpy(current_insert.path, entries[0].path.c_str(), entries[0].path.size());
        current_insert.mode = entries[0].mode;
        current_insert.value = entries[0].value;
    }
    fuzz::write_file(IMAGE, image);
    fuzz::remove_file(PATCH);
    quiet::forget_shown();
    std::memset(patch_path, 0, sizeof patch_path);
    std::memcpy(patch_path, PATCH, sizeof PATCH);

    build_patch(quiet::dialog(), options);

    // An entry that reaches a raw last sector cut short is refused with where it ends.
    size_t whole = raw ? image.size() / RAW_SECTOR_BYTES : touched.size();
    bool into_cut = raw && image.size() % RAW_SECTOR_BYTES != 0 && touched[whole];
    std::string text = quiet::last_text();
    bytes patch = fuzz::read_file(PATCH);
    if (into_cut) {
        fuzz::check(text.find(" ends inside sector " + std::to_string(whole)) != std::string::npos,
            "no word of the cut last sector: " + text);
        fuzz::check(patch.empty(), "a patch despite the cut sector");
    } else if (text.rfind("Nothing to insert!", 0) == 0) {
        // Entries that repeat the image, or change only check data that is mended back.
        fuzz::check(patch.empty(), "a patch that changes nothing");
        check_image(image, expected, touched, raw);
    } else {
        fuzz::check(
            quiet::shown().size() == 1 && text == "File fix.ppf created!", "not created: " + text);
        check_patch(patch, image, expected, touched, raw, options.undo);
    }
    list_clear();
    return 0;
}
