// Cutting insert files into records: counts, lengths, offsets and data, the raw-sector
// cut at each sector's user data, and the refusals and failures the writer reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "patch/header.h"
#include "patch/records.h"
#include "support/applier.h"
#include "support/scratch_dir.h"

namespace {

FILE* stream_holding(const std::vector<unsigned char>& bytes)
{
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::rewind(file);
    return file;
}

std::vector<unsigned char> contents(FILE* file)
{
    std::vector<unsigned char> bytes;
    EXPECT_EQ(std::fflush(file), 0);
    std::rewind(file);
    unsigned char block[65536];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

struct run_of {
    int length;
    int times;
};

std::vector<int> lengths(std::initializer_list<run_of> runs)
{
    std::vector<int> all;
    for (run_of run : runs)
        all.insert(all.end(), run.times, run.length);
    return all;
}

// Where the byte `into` bytes into the insert belongs, worked out from sectors rather
// than through the translation under test.
int64_t expected_offset(insert_mode mode, int32_t value, int64_t into)
{
    if (mode == INSERT_BIN_SECTOR)
        return (value + into / 2048) * 2352 + 24 + into % 2048;
    if (mode == INSERT_ISO_SECTOR)
        return int64_t { value } * 2048 + into;
    return value + into;
}

// The records of one insert, through a writer of their own, handed to out.
records_result write_records(FILE* in, int64_t size, insert_mode mode, int32_t value, FILE* out)
{
    record_writer writer;
    start_records(&writer, out, PATCH_PPF2, nullptr);
    insert_placement where;
    where.mode = mode;
    where.value = value;
    records_result result = write_insert_records(in, size, where, &writer);
    if (!finish_records(&writer, false) && result.status == RECORDS_WRITTEN)
        result.status = RECORDS_WRITE_FAILED;
    return result;
}

// A patch (header and records) for an insert of the given bytes.
std::vector<unsigned char> patch_for(
    const std::vector<unsigned char>& file, insert_mode mode, int32_t value, records_result* result)
{
    FILE* in = stream_holding(file);
    FILE* out = std::tmpfile();
    EXPECT_TRUE(write_patch_header(out, PATCH_PPF2, patch_image_check {}, false));
    *result = write_records(in, static_cast<int64_t>(file.size()), mode, value, out);
    std::vector<unsigned char> patch = contents(out);
    std::fclose(in);
    std::fclose(out);
    return patch;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 next(seed);
    std::vector<unsigned char> bytes(n);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(next());
    return bytes;
}

struct insert_case {
    patch_format format;
    insert_mode mode;
    int64_t value;
    size_t size;
};

void put_plain_record(std::vector<unsigned char>* patch, patch_format format, int64_t offset,
    const unsigned char* data, size_t length)
{
    for (int i = 0; i < (format == PATCH_PPF3 ? 8 : 4); ++i)
        patch->push_back(static_cast<unsigned char>(static_cast<uint64_t>(offset) >> (8 * i)));
    patch->push_back(static_cast<unsigned char>(length));
    patch->insert(patch->end(), data, data + length);
}

// A patch made the plain way, to compare with: the head bytes, then the insert's records
// cut from each piece (a raw sector's user data, or else a read chunk of 510 sectors) in
// runs of 255 bytes. A record that would start at the trailer lookalike offset makes the
// one before it end a byte early; a piece starting there starts a byte early with the
// byte before it (the insert's first, the one given). A patch ending like a trailer has
// its last record split into its last byte and the rest.
std::vector<unsigned char> plain_patch(const std::vector<unsigned char>& head, const insert_case& c,
    const std::vector<unsigned char>& data, unsigned char before)
{
    std::vector<unsigned char> patch = head;
    size_t piece = c.mode == INSERT_BIN_SECTOR ? 2048 : 510 * 2048;
    size_t last_at = 0;
    int64_t last_offset = 0;
    auto put = [&](int64_t offset, const unsigned char* bytes, size_t length) {
        last_at = patch.size();
        last_offset = offset;
        put_plain_record(&patch, c.format, offset, bytes, length);
    };
    for (size_t from = 0; from < data.size(); from += piece) {
        size_t end = std::min(data.size(), from + piece);
        int64_t offset = expected_offset(c.mode, static_cast<int32_t>(c.value), from);
        size_t at = from;
        if (is_trailer_lookalike(offset)) {
            size_t part = std::min<size_t>(254, end - from);
            unsigned char first[255] = { from == 0 ? before : data[from - 1] };
            std::memcpy(first + 1, data.data() + from, part);
            put(offset - 1, first, part + 1);
            at += part;
        }
        while (at < end) {
            size_t part = std::min<size_t>(255, end - at);
            int64_t here = offset + static_cast<int64_t>(at - from);
            if (part < end - at && is_trailer_lookalike(here + static_cast<int64_t>(part)))
                --part;
            put(here, data.data() + at, part);
            at += part;
        }
    }
    const unsigned char* last8 = patch.data() + patch.size() - 8;
    if (std::memcmp(last8 + (c.format == PATCH_PPF2 ? 0 : 2), ".DIZ", 4) == 0) {
        size_t head_size = c.format == PATCH_PPF3 ? 9 : 5;
        std::vector<unsigned char> record(patch.begin() + static_cast<long>(last_at), patch.end());
        size_t length = record.size() - head_size;
        patch.resize(last_at);
        put_plain_record(&patch, c.format, last_offset + static_cast<int64_t>(length) - 1,
            record.data() + head_size + length - 1, 1);
        put_plain_record(&patch, c.format, last_offset, record.data() + head_size, length - 1);
    }
    return patch;
}

// A patch kept in memory as it is written, and the number of writes it came in.
struct kept_patch {
    std::vector<unsigned char> bytes;
    int writes = 0;
};

FILE* stream_into(kept_patch* kept)
{
    cookie_io_functions_t calls {};
    calls.write = [](void* cookie, const char* bytes, size_t size) -> ssize_t {
        auto* into = static_cast<kept_patch*>(cookie);
        into->bytes.insert(into->bytes.end(), bytes, bytes + size);
        ++into->writes;
        return static_cast<ssize_t>(size);
    };
    FILE* stream = fopencookie(kept, "w", calls);
    EXPECT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IONBF, 0); // as the build's patch stream
    return stream;
}

// The same patch through the writer: the head bytes, then the first c.size bytes of data
// inserted where c says, and as much of each insert after it.
struct insert_of {
    insert_case c;
    const std::vector<unsigned char>& data;
};

kept_patch written_patch(
    const std::vector<unsigned char>& head, std::vector<insert_of> inserts, unsigned char before)
{
    kept_patch kept;
    FILE* out = stream_into(&kept);
    record_writer writer;
    start_records(&writer, out, inserts[0].c.format, nullptr);
    EXPECT_TRUE(head.empty() || put_head(&writer, head.data(), head.size()));
    for (const insert_of& insert : inserts) {
        const insert_case& c = insert.c;
        FILE* in = stream_holding(insert.data);
        insert_placement where;
        where.mode = c.mode;
        where.value = c.value;
        int64_t first = image_offset(c.mode, logical_start(c.mode, c.value));
        records_result result = write_insert_records(in, static_cast<int64_t>(c.size), where,
            &writer, is_trailer_lookalike(first) ? &before : nullptr);
        EXPECT_EQ(result.status, RECORDS_WRITTEN);
        std::fclose(in);
    }
    EXPECT_TRUE(finish_records(&writer, false));
    std::fclose(out);
    return kept;
}

kept_patch written_patch(const std::vector<unsigned char>& head, const insert_case& c,
    const std::vector<unsigned char>& data, unsigned char before)
{
    return written_patch(head, { { c, data } }, before);
}

// Where two patches first differ, for a failure to point at; -1 when they are the same.
long first_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    auto apart = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return apart.first == a.end() && apart.second == b.end() ? -1 : apart.first - a.begin();
}

} // namespace

