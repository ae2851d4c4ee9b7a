// apply and undo (apply_run.h): the engine run into a new file or in place, and its
// outcome told in the command line's words.
#include "ui/console/apply_run.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/file_io.h"
#include "patch/journal.h"
#include "ui/console/cli_messages.h"
#include "ui/console/console_platform.h"
#include "ui/console/image_source.h"

namespace {

// Carried by both --output and --in-place, the two targets a run can have. run_apply_command
// itself tests only that one of them was given, and takes the in-place branch first.
constexpr int TARGET_GROUP = 1;

std::string number(int64_t value)
{
    return std::to_string(static_cast<long long>(value));
}

// Only exactly 1 takes the singular, so 0 gives "0 bytes". The value is unsigned, so a caller with
// a signed number casts it and must know it is not negative.
std::string count(uint64_t value, const char* one, const char* many)
{
    return std::to_string(static_cast<unsigned long long>(value)) + " " + (value == 1 ? one : many);
}

std::string hex(int64_t value)
{
    // Room for the longest result: "0x", 16 digits and the closing zero make 19 characters. 37664
    // gives "0x9320".
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, static_cast<uint64_t>(value));
    return text;
}

// What differs between the image and what the patch names, as one phrase.
std::string misfit(const apply_result& result)
{
    // Stays empty when neither flag is set. With both set, the size comes first and ", and " joins
    // the two halves into one phrase, which tell_refusal puts in the middle of its sentence.
    std::string what;
    if (result.size_differs)
        what = "its size is " + number(result.image_size) + " bytes where the patch names "
            + std::to_string(result.summary.image_size);
    if (result.block_differs) {
        if (!what.empty())
            what += ", and ";
        what
            += "its 1024 bytes at " + hex(result.block_at) + " differ from the patch's check block";
    }
    return what;
}

// Turns each refusal into one message and gives back what failure returns as the exit status. The
// direction only chooses the verb offered with --force.
int tell_refusal(const apply_result& result, apply_direction direction, const std::string& patch,
    const std::string& image)
{
    const char* nothing = "; nothing written";
    switch (result.status) {
    // Not a refusal: callers test for APPLY_DONE before they come here.
    case APPLY_DONE:
        break;
    case APPLY_BAD_PATCH:
        return failure(patch + " " + result.detail + ".");
    case APPLY_NO_UNDO_DATA:
        return failure(patch
            + " carries no undo data: only a PPF 3.0 patch made with undo data "
              "can be taken back out");
    case APPLY_BAD_IMAGE:
        return failure("IMAGE " + image + " " + result.detail);
    case APPLY_OUT_OF_REACH:
        return failure(patch + " reaches outside " + image + ": " + result.detail + nothing);
    case APPLY_DOES_NOT_FIT:
        return failure(image + " is not the image " + patch + " was made for: " + misfit(result)
            + nothing + " (--force " + (direction == APPLY_UNDO ? "undoes" : "applies")
            + " it anyway)");
    case APPLY_ALREADY_APPLIED:
        return failure(
            image + " already carries " + patch + ": every record's data is there" + nothing);
    case APPLY_NOT_APPLIED:
        return failure(image + " does not carry " + patch
            + ": none of its records' data is there, so there is nothing to take out" + nothing);
    case APPLY_JOURNAL_FAILED:
        return failure("cannot write the journal " + journal_path_of(image) + ": " + result.detail
            + "; " + image + " is unchanged");
    case APPLY_JOURNAL_IN_THE_WAY:
        return failure(result.detail + " is in the way: another run is patching " + image
            + ", or left it; " + image + " is unchanged");
    // Has no words here because they depend on the target: in place, tell_write_failure speaks of
    // the journal, and with -o the message names OUT. Both callers take this status out first, so
    // the plain status below is only a fallback.
    case APPLY_WRITE_FAILED:
        break;
    }
    return EXIT_FAILED;
}

