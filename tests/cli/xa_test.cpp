// End-to-end tests of XA streams: raw mode 2 images, written record by record, with files
// of form 2 sectors and of form 1 and form 2 sectors interleaved, as movies and voice
// streams lie on discs. sectorsmith-cli lists their kinds, places 2336-byte-sector streams
// over them by name and by sector, and the patches are applied by sectorsmith-cli apply
// and checked byte for byte against images worked out here with the EDC/ECC code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "image/iso_filesystem.h"
#include "image/raw_sector.h"
#include "support/cli_run.h"
#include "support/hand_iso.h"
#include "support/raw_image.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

constexpr size_t RAW = 2352;
constexpr size_t UNIT = 2336;

// CD-XA attributes of a record: every permission, and the file's forms.
constexpr uint16_t FORM1_FILE = 0x0D55;
constexpr uint16_t FORM2_FILE = 0x1555;
constexpr uint16_t INTERLEAVED_FILE = 0x3555; // form 2 and interleaved

// Subheaders: file 1, channel 1, the submode, the coding. Submode bits: 0x01 end of
// record, 0x08 data, 0x02 video, 0x04 audio, 0x20 form 2, 0x40 real time, 0x80 end of file.
struct subheader {
    unsigned char submode;
    unsigned char coding;
};
constexpr subheader AUDIO = { 0x64, 0x01 };
constexpr subheader AUDIO_LAST = { 0xE5, 0x01 };
constexpr subheader VIDEO = { 0x42, 0x00 };
constexpr subheader VIDEO_LAST = { 0xC3, 0x00 };

bool is_form2(subheader s)
{
    return (s.submode & 0x20) != 0;
}

// A file of the image and the subheaders of its sectors.
struct xa_file {
    const char* name;
    uint16_t attributes; // 0: no XA field
    std::vector<subheader> sectors;
};

const std::vector<xa_file> XA_FILES = {
    { "VOICE.XA;1", FORM2_FILE, { AUDIO, AUDIO, AUDIO, AUDIO_LAST } },
    { "MOVIE.STR;1", INTERLEAVED_FILE, { VIDEO, AUDIO, VIDEO, AUDIO, VIDEO_LAST, AUDIO_LAST } },
    // No attributes: its first sector tells.
    { "BARE.XA;1", 0, { AUDIO, AUDIO_LAST } },
};

// One sector of a stream: its subheader twice, its data, and check data that is wrong
// (0xEE bytes) or, for form 2, zero when zero_edc: the build must make it right.
bytes unit_of(subheader s, unsigned seed, bool zero_edc = false)
{
    bytes unit = { 1, 1, s.submode, s.coding, 1, 1, s.submode, s.coding };
    bytes data = scratch::pattern(is_form2(s) ? 2324 : 2048, seed);
    unit.insert(unit.end(), data.begin(), data.end());
    unit.resize(UNIT, zero_edc ? 0x00 : 0xEE);
    return unit;
}