TEST(InsertRecords, CountsLengthsOffsetsAndData)
{
    struct {
        insert_mode mode;
        int32_t value;
        size_t size;
        std::vector<int> lengths;
    } cases[] = {
        { INSERT_ISO_SECTOR, 16, 0, {} },
        { INSERT_ISO_SECTOR, 16, 1, { 1 } },
        { INSERT_ISO_SECTOR, 16, 254, { 254 } },
        { INSERT_ISO_SECTOR, 16, 255, { 255 } }, // no closing record of length 0
        { INSERT_ISO_SECTOR, 16, 256, { 255, 1 } },
        { INSERT_ISO_SECTOR, 16, 510, { 255, 255 } },
        { INSERT_ISO_SECTOR, 16, 2041, lengths({ { 255, 8 }, { 1, 1 } }) },
        { INSERT_ISO_SECTOR, 16, 2049, lengths({ { 255, 8 }, { 9, 1 } }) },
        { INSERT_ABSOLUTE_OFFSET, 100, 2049, lengths({ { 255, 8 }, { 9, 1 } }) },
        { INSERT_ABSOLUTE_OFFSET, 100, 510, { 255, 255 } },
        { INSERT_BIN_SECTOR, 16, 0, {} },
        { INSERT_BIN_SECTOR, 16, 255, { 255 } },
        { INSERT_BIN_SECTOR, 16, 2041, lengths({ { 255, 8 }, { 1, 1 } }) },
        // Cut at the end of the sector's user data; the rest starts the next sector.
        { INSERT_BIN_SECTOR, 16, 2048, lengths({ { 255, 8 }, { 8, 1 } }) },
        { INSERT_BIN_SECTOR, 16, 2049, lengths({ { 255, 8 }, { 8, 1 }, { 1, 1 } }) },
        { INSERT_BIN_SECTOR, 0, 3 * 2048 + 300,
            lengths({ { 255, 8 }, { 8, 1 }, { 255, 8 }, { 8, 1 }, { 255, 8 }, { 8, 1 }, { 255, 1 },
                { 45, 1 } }) },
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> file = scratch::pattern(c.size);
        records_result result;
        std::vector<unsigned char> patch = patch_for(file, c.mode, c.value, &result);
        EXPECT_EQ(result.status, RECORDS_WRITTEN);
        std::vector<patch_record> records = read_records(patch);
        EXPECT_EQ(result.records, static_cast<int64_t>(records.size()));
        std::vector<int> seen;
        std::vector<unsigned char> data;
        int64_t into = 0;
        for (const patch_record& record : records) {
            seen.push_back(static_cast<int>(record.data.size()));
            EXPECT_EQ(record.offset, expected_offset(c.mode, c.value, into))
                << "mode " << c.mode << " size " << c.size << " record " << seen.size();
            into += static_cast<int64_t>(record.data.size());
            data.insert(data.end(), record.data.begin(), record.data.end());
        }
        EXPECT_EQ(seen, c.lengths) << "mode " << c.mode << " size " << c.size;
        EXPECT_EQ(data, file) << "mode " << c.mode << " size " << c.size;
    }
}