// The journal a failed in-place write fell back on.
int tell_write_failure(const apply_result& result, const std::string& image)
{
    // The two messages promise different things. After a rollback the image is as it was;
    // otherwise the old bytes exist only in the journal, so the message must name that file, and
    // result.recovery says why putting them back failed.
    if (result.rolled_back)
        return failure("cannot write " + image + ": " + result.detail + "; its old bytes are back, "
            + image + " is as it was");
    return failure("cannot write " + image + ": " + result.detail
        + "; its old bytes could not be put back yet (" + result.recovery.journal_path + " "
        + result.recovery.detail + "): they are kept there, and the next apply, undo or show "
        + "--image on " + image + " puts them back");
}

// An empty output means the image was patched in place. Otherwise the sentence reads "IMAGE into
// OUT".
void tell_success(const apply_result& result, apply_direction direction, const std::string& patch,
    const std::string& image, const std::optional<std::string>& output)
{
    const patch_summary& summary = result.summary;
    std::string where = output ? image + " into " + *output : image;
    if (direction == APPLY_UNDO)
        std::printf("Took %s back out of %s: %s, %s undone.\n", patch.c_str(), where.c_str(),
            count(summary.record_count, "record", "records").c_str(),
            count(summary.data_bytes, "byte", "bytes").c_str());
    else
        std::printf("Applied %s to %s: %s, %s.\n", patch.c_str(), where.c_str(),
            count(summary.record_count, "record", "records").c_str(),
            count(summary.data_bytes, "byte", "bytes").c_str());
    // Told only for growth, which also keeps the difference positive for the cast to unsigned.
    // With image_size 1000 and new_size 1010 it says the image grew by 10 bytes, from 1000 to
    // 1010.
    if (result.new_size > result.image_size)
        std::printf("The image grew by %s, from %s to %s: records reach past its end.\n",
            count(static_cast<uint64_t>(result.new_size - result.image_size), "byte", "bytes")
                .c_str(),
            number(result.image_size).c_str(), number(result.new_size).c_str());
}

} // namespace

// recover_journal does the work; the rest puts its outcome into words and decides whether the run
// may go on. Outcomes that leave the image usable are reported with tell and give true, the others
// with failure and give false. The status failure returns is dropped, since the caller ends with
// its own.
bool take_back_unfinished_apply(const std::string& image)
{
    journal_recovery found = recover_journal(image);
    // A reference into found, which lives until the function returns, so every message below can
    // use it.
    const std::string& journal = found.journal_path;
    switch (found.status) {
    case JOURNAL_NONE:
        return true;
    case JOURNAL_ROLLED_BACK:
        tell("an apply to " + image + " did not finish: its old bytes are back from " + journal
            + " (" + count(static_cast<uint64_t>(found.bytes_restored), "byte", "bytes") + ", "
            + number(found.size_restored) + " bytes long again), and the journal is removed");
        return true;
    // The journal was not complete yet, so the image still has its own bytes and nothing needs
    // restoring: the run may go on as if there had been no journal.
    case JOURNAL_UNSEALED:
        tell("an apply to " + image + " stopped before it changed a byte: its journal " + journal
            + " is removed");
        return true;
    case JOURNAL_FOREIGN:
        failure(journal + " " + found.detail + ". It is left alone and never applied; " + image
            + " is not used while it is there");
        return false;
    case JOURNAL_BUSY:
        failure(journal + " is in use: another run is patching " + image);
        return false;
    case JOURNAL_FAILED:
        failure(journal + " " + found.detail + "; " + image + " is not used until it is");
        return false;
    }
    // Reached only by a status the switch does not name. Refusing the image is the careful answer
    // there.
    return false;
}

