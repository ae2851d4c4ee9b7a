// The ISO 9660 filesystem of a CD image, read through libiso9660: its files and folders,
// where each one's directory records lie, and files found by name. This header is all the
// rest of sectorsmith sees of the library; a build without it answers every call with
// ISO_UNAVAILABLE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One directory record of a file and the extent it gives. Most files have one; a file of
// several extents has a record for each, one after another in its folder, all of one
// name, every one but the last flagged as not final.
struct iso_extent {
    int64_t sector; // logical sector where the extent starts
    int64_t size; // bytes
    int64_t record_sector; // logical sector holding the record
    size_t record_offset; // byte offset of the record within that sector's 2048 bytes
};

// How a file's sectors hold its data. FILE_FORM1: 2048 bytes of data a sector (mode 1 and
// mode 2 form 1 sectors); FILE_FORM2: mode 2 form 2 sectors, 2324 bytes of data each, as
// XA audio and video streams are; FILE_MIXED: form 1 and form 2 sectors interleaved, as in
// a movie of video and audio. In an image of 2048-byte sectors only the record tells.
enum iso_file_kind { FILE_FORM1, FILE_FORM2, FILE_MIXED };

struct iso_file {
    int64_t first_sector; // logical sector of the first extent
    int64_t size; // bytes, of every extent together
    int64_t sectors; // sectors allocated: each extent's size rounded up to 2048, summed
    // "/DIR/NAME.EXT;1": the names as the directories hold them, version ";1" kept, since
    // that is how a disc's own programs name the file. On a Rock Ridge image the names are
    // the Rock Ridge ones.
    std::string path;
    std::vector<iso_extent> extents; // in the records' order
    // An interleaved file lies in units of unit_sectors with gap_sectors between them
    // (the record's file unit size and interleave gap); both 0 for a file in one run.
    int unit_sectors = 0;
    int gap_sectors = 0;
    // From the CD-XA attributes of the file's first record and, in a raw image, the
    // subheader of its first sector: form 2 where either says so and neither says form 1
    // or interleaved, mixed where they disagree or the record says interleaved; form 1
    // where the first sector is a mode 1 one.
    iso_file_kind kind = FILE_FORM1;
};

// A folder as a walk meets it: its records lie in its extent, and its own record in its
// parent's (the root's in the primary volume descriptor, sector 16).
struct iso_folder {
    std::string path; // "/SUB/"; the root is "/"
    int64_t first_sector;
    int64_t sectors;
    int64_t record_sector;
    size_t record_offset;
};

// ISO_DAMAGED: a folder the walk needs lies (partly) outside the image, claims no room at
// all, holds a record too short for its name or with a '/' in it, a file whose extents do
// not follow one another under its name, or, as a walk of the whole tree meets it, leads
// back to a folder it lies in. damage, when given, then says which folder and what is
// wrong with it, as a phrase: "the folder /SUB/ runs past the end of the image".
// ISO_CANNOT_OPEN: the image is no regular file that can be opened (missing, a folder, a
// pipe or a device), and nothing is read from it.
// ISO_AMBIGUOUS: a name matches several records but for letter case, none exactly.
enum iso_status {
    ISO_OK,
    ISO_NOT_ISO9660,
    ISO_NOT_FOUND,
    ISO_CANNOT_READ,
    ISO_DAMAGED,
    ISO_UNAVAILABLE,
    ISO_CANNOT_OPEN,
    ISO_AMBIGUOUS
};

// Walks the image's ISO 9660 filesystem once, depth first, in the records' order: each
// folder (the root first) is handed to on_folder before its contents, each file to
// on_file. Every folder is read once, by its extent; what the walk keeps grows with the
// depth of the folder it is in, not with the size of the tree (but for one number per
// folder, so that a folder reached again by another way is walked once, where it was met
// first). A failure can come after some calls; the caller drops what it was given then.
// Works on 2048-byte and raw 2352-byte (mode 1 and mode 2 form 1) images alike. origin is
// where the filesystem's track starts in the file, in sectors (a pregap a cue sheet's BIN
// holds); every sector number given and taken counts from there, as the track's own.
iso_status walk_iso_tree(const char* image_path,
    const std::function<void(const iso_folder&)>& on_folder,
    const std::function<void(const iso_file&)>& on_file, std::string* damage = nullptr,
    int64_t origin = 0);

// Every file (not folders) of the image, in walk_iso_tree's order. files is emptied first,
// and left empty unless ISO_OK.
iso_status list_iso_files(const char* image_path, std::vector<iso_file>* files,
    std::string* damage = nullptr, int64_t origin = 0);

struct iso_lookup {
    iso_file file;
    int64_t record_sector = -1; // the file's first directory record (its extents hold every one)
    size_t record_offset = 0;
    // find_iso_files: this path's own answer, and what goes with it.
    iso_status status = ISO_NOT_FOUND;
    std::string damage; // ISO_DAMAGED
    std::vector<std::string> candidates; // ISO_AMBIGUOUS: the paths it could mean
};

// The file at path, its names compared folder by folder, the leading '/' optional. Of the
// records a name can mean, an exact match (letter case and version) wins; then the
// highest version of that name in the case given ("W.TXT" finds "W.TXT;2"); then, in any
// letter case, the highest version of one name, or ISO_AMBIGUOUS when names that differ
// in case alone match (found->candidates lists them). A name given without a version
// matches any; one given with a version only that one. A path that names a folder is not
// found. Only the folders on the way are read.
iso_status find_iso_file(
    const char* image_path, const char* path, iso_lookup* found, std::string* damage = nullptr);

// Many paths found in one walk, each as find_iso_file finds it; found holds one answer per
// path, in order, each with its own status: a damaged folder fails only the paths through
// it. Each folder on the way is read once for all the paths that pass through it. The
// return is ISO_OK when the image opened as an ISO 9660 filesystem, otherwise its fault,
// and then every answer has it too.
iso_status find_iso_files(const char* image_path, const std::vector<std::string>& paths,
    std::vector<iso_lookup>* found, int64_t origin = 0);

// Pure: writes size into a directory record's both-endian data length (bytes 10..17 of the record).
void set_directory_record_size(unsigned char* record, uint32_t size);

// Whether a file of size bytes can be written over file from its first sector on, in one
// run, and the size each of file's records then gives: every record but the last keeps
// its extent full (a whole number of sectors, as readers count on), the last takes the
// rest. Not for an interleaved file, whose data lies in units apart, nor for extents
// that do not follow one another.
enum replacement_fit {
    REPLACEMENT_FITS,
    REPLACEMENT_TOO_LARGE, // more than the file's sectors hold (or a record can say)
    REPLACEMENT_TOO_SMALL, // too short to fill every extent but the last
    REPLACEMENT_INTERLEAVED,
    REPLACEMENT_EXTENTS_APART
};
replacement_fit replacement_sizes(
    const iso_file& file, int64_t size, std::vector<uint32_t>* sizes, int64_t* limit);
