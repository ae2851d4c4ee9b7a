// sectorsmith-cli show PATCH: what a patch holds, and with --image whether an image is
// the one it was made for.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>

#include "common/windows_files.h"
#else
#include <unistd.h>
#endif

#include "patch/patch_reader.h"
#include "ui/console/apply_run.h"
#include "ui/console/cli_messages.h"
#include "ui/console/image_fit.h"
#include "ui/console/image_source.h"
#include "ui/console/json_output.h"
#include "ui/console/option_reader.h"
#include "ui/console/record_listing.h"
#include "ui/console/terminal_text.h"

namespace {

// The name "show -" reads standard input by, and what messages call it.
const char STANDARD_INPUT[] = "-";
// Put in front of the reader's error text, so a failure names standard input and not the temporary
// file's path, which the user never gave.
const char STANDARD_INPUT_NAME[] = "standard input";

// A new file of our own in the system's temporary folder; its descriptor, or -1.
int create_spool_file(std::string* path)
{
    // The overload taking an error code reports a missing temporary folder without throwing. Its
    // value is moved to errno, where the caller looks for the reason whichever step failed.
    std::error_code failed;
    std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
    if (failed)
        return errno = failed.value(), -1;
#ifdef _WIN32
    int error = 0;
    // The name is built from the process id and the attempt, so process 1234 tries
    // sectorsmith-cli-1234-0.ppf first and moves on to 1234-1 when that name is taken, at most a
    // hundred times.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        *path = (folder
            / ("sectorsmith-cli-" + std::to_string(windows_process_id()) + "-"
                + std::to_string(attempt) + ".ppf"))
                    .string();
        int fd = windows_create_new(path->c_str(), &error);
        // Only a name already in use is worth another attempt. Success and every other error leave
        // the loop at once, a failure with its code in errno.
        if (fd >= 0 || error != EEXIST)
            return errno = error, fd;
    }
    return errno = error, -1;
#else
    *path = (folder / "sectorsmith-cli-XXXXXX").string();
    // mkstemp writes the characters it picked over the six X's, so path ends up naming the real
    // file. It creates and opens the file in one step and sets errno itself on failure.
    return mkstemp(path->data());
#endif
}

