// The image a command names with IMAGE: an image file as it is, or a cue sheet, which
// stands for the BIN file holding its data track, the file a patch is for.
#pragma once

#include <cstdint>
#include <string>

struct image_source {
    std::string path; // the file read and patched: IMAGE itself, or the sheet's BIN
    std::string sheet; // the cue sheet IMAGE named; empty for an image
    std::string shown; // names the sheet's BIN in messages: the sheet's folder and its FILE
    // The BIN's sectors before the data track's sector 0 (its pregap, where the BIN
    // holds one): sector numbers count from the track's own first sector, as the
    // track's ISO 9660 filesystem and every ISO tool count them.
    int64_t first_sector = 0;
};

// What given names (taken from the current directory). A name ending in ".cue" is read
// as a cue sheet: its first track must be data, MODE1/2352, MODE2/2352 or MODE1/2048, in
// a file that can be read; its path is the sheet's folder and the name the sheet gives.
// Anything else is the image itself, read later by whoever needs it. False after telling
// why not.
bool image_source_of(const std::string& given, image_source* source);

// "game.cue: patch for game (Track 1).bin", on stderr unless quiet, when source is a
// sheet's BIN; doing says what is done to it, "patch for" a build's words.
void tell_patched_file(const image_source& source, bool quiet, const char* doing = "patch for");