bytes stream_of(const std::vector<subheader>& sectors, unsigned seed, int zero_edc_at = -1)
{
    bytes stream;
    for (size_t i = 0; i < sectors.size(); ++i) {
        bytes unit = unit_of(
            sectors[i], seed + static_cast<unsigned>(i), static_cast<int>(i) == zero_edc_at);
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

class XaCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch::enter();
        hand_iso::record readme = hand_iso::file("README.TXT;1", scratch::pattern(100, 1));
        hand_iso::record data = hand_iso::file("DATA.BIN;1", scratch::pattern(3000, 2));
        data.xa = FORM1_FILE;
        hand_iso::folder top { { readme, data } };
        for (const xa_file& f : XA_FILES) {
            hand_iso::record r
                = hand_iso::file(f.name, bytes(f.sectors.size() * 2048, 0)); // stand-ins
            r.xa = f.attributes;
            top.records.push_back(r);
        }
        scratch::write_file(root / "game.iso", hand_iso::build({ top }));
        ASSERT_TRUE(wrap_iso_as_raw(
            (root / "game.iso").string(), (root / "game.mode1").string(), SECTOR_MODE1));
        ASSERT_TRUE(wrap_iso_as_raw(
            (root / "game.iso").string(), (root / "game.bin").string(), SECTOR_MODE2_FORM1));
        // The XA files' sectors become what their subheaders say, with check data made
        // right, as a disc's.
        image = scratch::read_file(root / "game.bin");
        for (const xa_file& f : XA_FILES) {
            iso_lookup found;
            ASSERT_EQ(find_iso_file((root / "game.bin").c_str(), f.name, &found), ISO_OK);
            for (size_t i = 0; i < f.sectors.size(); ++i) {
                int64_t lba = found.file.first_sector + static_cast<int64_t>(i);
                subheader s = f.sectors[i];
                unsigned char head[4] = { 1, 1, s.submode, s.coding };
                bytes data
                    = scratch::pattern(is_form2(s) ? 2324 : 2048, static_cast<unsigned>(100 + lba));
                make_raw_sector(&image[static_cast<size_t>(lba) * RAW], lba,
                    is_form2(s) ? SECTOR_MODE2_FORM2 : SECTOR_MODE2_FORM1, head, data.data());
            }
        }
        scratch::write_file(root / "game.bin", image);
    }
    void TearDown() override { scratch::leave(); }

    iso_lookup lookup(const std::string& name)
    {
        iso_lookup found;
        EXPECT_EQ(find_iso_file((root / "game.bin").c_str(), name.c_str(), &found), ISO_OK);
        return found;
    }

    // image with stream's sectors over it from first on, each with the check data of its
    // new form, and, when record_size >= 0, the file's record given that size.
    bytes expected(const bytes& stream, int64_t first, const iso_lookup& file, int64_t record_size)
    {
        bytes out = image;
        for (size_t i = 0; i * UNIT < stream.size(); ++i) {
            unsigned char* sector = &out[(static_cast<size_t>(first) + i) * RAW];
            std::copy(stream.begin() + static_cast<long>(i * UNIT),
                stream.begin() + static_cast<long>((i + 1) * UNIT), sector + 16);
            sector_kind kind = raw_sector_kind(sector);
            if (kind == SECTOR_MODE2_FORM2 && get_le32(sector + 2348) != 0)
                put_le32(sector + 2348, cd_edc(sector + 16, 2348 - 16));
            else if (kind == SECTOR_MODE2_FORM1)
                regenerate_edc_ecc(sector, kind);
        }
        if (record_size >= 0) {
            unsigned char* sector = &out[static_cast<size_t>(file.record_sector) * RAW];
            unsigned char* record = sector + 24 + file.record_offset;
            uint32_t size = static_cast<uint32_t>(record_size);
            put_le32(record + 10, size);
            for (int b = 0; b < 4; ++b)
                record[14 + b] = static_cast<unsigned char>(size >> (24 - 8 * b));
            regenerate_edc_ecc(sector, SECTOR_MODE2_FORM1);
        }
        return out;
    }

    // Runs the insert, then applies its patch with sectorsmith-cli apply.
    bytes applied(const std::vector<std::string>& insert)
    {
        std::vector<std::string> args = insert;
        args.insert(args.end(), { "--image", "game.bin", "-o", "p.ppf" });
        cli::run_result made = cli::run(root, args);
        EXPECT_EQ(made.status, 0) << made.err;
        fs::remove(root / "out.bin");
        cli::run_result run = cli::run(root, { "apply", "p.ppf", "game.bin", "-o", "out.bin" });
        EXPECT_EQ(run.status, 0) << run.err;
        return scratch::read_file(root / "out.bin");
    }

    fs::path root;
    bytes image; // game.bin
};

} // namespace

// Every file's kind, in raw mode 2, in raw mode 1 (where every sector is form 1 whatever
// a record says) and in 2048-byte sectors (where only the records can tell).
TEST_F(XaCli, FilesShowsEachFilesKind)
{
    const struct {
        const char* image;
        std::vector<const char*> kinds; // README, DATA, VOICE, MOVIE, BARE
    } cases[] = {
        { "game.bin", { "form 1", "form 1", "form 2", "mixed", "form 2" } },
        { "game.mode1", { "form 1", "form 1", "form 1", "form 1", "form 1" } },
        { "game.iso", { "form 1", "form 1", "form 2", "mixed", "form 1" } },
    };
    const char* paths[]
        = { "/README.TXT;1", "/DATA.BIN;1", "/VOICE.XA;1", "/MOVIE.STR;1", "/BARE.XA;1" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        cli::run_result text = cli::run(root, { "files", c.image });
        ASSERT_EQ(text.status, 0) << text.err;
        cli::run_result json = cli::run(root, { "files", "--json", c.image });
        ASSERT_EQ(json.status, 0) << json.err;
        size_t line = 0, field = 0;
        for (size_t i = 0; i < 5; ++i) {
            std::string kind = c.kinds[i];
            std::string mark = kind == "form 2" ? "  (XA form 2)"
                : kind == "mixed"               ? "  (XA mixed: form 1 and form 2)"
                                                : "";
            std::string ending = std::string(paths[i]) + mark + "\n";
            line = text.out.find(ending, line);
            ASSERT_NE(line, std::string::npos) << ending << text.out;
            EXPECT_EQ(text.out[line - 1], ' ');
            field = json.out.find("\"path\": \"" + std::string(paths[i]) + "\"", field);
            ASSERT_NE(field, std::string::npos) << json.out;
            size_t next = json.out.find("\"kind\": ", field);
            ASSERT_NE(next, std::string::npos);
            EXPECT_EQ(json.out.substr(next, 10 + kind.size()), "\"kind\": \"" + kind + "\"");
        }
    }
}