// Large enough for several read chunks, so records are checked across chunk edges too.
TEST(InsertRecords, FileSpanningManySectors)
{
    const size_t sectors = 600;
    const size_t size = sectors * 2048 + 777; // 777 = 3 x 255 + 12
    std::vector<unsigned char> file = scratch::pattern(size, 5);
    struct {
        insert_mode mode;
        int32_t value;
        int64_t records;
    } cases[] = {
        { INSERT_BIN_SECTOR, 7, sectors * 9 + 4 },
        { INSERT_ISO_SECTOR, 7, (size + 254) / 255 },
        { INSERT_ABSOLUTE_OFFSET, 7, (size + 254) / 255 },
    };
    for (const auto& c : cases) {
        records_result result;
        std::vector<unsigned char> patch = patch_for(file, c.mode, c.value, &result);
        ASSERT_EQ(result.status, RECORDS_WRITTEN);
        std::vector<patch_record> records = read_records(patch);
        ASSERT_EQ(static_cast<int64_t>(records.size()), c.records) << "mode " << c.mode;
        EXPECT_EQ(result.records, c.records);
        int64_t into = 0;
        for (const patch_record& record : records) {
            ASSERT_EQ(record.offset, expected_offset(c.mode, c.value, into)) << "at " << into;
            ASSERT_TRUE(std::equal(record.data.begin(), record.data.end(), file.begin() + into));
            if (c.mode == INSERT_BIN_SECTOR) {
                int64_t in_sector = record.offset % 2352;
                ASSERT_GE(in_sector, 24);
                ASSERT_LE(in_sector + static_cast<int64_t>(record.data.size()), 24 + 2048);
            } else if (into + 255 <= static_cast<int64_t>(size)) {
                ASSERT_EQ(record.data.size(), 255u);
            }
            into += static_cast<int64_t>(record.data.size());
        }
        EXPECT_EQ(into, static_cast<int64_t>(size));
    }
}

