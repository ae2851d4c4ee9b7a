// The apply path on fuzzed patches against an image in memory (files under /dev/shm):
// the first bytes choose apply or undo, --force and the image's size, the rest is the
// patch. Applied into a copy and in place, both must agree; what they leave must be the
// records laid over the image in order (undo: their undo bytes, last first), or, when
// refused, the image as it was; in place, no journal may stay behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "patch/apply.h"
#include "patch/patch_reader.h"

namespace {

struct seen_record {
    int64_t offset;
    std::vector<unsigned char> data;
    std::vector<unsigned char> undo;
};

void keep_record(void* context, int64_t, int64_t offset, const unsigned char* data,
    const unsigned char* undo, unsigned length)
{
    auto* records = static_cast<std::vector<seen_record>*>(context);
    records->push_back({ offset, std::vector<unsigned char>(data, data + length),
        undo ? std::vector<unsigned char>(undo, undo + length) : std::vector<unsigned char>() });
}

NOT_GUIDING_THE_FUZZER std::vector<unsigned char> image_of(size_t size)
{
    std::vector<unsigned char> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<unsigned char>((i * 13 + 5) % 253);
    return image;
}

NOT_GUIDING_THE_FUZZER std::vector<unsigned char> model(
    std::vector<unsigned char> image, std::vector<seen_record> records, apply_direction direction)
{
    if (direction == APPLY_UNDO)
        std::reverse(records.begin(), records.end());
    for (const seen_record& r : records) {
        const std::vector<unsigned char>& bytes = direction == APPLY_UNDO ? r.undo : r.data;
        if (bytes.empty())
            continue; // a PPF 1.0 or 2.0 record of length 0 writes nothing, wherever it is
        size_t end = static_cast<size_t>(r.offset) + bytes.size();
        if (image.size() < end)
            image.resize(end, 0);
        std::copy(bytes.begin(), bytes.end(), image.begin() + r.offset);
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::enter_work_folder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // FuzzedDataProvider takes integers from the end of the input, the patch from its start.
    FuzzedDataProvider input(data, size);
    uint8_t choice = input.ConsumeIntegral<uint8_t>();
    apply_direction direction = choice & 1 ? APPLY_UNDO : APPLY_FORWARD;
    bool force = (choice & 2) != 0;
    // Past the check block at 0x9320, or not, so both kinds of image are met.
    size_t image_size = input.ConsumeIntegralInRange<size_t>(0, 3) == 0
        ? input.ConsumeIntegralInRange<size_t>(0, 4096)
        : 0x9720 + input.ConsumeIntegralInRange<size_t>(0, 8192);
    std::vector<unsigned char> patch = input.ConsumeRemainingBytes<unsigned char>();
    const std::vector<unsigned char> image = image_of(image_size);
    fuzz::write_file("patch.ppf", patch);

    fuzz::write_file("image.bin", image);
    std::FILE* out = std::fopen("out.bin", "w+b");
    fuzz::check(out != nullptr, "cannot make out.bin");
    apply_request request;
    request.patch_path = "patch.ppf";
    request.image_path = "image.bin";
    request.direction = direction;
    request.force = force;
    request.output = out;
    apply_result copied = apply_patch(request);
    fuzz::check(std::fclose(out) == 0, "cannot close out.bin");
    fuzz::check(fuzz::read_file("image.bin") == image, "the copy's IMAGE was written");
    std::vector<unsigned char> copy = fuzz::read_file("out.bin");

    request.output = nullptr;
    apply_result placed = apply_patch(request);
    std::vector<unsigned char> after = fuzz::read_file("image.bin");
    fuzz::check(copied.status == placed.status, "a copy and in place disagree on the outcome");
    fuzz::check(
        fuzz::folder_names() == std::vector<std::string>({ "image.bin", "out.bin", "patch.ppf" }),
        "a journal or another file is left behind");

    if (placed.status != APPLY_DONE) {
        fuzz::check(after == image, "a refused patch changed the image: " + placed.detail);
        return 0;
    }
    fuzz::check(copy == after, "a copy and the image patched in place differ");
    std::vector<seen_record> records;
    patch_summary summary;
    std::string error;
    fuzz::check(read_patch("patch.ppf", &summary, &error, keep_record, &records),
        "applied a patch the reader refuses");
    for (const seen_record& r : records)
        fuzz::check(r.offset >= 0 || r.data.empty(), "applied a record before the image's start");
    fuzz::check(static_cast<int64_t>(after.size()) <= growth_limit(image_size, summary),
        "the image grew past its limit");
    fuzz::check(
        after == model(image, records, direction), "the image is not the records laid over it");
    return 0;
}
