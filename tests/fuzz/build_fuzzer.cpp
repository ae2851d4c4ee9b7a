// A whole Create PPF job from a fuzzed insert list (or one insert, with the list empty):
// files of many sizes, missing ones, any mode, values up to and past the last image
// position, file_id.diz of every size, Yes or No to every question. Either every inserted
// file's bytes land where its mode and value say, checked by the tests' own applier, or
// the build is refused with its message and leaves no file and the earlier patch whole.
#include <fuzzer/FuzzedDataProvider.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/state.h"
#include "fuzz/fuzz_support.h"
#include "inserts/insert_list.h"
#include "patch/build.h"
#include "support/applier.h"
#include "support/quiet_platform.h"

namespace {

// The first FILES_ON_DISK names are written to disk in each run. The other two are a name with no
// file and a directory, and the model expects "not found" for both.
const char* const FILE_NAMES[] = { "a.bin", "b.bin", "c.bin", "missing.bin", "folder" };
const size_t FILES_ON_DISK = 3;
// Lengths on both sides of 255, the most data one record's length byte can count, and of 2048, a
// sector's data: 510 is two full records, 2303 a sector and one full record, 4096 + 7 two sectors
// and a tail.
const size_t SIZES[] = { 0, 1, 254, 255, 256, 510, 2047, 2048, 2049, 2303, 4096 + 7 };
const std::vector<unsigned char> EARLIER = { 'e', 'a', 'r', 'l', 'i', 'e', 'r' };
// Beyond this an image is checked position by position instead of as a whole.
constexpr int64_t WHOLE_IMAGE_LIMIT = 2 << 20;

struct insert {
    std::string path;
    insert_mode mode;
    int32_t value;
};

// Bytes run from 1 to 251 and are never zero, so trailer_for trims nothing from a file_id.diz made
// here. The sequence repeats after 251 bytes, so data shifted by 255 or by 2048 does not match
// itself and a misplaced chunk shows.
NOT_GUIDING_THE_FUZZER std::vector<unsigned char> pattern(size_t size, uint8_t seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) % 251 + 1);
    return bytes;
}

// Four draws in six give 0 to 3, of which 1 to 3 are valid; the rest reach for a byte or a whole
// 32-bit number, most of which the build must refuse.
insert_mode take_mode(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 5)) {
    case 4:
        return input.ConsumeIntegral<uint8_t>(); // what a project file may hold
    case 5:
        return input.ConsumeIntegral<int32_t>();
    default:
        return input.ConsumeIntegralInRange(0, 3);
    }
}

int32_t take_value(FuzzedDataProvider& input, insert_mode mode)
{
    // Small values keep the image small enough to compare whole: sector 300 starts near 300 * 2352
    // = 705600. A sector up to 700000 can lie far out and leads to the position-by-position check
    // instead.
    switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return input.ConsumeIntegralInRange(0, 300);
    case 1:
        return input.ConsumeIntegralInRange(0, 700000);
    case 2: // the last positions that still take a file, and just past them
        // ISO sector 1048575 starts at 2147481600, so 2048 bytes end exactly on INT32_MAX and 2049
        // do not fit. The start itself stays in range; the file's length decides which side of the
        // limit is met.
        if (mode == INSERT_ISO_SECTOR)
            return 1048575 - input.ConsumeIntegralInRange(0, 4);
        if (mode == INSERT_BIN_SECTOR)
            return 913045 - input.ConsumeIntegralInRange(0, 4);
        return INT32_MAX - input.ConsumeIntegralInRange(0, 10000);
    // A negative start is refused for a file with bytes in it, but an empty file is accepted
    // there.
    case 3:
        return -input.ConsumeIntegralInRange(1, 3000);
    default:
        return input.ConsumeIntegral<int32_t>();
    }
}