// "show -": the patch on standard input is kept in a temporary file while it is read,
// as the reader seeks to the trailer and --image reads the patch twice. False with the
// message when it cannot be kept.
bool spool_standard_input(std::string* path, std::string* error)
{
#ifdef _WIN32
    // In text mode the Windows runtime would turn CR LF pairs into LF and take a 0x1A byte as the
    // end of input, which would damage a binary patch.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Once this succeeds the file exists on disk: each failure below removes it again, and after a
    // true return removing it is the caller's task.
    int fd = create_spool_file(path);
    if (fd < 0)
        return *error = std::string("cannot keep standard input in a temporary file: ")
                   + std::strerror(errno),
               false;
    FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        // A failed fdopen leaves the descriptor with us, whereas after a successful one fclose
        // closes it. It is closed before the removal because Windows does not normally delete a
        // file that is still open.
        close(fd);
        std::remove(path->c_str());
        return *error = "cannot keep standard input in a temporary file", false;
    }
    std::vector<char> buffer(1 << 16);
    size_t got = 0;
    bool written = true;
    // A short read is written with just the count it gave. A count of 0 means either end of input
    // or an error, which only the ferror test after the loop tells apart.
    while (written && (got = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0)
        written = std::fwrite(buffer.data(), 1, got, out) == got;
    bool read = !std::ferror(stdin);
    // fclose stands first in the condition so that it runs even after a failed write. It also
    // flushes what is still buffered, so a full disk may show up only here.
    written = std::fclose(out) == 0 && written;
    // When both sides failed, the message names the read error.
    if (!read || !written) {
        std::remove(path->c_str());
        *error = !read ? std::string("cannot read standard input")
                       : "cannot keep standard input in a temporary file: "
                + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

// The second half of show --image; the patch's own lines are printed already.
int show_image_fit(const std::string& path, const std::string& image_path)
{
    patch_summary summary;
    image_fit fit;
    std::string error;
    if (!compare_with_image(path, image_path, &summary, &fit, &error))
        return failure(error);

    std::printf("Image: %s\n", image_path.c_str());
    if (fit.compares_size)
        std::printf("Image size: %s (the patch names %lu bytes, the image has %lld)\n",
            fit.size_matches ? "matches" : "differs",
            static_cast<unsigned long>(summary.image_size), static_cast<long long>(fit.image_size));
    if (fit.compares_block)
        std::printf("Check block at 0x%llX: %s\n", static_cast<unsigned long long>(fit.block_at),
            fit.block_matches ? "matches" : "differs");
    else
        std::printf("Check block at 0x9320: none in the patch, nothing to compare\n");
    if (fit.records_outside == 0)
        std::printf("Records inside the image: all\n");
    else
        std::printf("Records inside the image: %llu of %llu lie outside it\n",
            static_cast<unsigned long long>(fit.records_outside),
            static_cast<unsigned long long>(summary.record_count));
    if (fit.records_differing == 0)
        std::printf("Already applied: yes, the image holds every record's data\n");
    else
        std::printf("Already applied: no, %llu of %llu records differ from the image\n",
            static_cast<unsigned long long>(fit.records_differing),
            static_cast<unsigned long long>(summary.record_count));
    std::printf(
        "%s\n", fit.fits ? "The image fits the patch." : "The image does not fit the patch.");
    // The exit status follows the overall verdict alone; the lines above explain it to the reader.
    return fit.fits ? EXIT_OK : EXIT_FAILED;
}

// show --json: the patch, with --image how the image fits it, and with --records every
// record, in one document.
int show_json(const std::string& path, const std::optional<std::string>& image,
    int64_t origin, const patch_summary& summary, bool records)
{
    // The summary already read answers this case, so the patch is not opened again.
    if (!image && !records) {
        std::fputs(patch_json(summary).c_str(), stdout);
        return EXIT_OK;
    }
    // The comparison fills in a summary of its own, so it gets a copy. Without an image the copy
    // stays as it was and is what the document is built from.
    patch_summary again = summary;
    image_fit fit;
    std::string error;
    if (image && !compare_with_image(path, *image, &again, &fit, &error))
        return failure(error);
    // fit means something only after a comparison, hence the test of image first. A misfit is no
    // error here: the document is still printed and only the exit status tells.
    int status = !image || fit.fits ? EXIT_OK : EXIT_FAILED;
    if (!records) {
        std::fputs(patch_json(again, &fit, *image).c_str(), stdout);
        return status;
    }
    // The document is left open at this point, because the record listing adds its fields to it.
    std::string document = image ? open_patch_json(again, &fit, *image) : open_patch_json(again);
    int listed = list_patch_records(path, image, origin, true, document);
    // A failed listing decides the status; after a good one the verdict on the image stands.
    return listed != EXIT_OK ? listed : status;
}

// Prints what the patch at path holds; named is what messages call it. The filesystem of
// image, which --records names, starts origin sectors into it.
int show_patch(const std::string& path, const std::string& named,
    const std::optional<std::string>& image, int64_t origin, bool json, bool records)
{
    // An apply in place that did not finish is taken back first: the image is compared
    // as it was, never half patched.
    if (image && !take_back_unfinished_apply(*image))
        return EXIT_FAILED;
    patch_summary summary;
    std::string error;
    // The reader's text has neither the patch's name nor a closing period, so both are added here.
    if (!read_patch(path.c_str(), &summary, &error))
        return failure(named + " " + error + ".");
    // This branch comes before the first printf, so that no plain text line mixes with the JSON on
    // standard output.
    if (json)
        return show_json(path, image, origin, summary, records);

    bool ppf2 = summary.format == PATCH_PPF2;
    std::printf("Description: %s\n", terminal_line(summary.description).c_str());
    std::printf("Format: %s\n", patch_format_name(summary.format));
    if (!summary.has_check_block)
        std::printf("Image check: none\n");
    else if (ppf2)
        std::printf("Image check: size %lu bytes and the check block\n",
            static_cast<unsigned long>(summary.image_size));
    else
        std::printf("Image check: the check block\n");
    if (summary.format == PATCH_PPF3)
        std::printf("Undo data: %s\n", summary.has_undo ? "yes" : "no");
    std::printf("Records: %llu\n", static_cast<unsigned long long>(summary.record_count));
    std::printf("Data bytes: %llu\n", static_cast<unsigned long long>(summary.data_bytes));
    // Without records there is no lowest or highest offset, so the two fields are not read.
    if (summary.record_count == 0) {
        std::printf("Lowest offset: none\nHighest offset: none\n");
    } else {
        std::printf(
            "Lowest offset: %s\n", offset_text(summary.lowest_offset, summary.format).c_str());
        std::printf(
            "Highest offset: %s\n", offset_text(summary.highest_offset, summary.format).c_str());
    }
    if (!summary.has_diz) {
        std::printf("file_id.diz: none\n");
    } else {
        std::printf("file_id.diz: %ld bytes\n", static_cast<long>(summary.diz_length));
        // The text comes from the patch, so its control characters are escaped before it reaches
        // the terminal; its line breaks and tabs stay.
        std::string text = terminal_block(summary.diz_text);
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Text without a final newline would otherwise run into the next line printed.
        if (!text.empty() && text.back() != '\n')
            std::printf("\n");
        if (summary.diz_text_cut)
            std::printf(
                "(the text goes on; only its first %zu bytes are shown)\n", PATCH_DIZ_TEXT_LIMIT);
    }
    // The image's verdict is printed before the listing, and a misfit does not stop the records
    // from being listed.
    int status = image ? show_image_fit(path, *image) : EXIT_OK;
    if (records) {
        int listed = list_patch_records(path, image, origin, false, "");
        // A good listing must not hide a misfit: with EXIT_FAILED from the image and EXIT_OK from
        // the listing, the result stays EXIT_FAILED.
        if (listed != EXIT_OK)
            status = listed;
    }
    return status;
}

// Reads the options, resolves the image to a plain file and hands both to show_patch, which works
// on a path. A patch from standard input is therefore first given a path of its own.
int run_show(command_call& call)
{
    std::optional<std::string> image;
    bool json = false, records = false;
    // Each option holds a pointer to one of the locals above, which parsing fills in, so those
    // have to outlive the list.
    std::vector<cli_option> options = {
        { .name = "--records",
            .help = "also list every record, its offset and length and, with --image, what "
                    "it touches in IMAGE's ISO 9660 filesystem (a file, directory records, "
                    "the system area, raw sectors' check data, space no file holds), then the "
                    "bytes written per file and area",
            .flag = &records },
        { .name = "--image",
            .value_name = "IMAGE",
            .help = "also tell whether IMAGE is the image the patch was made for (its "
                    "size and check block, where the patch carries them), whether every "
                    "record lies inside it and whether IMAGE already carries the patch; "
                    "exit status 0 only when IMAGE fits. A cue sheet (*.cue) stands for the "
                    "BIN of its data track",
            .text = &image,
            .nonempty = true },
        json_option(&json),
    };
    std::string patch;
    int status = EXIT_FAILED;
    if (!read_options_and_name(call, options, "PATCH", &patch, &status))
        return status;
    // A cue sheet stands for its data track's BIN, the file the patch is for.
    image_source source;
    if (image && !image_source_of(*image, &source))
        return EXIT_FAILED;
    // From here on the BIN replaces the cue sheet, so the comparison, the listing and the "Image:"
    // line all use the BIN's path.
    if (image)
        image = source.path;
    // Only the exact argument "-" means standard input; a file of that name can still be given as
    // "./-".
    if (patch != STANDARD_INPUT)
        return show_patch(patch, patch, image, source.first_sector, json, records);
    std::string spooled;
    std::string error;
    // A failed spool has already removed its file, so there is nothing to clean up on this return.
    if (!spool_standard_input(&spooled, &error))
        return failure(error);
    // The status is kept rather than returned directly, so that the temporary file is removed
    // whether showing it succeeded or failed.
    status = show_patch(spooled, STANDARD_INPUT_NAME, image, source.first_sector, json, records);
    std::remove(spooled.c_str());
    return status;
}

} // namespace

// A const object at namespace scope is private to its source file in C++ unless declared extern,
// and this one has to be reachable from other files.
extern const cli_command show_command = {
    .name = "show",
    .usage = "show PATCH [--records] [--image IMAGE] [--json] [-q]",
    .summary = "print what a patch holds",
    .about = "Prints a patch's description, layout, image check, its records (count,\n"
             "bytes carried, lowest and highest offset) and its file_id.diz text; fails\n"
             "on a file that is not a well-formed PPF 1.0, 2.0 or 3.0 patch. PATCH \"-\" reads\n"
             "the patch from standard input.",
    .examples = "show fix.ppf\n"
                "show fix.ppf --image game.bin\n"
                "show fix.ppf --records --image game.bin\n"
                "insert title.tim --iso 16 -o - | sectorsmith-cli show -",
    .run = run_show,
};
