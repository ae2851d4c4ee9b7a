// The ISO 9660 filesystem of a CD image, read through libiso9660: its files and where
// each one's directory record lies. This header is all the rest of sectorsmith sees of
// the library; a build without it answers every call with ISO_UNAVAILABLE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct iso_file {
    int64_t first_sector; // logical sector of the extent
    int64_t size; // bytes
    int64_t sectors; // sectors allocated (size rounded up to 2048)
    // "/DIR/NAME.EXT;1": the names as the directories hold them, version ";1" kept, since
    // that is how a disc's own programs name the file. On a Rock Ridge image the names are
    // the Rock Ridge ones, as libiso9660 reports them.
    std::string path;
};

// ISO_DAMAGED: a folder the walk needs lies (partly) outside the image, claims no room at
// all, holds a record too short for its name, or, as list_iso_files meets it, leads back
// to a folder it lies in. Such a folder is never handed to the library, which would
// allocate whatever room its record claims and read past a short record. damage, when
// given, then says which folder and what is wrong with it, as a phrase: "the folder /SUB/
// runs past the end of the image".
enum iso_status {
    ISO_OK,
    ISO_NOT_ISO9660,
    ISO_NOT_FOUND,
    ISO_CANNOT_READ,
    ISO_DAMAGED,
    ISO_UNAVAILABLE
};

// Every file (not directories) of the image's ISO 9660 filesystem, in the directory
// tree's order, depth first: a folder's files and folders as its records list them, each
// folder's contents in its place, a folder reached again by another way listed once.
// Works on 2048-byte and raw 2352-byte (mode 1 and mode 2 form 1) images alike. files is
// emptied first, and left empty unless ISO_OK.
iso_status list_iso_files(
    const char* image_path, std::vector<iso_file>* files, std::string* damage = nullptr);

struct iso_lookup {
    iso_file file;
    int64_t record_sector; // logical sector holding the file's directory record
    size_t record_offset; // byte offset of that record within the sector's 2048 bytes of user data
};

// path compared case-insensitively, with or without ";1", with or without the leading '/'.
// A name given in the stored case wins over one that matches only in another case. A
// path that names a folder is not found. Only the folders on the way are read.
iso_status find_iso_file(
    const char* image_path, const char* path, iso_lookup* found, std::string* damage = nullptr);

// Pure: writes size into a directory record's both-endian data length (bytes 10..17 of the record).
void set_directory_record_size(unsigned char* record, uint32_t size);