insert take_insert(FuzzedDataProvider& input)
{
    insert i;
    i.path = FILE_NAMES[input.ConsumeIntegralInRange<size_t>(0, std::size(FILE_NAMES) - 1)];
    i.mode = take_mode(input);
    i.value = take_value(input, i.mode);
    return i;
}

// Maps an offset in the data to one in an image of 2352-byte raw sectors, whose 2048 data bytes
// begin at byte 24. Logical 2050 is byte 2 of sector 1: 2352 + 24 + 2 = 2378. The offset must not
// be negative, which fits() tests before it calls this.
int64_t image_position(insert_mode mode, int64_t logical)
{
    if (mode == INSERT_BIN_SECTOR)
        return logical / 2048 * 2352 + 24 + logical % 2048;
    return logical;
}

// The product is taken in 64 bits because sector 1048576 already gives 2147483648, one more than
// an int32_t holds.
int64_t logical_start(insert_mode mode, int32_t value)
{
    return mode == INSERT_ABSOLUTE_OFFSET ? value : static_cast<int64_t>(value) * 2048;
}

bool fits(insert_mode mode, int32_t value, size_t size)
{
    // An empty file writes nothing, so any value will do, even a negative one; it also has no last
    // byte for the test below to look at.
    if (size == 0)
        return true;
    int64_t start = logical_start(mode, value);
    // Positions rise with the offset, so testing the last byte covers the whole file. BIN sector
    // 913045 has its data at 2147481864: 1784 bytes end on INT32_MAX, 1785 go past it.
    return start >= 0 && image_position(mode, start + static_cast<int64_t>(size) - 1) <= INT32_MAX;
}

// Zero bytes at the end of the text are dropped and a single one is put back; zeros inside it
// stay. The length, lowest byte first, counts the text and that zero. Twenty zero bytes thus
// become a text of length 1 in a trailer of 18 + 1 + 16 + 4 = 39 bytes.
std::vector<unsigned char> trailer_for(const std::vector<unsigned char>& diz)
{
    size_t kept = diz.size();
    while (kept > 0 && diz[kept - 1] == 0)
        --kept;
    std::string head = "@BEGIN_FILE_ID.DIZ", tail = "@END_FILE_ID.DIZ";
    std::vector<unsigned char> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), diz.begin(), diz.begin() + static_cast<std::ptrdiff_t>(kept));
    bytes.push_back(0);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>((kept + 1) >> (8 * i)));
    return bytes;
}

// Every file the job may meet, and the earlier patch at its path.
struct stage {
    // A name absent from this map is one the model reports as not found.
    std::map<std::string, std::vector<unsigned char>> files;
    std::vector<unsigned char> diz;
    // Kept apart from diz, since a file_id.diz may exist and be empty; the question is due even
    // then.
    bool has_diz;
    // Either spelling is written to disk, yet expected_outcome does not look at it: both must be
    // found, and the messages name it in lower case.
    std::string diz_name;
};

void clear_work_folder()
{
    for (const std::string& name : fuzz::folder_names()) {
        // The error code overload keeps a failed removal from throwing.
        std::error_code error;
        std::filesystem::remove_all(name, error);
    }
}

struct outcome {
    std::vector<quiet::message_box> messages;
    bool created = false;
    // These point into the caller's list and single insert, which must stay alive and unmoved
    // until check_patch is done.
    std::vector<const insert*> written; // in the order their records must stand
    bool trailer = false;
    const insert* last = nullptr; // current_insert after a list build
};