// Streams over a form 2 file (fewer sectors than it has, one with no EDC), over a mixed
// one (its forms in another order, the last subheaders ending record and file), and over
// a file whose record says nothing: each sector takes its unit from byte 16 on with the
// check data of its new form, the rest stays, and the record's size becomes the stream's
// sectors times 2048.
TEST_F(XaCli, AsPlacesAStreamOverAnXaFile)
{
    const struct {
        const char* path;
        bytes stream;
    } cases[] = {
        { "VOICE.XA", stream_of({ AUDIO, AUDIO, AUDIO_LAST }, 30, 1) },
        { "/MOVIE.STR;1",
            stream_of({ AUDIO, VIDEO, VIDEO, AUDIO, AUDIO_LAST, VIDEO_LAST }, 40, 3) },
        { "bare.xa", stream_of({ AUDIO_LAST }, 50) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        scratch::write_file(root / "new.xa", c.stream);
        iso_lookup file = lookup(c.path);
        bytes out = applied({ "insert", "new.xa", "--as", c.path });
        int64_t sectors = static_cast<int64_t>(c.stream.size() / UNIT);
        bytes want = expected(c.stream, file.file.first_sector, file, sectors * 2048);
        EXPECT_TRUE(out == want);
        EXPECT_EQ(first_bad_raw_sector(out), -1);
        // The stream's own zero EDC stays zero.
        if (std::string(c.path) == "VOICE.XA") {
            EXPECT_EQ(
                get_le32(&out[static_cast<size_t>(file.file.first_sector + 1) * RAW + 2348]), 0u);
        }
        scratch::write_file(root / "patched.bin", out);
        iso_lookup after;
        ASSERT_EQ(find_iso_file((root / "patched.bin").c_str(), c.path, &after), ISO_OK);
        EXPECT_EQ(after.file.size, sectors * 2048);
    }
}

// --bin SECTOR --xa places the same stream by its sector and leaves the records alone;
// a recipe's "as" entry makes the patch --as makes.
TEST_F(XaCli, BinXaAndRecipesPlaceTheSameSectors)
{
    bytes stream = stream_of({ AUDIO, VIDEO_LAST }, 60);
    scratch::write_file(root / "new.xa", stream);
    iso_lookup movie = lookup("MOVIE.STR");
    bytes out = applied(
        { "insert", "new.xa", "--bin", std::to_string(movie.file.first_sector + 1), "--xa" });
    EXPECT_TRUE(out == expected(stream, movie.file.first_sector + 1, movie, -1));

    applied({ "insert", "new.xa", "--as", "/VOICE.XA" });
    bytes by_option = scratch::read_file(root / "p.ppf");
    scratch::write_file(root / "r.toml",
        std::string("image = \"game.bin\"\n[[insert]]\nfile = \"new.xa\"\nas = \"/VOICE.XA\"\n"));
    cli::run_result run = cli::run(root, { "build", "r.toml", "-o", "r.ppf" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(scratch::read_file(root / "r.ppf") == by_option);

    // Among other entries, only the stream's is taken as one.
    const bytes data = scratch::pattern(2500, 61);
    scratch::write_file(root / "data.bin", data);
    scratch::write_file(root / "r.toml",
        std::string("image = \"game.bin\"\n[[insert]]\nfile = \"data.bin\"\nas = \"/DATA.BIN\"\n"
                    "[[insert]]\nfile = \"new.xa\"\nas = \"/VOICE.XA\"\n"));
    run = cli::run(root, { "build", "r.toml", "-o", "r.ppf" });
    ASSERT_EQ(run.status, 0) << run.err;
    run = cli::run(root, { "apply", "r.ppf", "game.bin", "-o", "both.bin" });
    ASSERT_EQ(run.status, 0) << run.err;
    bytes both = scratch::read_file(root / "both.bin");
    EXPECT_EQ(first_bad_raw_sector(both), -1);
    iso_lookup voice = lookup("VOICE.XA");
    bytes voice_alone = expected(stream, voice.file.first_sector, voice, 2 * 2048);
    size_t from = static_cast<size_t>(voice.file.first_sector) * RAW;
    EXPECT_TRUE(std::equal(both.begin() + static_cast<long>(from),
        both.begin() + static_cast<long>(from + 4 * RAW),
        voice_alone.begin() + static_cast<long>(from)));
    size_t at = static_cast<size_t>(lookup("DATA.BIN").file.first_sector) * RAW + 24;
    EXPECT_TRUE(
        std::equal(data.begin(), data.begin() + 2048, both.begin() + static_cast<long>(at)));
    EXPECT_TRUE(
        std::equal(data.begin() + 2048, data.end(), both.begin() + static_cast<long>(at + RAW)));
    scratch::write_file(root / "patched.bin", both);
    std::vector<iso_file> files;
    ASSERT_EQ(list_iso_files((root / "patched.bin").c_str(), &files), ISO_OK);
    for (const iso_file& f : files) {
        if (f.path == "/DATA.BIN;1") {
            EXPECT_EQ(f.size, 2500);
        } else if (f.path == "/VOICE.XA;1") {
            EXPECT_EQ(f.size, 2 * 2048);
        }
    }
}

// What cannot be placed as an XA stream is refused before anything is written, saying
// why; options that cannot go together are usage errors.
TEST_F(XaCli, Refusals)
{
    scratch::write_file(root / "five.xa", stream_of({ AUDIO, AUDIO, AUDIO, AUDIO, AUDIO }, 70));
    scratch::write_file(root / "odd.xa", scratch::pattern(5000));
    scratch::write_file(root / "one.xa", stream_of({ AUDIO }, 71));
    const std::string odd = (root / "odd.xa").string();
    const std::string one = (root / "one.xa").string();
    const int64_t voice = lookup("VOICE.XA").file.first_sector;
    const int64_t sectors = static_cast<int64_t>(image.size() / RAW);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { "more sectors than the file", { "insert", "five.xa", "--as", "VOICE.XA" },
            "five.xa is 5 XA sectors, more than the 4 sectors that /VOICE.XA;1 occupies in "
            "game.bin" },
        { "part sectors by name", { "insert", "odd.xa", "--as", "VOICE.XA" },
            "File " + odd
                + " is 5000 bytes, not a whole number of 2336-byte XA sectors: 3 sectors would "
                  "be 7008 bytes!" },
        { "part sectors by sector", { "insert", "odd.xa", "--bin", std::to_string(voice), "--xa" },
            "File " + odd
                + " is 5000 bytes, not a whole number of 2336-byte XA sectors: 3 sectors would "
                  "be 7008 bytes!" },
        { "past the end", { "insert", "five.xa", "--bin", std::to_string(sectors - 2), "--xa" },
            "File " + (root / "five.xa").string() + " is 5 XA sectors, which from sector "
                + std::to_string(sectors - 2) + " on would run past sector "
                + std::to_string(sectors - 1) + ", the last the patch can reach in the image!" },
        { "into a mode 1 image",
            { "insert", "one.xa", "--bin", "20", "--xa", "--image", "game.mode1" },
            "File " + one
                + " is an XA stream, but sector 20 is no mode 2 sector its sectors can replace!" },
        { "into 2048-byte sectors",
            { "insert", "one.xa", "--bin", "20", "--xa", "--image", "game.iso" },
            "File " + one
                + " is an XA stream of 2336-byte sectors, which only a raw image of 2352-byte "
                  "sectors holds!" },
        { "a form 2 file without --xa", { "insert", "one.xa", "--bin", std::to_string(voice) },
            "File " + one + " would go into sector " + std::to_string(voice)
                + ", which holds no 2048 bytes of user data!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--image") == args.end())
            args.insert(args.end(), { "--image", "game.bin" });
        args.insert(args.end(), { "-o", "p.ppf" });
        cli::run_result run = cli::run(root, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "sectorsmith-cli: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(root / "p.ppf"));
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             { "insert", "one.xa", "--bin", "20", "--xa", "-o", "p.ppf" },
             { "insert", "one.xa", "--iso", "20", "--xa", "--image", "game.iso", "-o", "p.ppf" },
             { "insert", "one.xa", "--offset", "20", "--xa", "--image", "game.bin", "-o",
                 "p.ppf" } }) {
        cli::run_result run = cli::run(root, args);
        EXPECT_EQ(run.status, 2) << args[2];
        EXPECT_NE(run.err.find("--xa needs --bin SECTOR and --image"), std::string::npos)
            << run.err;
    }
}
