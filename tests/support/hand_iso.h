// ISO 9660 images written record by record, for what genisoimage will not make: files of
// several extents, interleaved files, versions and names that differ in case alone,
// trees thousands of folders deep or wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hand_iso {

struct record {
    std::string name; // the bytes stored: "W.TXT;2", "SUB"
    int folder = -1; // the folder the record describes, an index into the folders; -1: a file
    std::vector<unsigned char> bytes; // a file's data, in this record's extent
    unsigned char flags = 0; // added to the file flags: 0x80, more extents follow
    unsigned char unit = 0; // interleaved: file unit size and gap, in sectors; the data
    unsigned char gap = 0; // is laid out so
    uint32_t skip = 0; // sectors left free before a file's extent
    // CD-XA attributes (0x1555: a form 2 file), written after the name as mastering tools
    // write them on mode 2 discs; 0: the record has no XA field.
    uint16_t xa = 0;
};

record file(
    const std::string& name, const std::vector<unsigned char>& bytes, unsigned char flags = 0);
record folder_named(const std::string& name, int folder);

struct folder {
    std::vector<record> records; // after its own "." and ".."
};

// An image of 2048-byte sectors: the volume descriptors at 16 and 17, a one-folder path
// table at 18 and 19, the folders from 20 in order (folders[0] is the root; a folder's
// ".." is the folder whose record names it first), then every file's data in the order
// of its records. No record crosses a sector.
std::vector<unsigned char> build(const std::vector<folder>& folders);

// The sectors from the first to the last of count sectors of data laid out in units of
// unit sectors with gap sectors between them (unit 0: one run).
uint32_t interleaved_sectors(uint32_t count, unsigned unit, unsigned gap);

} // namespace hand_iso