// Runs in a fixed order: options, names, cue sheet, leftover journal, then one of two branches. In
// place, the engine writes to the image and a failure is told by the journal's state; with -o it
// writes to a new file that is committed or discarded as a whole. Success is told only after the
// last step that can fail.
int run_apply_command(command_call& call, apply_direction direction)
{
    // Optional, so that "no -o given" can be told from any text the option was given.
    std::optional<std::string> output;
    bool in_place = false, force = false;
    const char* verb = direction == APPLY_UNDO ? "undo" : "apply";
    // The entries hold the addresses of output, in_place and force, and read_options stores its
    // results through them. These locals must therefore be declared first and outlive the call.
    std::vector<cli_option> options = {
        { .name = "--output",
            .short_name = 'o',
            .value_name = "OUT",
            .help = "write the image as patched to OUT, replaced only once complete; IMAGE "
                    "is only read",
            .text = &output,
            .group = TARGET_GROUP,
            .nonempty = true },
        { .name = "--in-place",
            .help = "patch IMAGE itself, writing only the bytes the records change, after "
                    "saving the bytes they replace in IMAGE-journal",
            .flag = &in_place,
            .group = TARGET_GROUP },
        { .name = "--force",
            .help = "go on although IMAGE's size or check block is not what the patch names",
            .flag = &force },
    };
    std::vector<std::string> names;
    int status = EXIT_FAILED;
    if (!read_options(call, options, &names, &status))
        return status;
    if (names.size() != 2)
        return usage_error(verb, std::string(verb) + " takes PATCH and IMAGE");
    if (!output && !in_place)
        return usage_error(verb, std::string(verb) + " needs -o OUT or --in-place");
    const std::string& patch = names[0];
    // A cue sheet stands for its data track's BIN, the file its patches are for.
    image_source source;
    if (!image_source_of(names[1], &source))
        return EXIT_FAILED;
    // Only a reference to source.path, and request.image_path below points into the same string.
    // The source must stay alive and unchanged until apply_patch has returned.
    const std::string& image = source.path;
    tell_patched_file(
        source, call.quiet, direction == APPLY_UNDO ? "undoing in" : "applying to");

    // Needed for -o as well as --in-place: an image left half patched would otherwise be read as
    // if it were the original. It must come before apply_patch looks at the image's size and data.
    if (!take_back_unfinished_apply(image))
        return EXIT_FAILED;

    apply_request request;
    request.patch_path = patch.c_str();
    request.image_path = image.c_str();
    request.direction = direction;
    request.force = force;
    // request.output is left unset in this branch; it is set only for -o, further down.
    if (in_place) {
        apply_result result = apply_patch(request);
        // Taken out before the general refusals because the image may have been touched, and the
        // user has to learn whether its old bytes are back.
        if (result.status == APPLY_WRITE_FAILED)
            return tell_write_failure(result, image);
        if (result.status != APPLY_DONE)
            return tell_refusal(result, direction, patch, image);
        if (!call.quiet)
            tell_success(result, direction, patch, image, std::nullopt);
        return EXIT_OK;
    }

    // Both comparisons come before open_output, so a mistaken OUT is refused before an output file
    // is opened over a file this run still has to read. They compare files and not spellings, so
    // another path to the same file should be caught too.
    if (same_file(output->c_str(), image.c_str()))
        return failure("OUT " + *output + " is IMAGE itself: to patch " + image
            + " where it lies, give --in-place");
    if (same_file(output->c_str(), patch.c_str()))
        return failure("OUT " + *output + " is PATCH itself");
    output_file out;
    if (!open_output(console_window(), output->c_str(), &out))
        return EXIT_FAILED;
    request.output = out.stream;
    apply_result result = apply_patch(request);
    if (result.status != APPLY_DONE) {
        // Discarded before anything is told, because the messages that follow say "nothing
        // written".
        discard_output(&out);
        if (result.status == APPLY_WRITE_FAILED)
            return failure("cannot write " + *output + ": " + result.detail + "; nothing written");
        return tell_refusal(result, direction, patch, image);
    }
    // OUT is complete only after the commit, so the success message waits for it. A failed commit
    // ends the run even though the engine reported APPLY_DONE.
    if (!commit_output(console_window(), &out))
        return EXIT_FAILED;
    if (!call.quiet)
        tell_success(result, direction, patch, image, output);
    return EXIT_OK;
}
