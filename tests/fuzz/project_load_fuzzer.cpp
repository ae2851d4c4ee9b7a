// Any bytes loaded as a project file: the loader must take exactly the whole entries
// the bytes hold, and saving what it took and loading that again must give it back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/state.h"
#include "fuzz/fuzz_support.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "support/quiet_platform.h"

namespace {

// Each run writes the input to in.ppj, works out with read_project what it holds, and has
// load_and_check compare that with what load_project leaves behind. The loaded list is then saved
// as again.ppj, which must equal project_bytes byte for byte and load again to the same content.
// The insert list, patch_description and the record kept by quiet are shared by all runs, so each
// load starts by emptying or overwriting them.
struct stored {
    std::string path;
    insert_mode mode;
    int32_t value;
    bool operator==(const stored&) const = default;
};

// What a project's bytes say, read independently of the loader.
struct project {
    std::string description; // all 50 bytes
    std::vector<stored> entries;
    bool complete;
};

// Put together unsigned, because a byte of 0x80 or more shifted into the top bit would not fit an
// int. FF FF FF FF gives -1.
int32_t int32_at(const unsigned char* at)
{
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8
        | static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

project read_project(const std::vector<unsigned char>& bytes)
{
    // Starts as the answer for a file with nothing in it. Each early return below hands back what
    // was gathered so far, with complete still false.
    project p { std::string(DESCRIPTION_SIZE, '\0'), {}, false };
    size_t size = bytes.size();
    // The first 5 bytes are passed over whatever they hold. After them come 50 bytes of
    // description and a 4-byte count, so entries start at 59.
    if (size < 5)
        return p;
    // A description cut short keeps the bytes that are there.
    size_t described = std::min<size_t>(size - 5, DESCRIPTION_SIZE);
    std::memcpy(p.description.data(), bytes.data() + 5, described);
    if (size < 59)
        return p;
    int32_t count = int32_at(bytes.data() + 55);
    size_t at = 59;
    // The count is signed: zero or less gives no entries and a complete project. One larger than
    // the file can hold ends at the first entry that is not whole.
    for (int32_t i = 0; i < count; ++i) {
        if (at >= size)
            return p;
        size_t length = bytes[at];
        // The entry is a length byte, the path, a mode byte and a 4-byte value, so a path of 3
        // takes 9 bytes. The subtraction cannot wrap, as at is below size here.
        if (size - at < 1 + length + 1 + 4)
            return p;
        std::string path(reinterpret_cast<const char*>(&bytes[at + 1]), length);
        path.resize(std::strlen(path.c_str())); // the entry's path ends at a zero byte
        p.entries.push_back({ path, static_cast<insert_mode>(bytes[at + 1 + length]),
            int32_at(&bytes[at + 2 + length]) });
        at += 1 + length + 1 + 4;
    }
    // Bytes left after the last counted entry are ignored and do not make the file incomplete.
    p.complete = true;
    return p;
}

// The reverse of read_project, for what a save must write. The first 5 bytes are fixed, so they
// can differ from the input's, and a path that was cut at a zero byte gets the shorter length.
std::vector<unsigned char> project_bytes(const project& p)
{
    std::vector<unsigned char> bytes = { 'p', 'p', 'j', '1', '0' };
    bytes.insert(bytes.end(), p.description.begin(), p.description.end());
    auto put32 = [&bytes](int32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i)));
    };
    // The number of entries held, not the count read from the input. That is why a file cut short
    // becomes a complete one when saved.
    put32(static_cast<int32_t>(p.entries.size()));
    for (const stored& e : p.entries) {
        bytes.push_back(static_cast<unsigned char>(e.path.size()));
        bytes.insert(bytes.end(), e.path.begin(), e.path.end());
        bytes.push_back(static_cast<unsigned char>(e.mode));
        put32(e.value);
    }
    return bytes;
}

std::vector<stored> loaded_entries()
{
    std::vector<stored> all;
    for (const insert_entry* e = inserts.head; e != nullptr; e = e->next) {
        // Tested first, because making a string of the path reads up to its zero byte.
        fuzz::check(std::memchr(e->path, 0, PATH_SIZE) != nullptr, "entry path not terminated");
        all.push_back({ e->path, e->mode, static_cast<int32_t>(e->value) }); // loaded: 32 bits
    }
    return all;
}

// Loads path into an emptied list and box and checks the list, its lines, the
// description buffer and box and the one warning against what the bytes say.
void load_and_check(const char* path, const project& expected, const char* stage)
{
    std::string where = std::string(stage) + ": ";
    list_clear();
    quiet::reset();
    // This text and the 'z' bytes below would still be there if the loader left the description
    // alone. Even a file under 5 bytes has to replace them, with zeros in the buffer and an empty
    // box.
    quiet::set_text(IDC_DESCRIPTION, "before");
    std::memset(patch_description, 'z', DESCRIPTION_SIZE);
    load_project(quiet::dialog(), path);

    std::vector<stored> got = loaded_entries();
    fuzz::check(
        got == expected.entries, where + "entries differ from the whole entries in the file");
    fuzz::check(std::string(patch_description, DESCRIPTION_SIZE) == expected.description,
        where + "description buffer differs");
    // The buffer is compared over all 50 bytes, but the box only up to the first zero. Without a
    // zero the box must show all 50.
    std::string text = expected.description.substr(0, std::strlen(expected.description.c_str()));
    fuzz::check(quiet::text(IDC_DESCRIPTION) == text, where + "description box differs");
    // Has to come before the loop, which uses the list's indices on the lines.
    fuzz::check(quiet::lines().size() == got.size(), where + "list box out of step with the list");
    for (size_t i = 0; i < got.size(); ++i)
        fuzz::check(
            quiet::lines()[i] == format_entry_line(got[i].path.c_str(), got[i].mode, got[i].value),
            where + "list line differs from its entry");

    const std::vector<quiet::message_box>& shown = quiet::shown();
    if (expected.complete) {
        fuzz::check(shown.empty(),
            where + "a complete file gave a message: " + (shown.empty() ? "" : shown[0].text));
    } else {
        // The size is tested first, so shown[0] is read only when there is exactly one message.
        fuzz::check(shown.size() == 1
                && shown[0].text == std::string("File ") + path + " is incomplete!"
                && shown[0].style == MB_ICONWARNING && shown[0].caption == "sectorsmith",
            where + "a file cut short was not told once as incomplete");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::enter_work_folder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);
    fuzz::write_file("in.ppj", bytes);
    project expected = read_project(bytes);
    load_and_check("in.ppj", expected, "first load");

    // Drops the warning the first load may have given, so that only messages from the save are
    // counted.
    quiet::reset();
    fuzz::check(save_project(quiet::dialog(), "again.ppj"), "saving the loaded list failed");
    fuzz::check(quiet::shown().empty(), "saving showed a message");
    // The same description and entries, but complete: the second load must give no message even if
    // the first one did.
    project saved = expected;
    saved.complete = true;
    fuzz::check(fuzz::read_file("again.ppj") == project_bytes(saved), "saved bytes differ");
    fuzz::check(fuzz::folder_names() == std::vector<std::string> { "again.ppj", "in.ppj" },
        "a save left another file behind");

    load_and_check("again.ppj", saved, "second load");
    fuzz::check(fuzz::read_file("in.ppj") == bytes, "loading changed the file");
    // Leaves no entries behind for the next input.
    list_clear();
    return 0;
}