// The job as its messages describe it, worked out from the inputs alone.
outcome expected_outcome(const stage& s, const std::vector<insert>& list, const insert& single,
    const std::string& patch, bool yes)
{
    outcome o;
    bool list_mode = !list.empty();
    std::vector<const insert*> order;
    if (list_mode)
        for (const insert& i : list)
            order.push_back(&i);
    else
        order.push_back(&single);

    size_t bytes = 0;
    for (const insert* i : order) {
        // Set before the insert is judged, so a refused one counts as the last handled too, also
        // when the answer No ends the job there.
        if (list_mode)
            o.last = i;
        auto file = s.files.find(i->path);
        // One reason per insert, in this order: a missing file with an invalid mode is reported as
        // missing only.
        std::string refusal;
        if (file == s.files.end())
            refusal = "File " + i->path + " not found!";
        else if (i->mode < 1 || i->mode > 3)
            refusal = "Invalid insert mode for file " + i->path + "!";
        else if (!fits(i->mode, i->value, file->second.size()))
            refusal = "File " + i->path + " does not fit at that position!";
        if (refusal.empty()) {
            o.written.push_back(i);
            bytes += file->second.size();
            continue;
        }
        // A single insert has no next file to go on to, so its refusal is a plain error and no
        // question.
        if (!list_mode) {
            o.messages.push_back({ refusal, "sectorsmith", MB_ICONERROR });
            return o;
        }
        o.messages.push_back(
            { refusal + " Continuing with next file?", "sectorsmith", MB_ICONWARNING | MB_YESNO });
        if (!yes)
            return o;
    }
    // Reached when all inserts were skipped or those accepted are empty. It comes before the
    // file_id.diz question, which is then not asked.
    if (bytes == 0) {
        o.messages.push_back(
            { "Nothing to insert! File " + patch + " not created!", "sectorsmith", MB_ICONERROR });
        return o;
    }
    if (s.has_diz) {
        o.messages.push_back({ "file_id.diz found in current_directory. Add to PPF file?",
            "sectorsmith", MB_ICONQUESTION | MB_YESNO });
        // The limit is on the file's size on disk, before trailing zeros are trimmed: 3072 bytes
        // are added, 3073 bring the warning and a patch without trailer. With No there is neither.
        if (yes && s.diz.size() > 3072)
            o.messages.push_back(
                { "file_id.diz size is greater than 3072 bytes! file_id.diz not added!",
                    "sectorsmith", MB_ICONWARNING });
        o.trailer = yes && s.diz.size() <= 3072;
    }
    o.messages.push_back({ "File " + patch + " created!", "OK", MB_ICONINFORMATION });
    o.created = true;
    return o;
}

std::string describe(const std::vector<quiet::message_box>& messages)
{
    std::string all;
    for (const quiet::message_box& m : messages)
        all += "[" + m.text + " | " + m.caption + " | " + std::to_string(m.style) + "] ";
    return all;
}