TEST(InsertRecords, RefusesBeforeWritingAnything)
{
    struct {
        insert_mode mode;
        int32_t value;
        size_t size;
        records_status status;
    } cases[] = {
        { INSERT_MODE_NONE, 0, 10, RECORDS_INVALID_MODE },
        { 7, 0, 10, RECORDS_INVALID_MODE },
        { 255, 0, 0, RECORDS_INVALID_MODE },
        { INSERT_ABSOLUTE_OFFSET, 2147483647, 2, RECORDS_DO_NOT_FIT },
        { INSERT_ISO_SECTOR, 1048575, 2049, RECORDS_DO_NOT_FIT },
        { INSERT_BIN_SECTOR, 913045, 1785, RECORDS_DO_NOT_FIT },
        { INSERT_ABSOLUTE_OFFSET, -5, 10, RECORDS_DO_NOT_FIT },
    };
    for (const auto& c : cases) {
        FILE* in = stream_holding(scratch::pattern(c.size));
        FILE* out = std::tmpfile();
        records_result result
            = write_records(in, static_cast<int64_t>(c.size), c.mode, c.value, out);
        EXPECT_EQ(result.status, c.status) << "mode " << c.mode << " value " << c.value;
        EXPECT_EQ(result.records, 0);
        EXPECT_EQ(std::ftell(out), 0L) << "mode " << c.mode << " value " << c.value;
        std::fclose(in);
        std::fclose(out);
    }
}

// A file that delivers fewer bytes than its size: the size is the one the caller
// measured, so claiming more than the file holds is the short read, deterministically.
TEST(InsertRecords, ShortReadIsAFailureNotZeroPadding)
{
    struct {
        size_t held;
        int64_t claimed;
    } cases[] = {
        { 0, 1 }, { 1000, 1001 }, { 255 * 2048 + 10, 255 * 2048 + 11 }, // in the second read chunk
    };
    for (const auto& c : cases) {
        FILE* in = stream_holding(scratch::pattern(c.held));
        FILE* out = std::tmpfile();
        records_result result = write_records(in, c.claimed, INSERT_BIN_SECTOR, 0, out);
        EXPECT_EQ(result.status, RECORDS_READ_FAILED) << c.claimed;
        std::fclose(in);
        std::fclose(out);
    }
}

// Written at the end, or behind the build once the patch outgrows one buffer.
TEST(InsertRecords, FailedWriteIsReported)
{
    for (size_t size : { 100000, 5 << 20 }) {
        FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        std::setvbuf(full, nullptr, _IONBF, 0);
        FILE* in = stream_holding(scratch::pattern(size));
        records_result result
            = write_records(in, static_cast<int64_t>(size), INSERT_ISO_SECTOR, 0, full);
        EXPECT_EQ(result.status, RECORDS_WRITE_FAILED) << size;
        std::fclose(in);
        std::fclose(full);
    }
}

