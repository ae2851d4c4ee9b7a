// Hand-laid patches (patch_maker.h).
#include "support/patch_maker.h"

#include <algorithm>

namespace patch_maker {

// Builds a patch front to back by appending to one byte vector, with numbers going out lowest byte
// first. The format decides which header fields exist and how wide offsets and the trailer's
// length are. The input is not checked, so a caller can also get a patch that breaks the format's
// rules. Separately, the same records can be applied to an image in memory, to give the result a
// patch should produce.
static void put(bytes* out, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bytes make(const layout& form, const std::vector<record>& records)
{
    const char* magic = form.kind == PPF1 ? "PPF10" : form.kind == PPF2 ? "PPF20" : "PPF30";
    bytes out(magic, magic + 5);
    out.push_back(form.kind == PPF1 ? 0 : form.kind == PPF2 ? 1 : 2);
    std::string description = form.description;
    // Cuts a longer description and pads a shorter one: the field is exactly 50 bytes, so the
    // header's common part is 56.
    description.resize(50, '\0');
    out.insert(out.end(), description.begin(), description.end());
    bytes block = form.has_block ? form.block : bytes(1024, 0);
    block.resize(1024, 0);
    if (form.kind == PPF2) {
        put(&out, form.image_size, 4);
        out.insert(out.end(), block.begin(), block.end());
    } else if (form.kind == PPF3) {
        out.push_back(static_cast<unsigned char>(form.image_type));
        out.push_back(form.has_block ? 1 : 0);
        out.push_back(form.undo ? 1 : 0);
        out.push_back(0);
        if (form.has_block)
            out.insert(out.end(), block.begin(), block.end());
    }
    for (const record& r : records) {
        put(&out, static_cast<uint64_t>(r.offset), form.kind == PPF3 ? 8 : 4);
        // The count is one byte, so a record should hold at most 255 bytes; 256 would be stored as
        // 0 with all the data still following.
        out.push_back(static_cast<unsigned char>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
        if (form.kind == PPF3 && form.undo)
            out.insert(out.end(), r.undo.begin(), r.undo.end());
    }
    if (!form.diz.empty() && form.kind != PPF1) {
        const std::string begin = "@BEGIN_FILE_ID.DIZ", end = "@END_FILE_ID.DIZ";
        out.insert(out.end(), begin.begin(), begin.end());
        out.insert(out.end(), form.diz.begin(), form.diz.end());
        out.push_back(0);
        out.insert(out.end(), end.begin(), end.end());
        // The length covers the text and its zero byte but not the markers: "abc" gives 4.
        put(&out, form.diz.size() + 1, form.kind == PPF2 ? 4 : 2);
    }
    return out;
}

// Where records overlap, the later one wins. Two bytes at offset 6 of a 4-byte image grow it to 8,
// with zeros at 4 and 5.
bytes applied(bytes image, const std::vector<record>& records)
{
    for (const record& r : records) {
        size_t end = static_cast<size_t>(r.offset) + r.data.size();
        if (image.size() < end)
            image.resize(end, 0);
        std::copy(r.data.begin(), r.data.end(), image.begin() + static_cast<long>(r.offset));
    }
    return image;
}

} // namespace patch_maker