NOT_GUIDING_THE_FUZZER void check_patch(
    const stage& s, const outcome& o, const std::vector<unsigned char>& patch)
{
    // The size is tested first so that memcmp does not read past a short patch; the fixed offsets
    // below count on these 1084 bytes too.
    fuzz::check(patch.size() >= 1084 && std::memcmp(patch.data(), "PPF20\x01", 6) == 0,
        "no PPF 2.0 header");
    fuzz::check(std::memcmp(patch.data() + 6, patch_description, DESCRIPTION_SIZE) == 0,
        "header description differs");
    // Four bytes of image size and 1024 of check block, left zero by the build.
    fuzz::check(std::vector<unsigned char>(patch.begin() + 56, patch.begin() + 1084)
            == std::vector<unsigned char>(1028, 0),
        "image size or check block not zero");

    // Without a trailer this stays empty: the comparison below then holds trivially, and the
    // records must run to the end of the patch.
    std::vector<unsigned char> trailer
        = o.trailer ? trailer_for(s.diz) : std::vector<unsigned char>();
    fuzz::check(patch.size() >= 1084 + trailer.size()
            && std::equal(trailer.begin(), trailer.end(),
                patch.end() - static_cast<std::ptrdiff_t>(trailer.size())),
        "trailer differs");
    fuzz::check(
        records_end(patch) == patch.size() - trailer.size(), "records do not end at the trailer");

    std::vector<patch_record> records = read_records(patch);
    // One past the highest position a record writes. It decides how the result is compared and how
    // large the test image must be.
    int64_t extent = 0;
    for (const patch_record& r : records) {
        fuzz::check(r.offset >= 0, "a record aims before the image");
        extent = std::max<int64_t>(
            extent, static_cast<int64_t>(r.offset) + static_cast<int64_t>(r.data.size()));
    }
    // Where every byte must land, in order: a later insert overwrites an earlier one.
    auto place = [&o, &s](auto&& put) {
        for (const insert* i : o.written) {
            const std::vector<unsigned char>& bytes = s.files.at(i->path);
            int64_t start = logical_start(i->mode, i->value);
            for (size_t k = 0; k < bytes.size(); ++k)
                put(image_position(i->mode, start + static_cast<int64_t>(k)), bytes[k]);
        }
    };
    if (extent > WHOLE_IMAGE_LIMIT) {
        // Far out in the image: the records replayed position by position.
        std::map<int64_t, unsigned char> wanted, landed;
        // Assigning through the map lets a later insert replace an earlier one's byte, as the
        // records do below. Comparing whole maps finds missing and surplus positions as well as
        // wrong bytes.
        place([&wanted](int64_t at, unsigned char byte) { wanted[at] = byte; });
        for (const patch_record& r : records)
            for (size_t k = 0; k < r.data.size(); ++k)
                landed[static_cast<int64_t>(r.offset) + static_cast<int64_t>(k)] = r.data[k];
        fuzz::check(landed == wanted, "the records place other bytes than the inserts hold");
    } else {
        // The applier on an image whose every byte is known: nothing else may change.
        std::vector<unsigned char> image(static_cast<size_t>(extent) + 4096);
        // The 4096 bytes past the extent are filled as well, so a write beyond the last record's
        // end would show.
        for (size_t k = 0; k < image.size(); ++k)
            image[k] = static_cast<unsigned char>(k * 13 + 5);
        std::vector<unsigned char> expected = image;
        // Cleared when an insert's byte falls outside even the spare 4096 bytes; one that falls
        // within them without a record is left to the image comparison.
        bool inside = true;
        place([&](int64_t at, unsigned char byte) {
            if (at >= static_cast<int64_t>(expected.size()))
                inside = false;
            else
                expected[static_cast<size_t>(at)] = byte;
        });
        fuzz::check(inside, "an inserted byte has no record");
        fuzz::check(apply_patch(patch, &image), "the applier refused the patch");
        fuzz::check(image == expected, "the applied image differs");
    }
    // No test is running here, so googletest files the applier's failed expectations under its ad
    // hoc result. Unless asked for, they would not stop the fuzzer.
    fuzz::check(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed(),
        "the applier found the patch malformed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::enter_work_folder(argc, argv);
    return 0;
}

// Draws the whole job first, then lays out the folder and the global state, runs the build, and
// holds its messages, files and current_insert against expected_outcome. State lives on from one
// input to the next in the same process, so each run sets all it uses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    bool yes = input.ConsumeBool();
    // A name without an extension gains .ppf, while fix.out is kept as it is; the messages and the
    // file on disk must carry the resulting name.
    std::string chosen = input.ConsumeBool() ? "fix" : "fix.out";
    std::string patch = chosen == "fix" ? "fix.ppf" : chosen;

    stage s;
    for (size_t f = 0; f < FILES_ON_DISK; ++f) {
        // The upper bound is inclusive: the one value past the end of SIZES stands for a free
        // length up to 8000.
        size_t kind = input.ConsumeIntegralInRange<size_t>(0, std::size(SIZES));
        size_t length
            = kind < std::size(SIZES) ? SIZES[kind] : input.ConsumeIntegralInRange<size_t>(0, 8000);
        s.files[FILE_NAMES[f]] = pattern(length, input.ConsumeIntegral<uint8_t>());
    }
    // 0 is no file, 1 bytes from the input, 2 and 3 the two sides of the size limit, 4 an empty
    // file, 5 zero bytes only.
    int diz_kind = input.ConsumeIntegralInRange(0, 5);
    s.has_diz = diz_kind != 0;
    s.diz_name = input.ConsumeBool() ? "file_id.diz" : "FILE_ID.DIZ";
    if (diz_kind == 2 || diz_kind == 3)
        s.diz = pattern(diz_kind == 2 ? 3072 : 3073, 3);
    else if (diz_kind == 5)
        s.diz.resize(20); // nothing but zero bytes

    int count = input.ConsumeIntegralInRange(0, 6);
    std::vector<insert> list;
    for (int i = 0; i < count; ++i)
        list.push_back(take_insert(input));
    insert single = take_insert(input);
    std::string description = input.ConsumeBytesAsString(DESCRIPTION_SIZE);
    // Takes everything left of the input, so it has to be the last draw.
    if (diz_kind == 1)
        s.diz = input.ConsumeRemainingBytes<unsigned char>();

    clear_work_folder();
    for (const auto& [name, bytes] : s.files)
        fuzz::write_file(name, bytes);
    std::filesystem::create_directory("folder");
    if (s.has_diz)
        fuzz::write_file(s.diz_name, s.diz);
    // With a patch already in place, the folder holds the same names after a build that succeeds
    // as after one that is refused, and one comparison serves both.
    fuzz::write_file(patch, EARLIER);
    std::vector<std::string> before = fuzz::folder_names();

    quiet::reset();
    quiet::answer_questions_with(yes ? IDYES : IDNO);
    list_clear();
    for (const insert& i : list)
        list_append(quiet::dialog(), i.path.c_str(), i.mode, i.value);
    // Drops whatever filling the list has shown, so only the build's own messages are compared.
    quiet::forget_shown();
    // Cleared to the end because the check after the build compares all PATH_SIZE bytes, and a
    // longer path from an earlier input would leave its tail.
    std::memset(current_insert.path, 0, PATH_SIZE);
    std::memcpy(current_insert.path, single.path.c_str(), single.path.size());
    current_insert.mode = single.mode;
    current_insert.value = single.value;
    std::memset(patch_description, 0, DESCRIPTION_SIZE);
    std::memcpy(patch_description, description.data(), description.size());
    std::memset(patch_path, 0, sizeof patch_path);
    std::memcpy(patch_path, chosen.c_str(), chosen.size());

    build_patch(quiet::dialog());

    outcome o = expected_outcome(s, list, single, patch, yes);
    const std::vector<quiet::message_box>& shown = quiet::shown();
    // Equal counts are required first, which keeps the index valid in both lists; the loop stops
    // at the first difference.
    bool same = shown.size() == o.messages.size();
    for (size_t i = 0; same && i < shown.size(); ++i)
        same = shown[i].text == o.messages[i].text && shown[i].caption == o.messages[i].caption
            && shown[i].style == o.messages[i].style;
    fuzz::check(same, "messages " + describe(shown) + "where " + describe(o.messages) + "were due");
    fuzz::check(fuzz::folder_names() == before, "the build left another file or removed one");

    // After a list build current_insert must hold the last entry handled; after a single one it
    // must be unchanged.
    const insert& now = o.last ? *o.last : single;
    std::string held(current_insert.path, PATH_SIZE);
    fuzz::check(held == now.path + std::string(PATH_SIZE - now.path.size(), '\0')
            && current_insert.mode == now.mode && current_insert.value == now.value,
        "current_insert does not hold the last insert handled");

    std::vector<unsigned char> bytes = fuzz::read_file(patch);
    if (o.created)
        check_patch(s, o, bytes);
    else
        fuzz::check(bytes == EARLIER, "a refused build changed the earlier patch");
    list_clear();
    return 0;
}