// A patch that fits in the assembly buffers has its insert read into them and its records
// laid out forward over the bytes read, and goes out in one write: just under, at and
// just over the largest such insert, at a trailer lookalike offset, and with the end
// mended, every byte is the plain construction's.
TEST(InsertRecords, RecordsMadeWhereTheInsertIsReadAreThePlainOnes)
{
    const std::vector<unsigned char> header(PATCH_HEADER_SIZE, 0x5A);
    const size_t most = 2200000; // more than two assembly buffers take
    std::vector<insert_case> cases;
    unsigned seed = 1;
    for (patch_format format : { PATCH_PPF2, PATCH_PPF3 }) {
        for (insert_mode mode : { INSERT_ISO_SECTOR, INSERT_BIN_SECTOR, INSERT_ABSOLUTE_OFFSET }) {
            // Found from the writes: a patch past one buffer made the other way is written
            // as each buffer fills.
            std::vector<unsigned char> data = random_bytes(most, seed++);
            insert_case c { format, mode, 3, 1 << 20 };
            ASSERT_EQ(written_patch(header, c, data, 0).writes, 1) << "mode " << mode;
            c.size = most;
            ASSERT_GT(written_patch(header, c, data, 0).writes, 1) << "mode " << mode;
            size_t in_one = 1 << 20;
            for (size_t not_in_one = most; not_in_one - in_one > 1;) {
                c.size = (in_one + not_in_one) / 2;
                (written_patch(header, c, data, 0).writes == 1 ? in_one : not_in_one) = c.size;
            }
            for (size_t size : { in_one - 4096, in_one - 1, in_one, in_one + 1, in_one + 4096 })
                cases.push_back({ format, mode, 3, size });
        }
        // A record meets the lookalike offset in the middle of the insert, and the insert
        // starts at it.
        cases.push_back(
            { format, INSERT_ABSOLUTE_OFFSET, TRAILER_LOOKALIKE_OFFSET - 255 * 3000, 1900000 });
        cases.push_back({ format, INSERT_ABSOLUTE_OFFSET, TRAILER_LOOKALIKE_OFFSET, 1900000 });
        cases.push_back({ format, INSERT_ABSOLUTE_OFFSET, TRAILER_LOOKALIKE_OFFSET, 255 * 6000 });
    }
    for (const insert_case& c : cases) {
        std::vector<unsigned char> data = random_bytes(c.size, seed++);
        EXPECT_EQ(first_difference(written_patch(header, c, data, 0xB7).bytes,
                      plain_patch(header, c, data, 0xB7)),
            -1)
            << "PPF " << c.format << " mode " << c.mode << " at " << c.value << " size " << c.size;
    }
    // The patch ends like a trailer, so its last record is rewritten in place too.
    for (patch_format format : { PATCH_PPF2, PATCH_PPF3 }) {
        insert_case c { format, INSERT_ISO_SECTOR, 0, 1500000 };
        std::vector<unsigned char> data = random_bytes(c.size, seed++);
        std::memcpy(data.data() + c.size - (format == PATCH_PPF2 ? 8 : 6), ".DIZ", 4);
        kept_patch written = written_patch(header, c, data, 0);
        EXPECT_EQ(written.writes, 1) << "PPF " << format;
        EXPECT_EQ(first_difference(written.bytes, plain_patch(header, c, data, 0)), -1)
            << "PPF " << format;
    }
    // An insert after one made in place, past two buffers: the held bytes run on into the
    // second buffer until the first write, and the rest goes on from the front of the first.
    for (patch_format format : { PATCH_PPF2, PATCH_PPF3 }) {
        insert_case first { format, INSERT_ISO_SECTOR, 0, 1500000 };
        insert_case second { format, INSERT_ABSOLUTE_OFFSET, 1 << 30, 3000000 };
        std::vector<unsigned char> first_data = random_bytes(first.size, seed++);
        std::vector<unsigned char> second_data = random_bytes(second.size, seed++);
        EXPECT_EQ(
            first_difference(
                written_patch(header, { { first, first_data }, { second, second_data } }, 0).bytes,
                plain_patch(plain_patch(header, first, first_data, 0), second, second_data, 0)),
            -1)
            << "PPF " << format;
    }
    // The insert starting at the lookalike takes one byte and one record more than its runs:
    // ahead of it every length of head bytes over a page, so that the bytes read start as
    // near the records as they ever do.
    for (patch_format format : { PATCH_PPF2, PATCH_PPF3 }) {
        insert_case c { format, INSERT_ABSOLUTE_OFFSET, TRAILER_LOOKALIKE_OFFSET, 255 * 8 };
        std::vector<unsigned char> data = random_bytes(c.size, seed++);
        for (size_t length = 0; length <= 4096; ++length) {
            std::vector<unsigned char> head(length, 0x5A);
            ASSERT_EQ(first_difference(written_patch(head, c, data, 0xB7).bytes,
                          plain_patch(head, c, data, 0xB7)),
                -1)
                << "PPF " << format << " after " << length << " head bytes";
        }
    }
}
