// sectorsmith-cli apply PATCH IMAGE: a patch of any maker applied, into a new file or in
// place under a rollback journal.
#include "ui/console/apply_run.h"

namespace {

// Fixes the direction to APPLY_FORWARD and hands the call on unchanged. Options, the recovery of
// an unfinished run and the exit status all come from run_apply_command, so a change of behaviour
// belongs there.
int run_apply(command_call& call)
{
    return run_apply_command(call, APPLY_FORWARD);
}

} // namespace

// The extern is needed: a const at namespace scope is otherwise private to its file, and
// cli_main.cpp could not link to it. The first two words of .usage also serve as this command's
// line in the overview ("apply PATCH"), so they must remain the name and its main argument. The
// order told in .about, journal synced before the first byte changes, is a promise to users: keep
// the text and the engine in step.
extern const cli_command apply_command = {
    .name = "apply",
    .usage = "apply PATCH IMAGE (-o OUT | --in-place) [--force] [-q]",
    .summary = "apply a PPF 1.0, 2.0 or 3.0 patch to an image",
    .about = "Applies PATCH to IMAGE: into a new file OUT, or into IMAGE itself with\n"
             "--in-place. First the patch is checked whole: every record must be well-formed\n"
             "and start inside IMAGE or past its end (which grows the image, by no more than\n"
             "the bytes the patch carries); IMAGE's size (PPF 2.0) and its check block (at\n"
             "0x9320, or 0x80A0 for a PPF 3.0 patch of image type 1) must be what the patch\n"
             "names, where it names them; an image that holds every record's data already is\n"
             "refused. Nothing is written before all of that holds.\n"
             "In place, the bytes the records replace are saved in IMAGE-journal beside\n"
             "IMAGE and synced before the first of them changes; then the records are written\n"
             "and IMAGE synced, and the journal removed. A run that is killed, fails or loses\n"
             "its power leaves the journal, and the next apply, undo or show --image on IMAGE\n"
             "puts the old bytes back and says so. A journal that does not belong to IMAGE\n"
             "(another size, damaged) is reported and never applied.\n"
             "A cue sheet (*.cue) as IMAGE stands for the BIN of its data track, which is\n"
             "patched (\"game.cue: applying to game (Track 1).bin\" on stderr unless -q).",
    .examples = "apply fix.ppf game.bin -o game-fixed.bin\n"
                "apply fix.ppf game.bin --in-place\n"
                "apply fix.ppf game.cue --in-place",
    .run = run_apply,
};
