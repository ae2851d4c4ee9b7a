// sectorsmith-cli undo PATCH IMAGE: a PPF 3.0 patch with undo data taken back out, by the
// rules apply keeps.
#include "ui/console/apply_run.h"

namespace {

// Undo has no steps of its own: it passes the call to the routine shared with apply, and
// APPLY_UNDO selects the direction. A change to that routine's checks can therefore affect both
// commands.
int run_undo(command_call& call)
{
    return run_apply_command(call, APPLY_UNDO);
}

} // namespace

// Without extern this const object would have internal linkage, and no other source file could
// refer to the command.
extern const cli_command undo_command = {
    .name = "undo",
    .usage = "undo PATCH IMAGE (-o OUT | --in-place) [--force] [-q]",
    .summary = "take a PPF 3.0 patch with undo data back out of an image",
    .about = "Writes the undo bytes of every record of PATCH, a PPF 3.0 patch made with undo\n"
             "data, last record first, so IMAGE is as it was before the patch: into OUT, or\n"
             "into IMAGE itself with --in-place, with the checks and the journal of apply.\n"
             "The check block is compared with IMAGE as the undo leaves it; an image that\n"
             "holds none of the records' data is refused. A cue sheet (*.cue) as IMAGE\n"
             "stands for the BIN of its data track, as for apply.",
    .examples = "undo fix.ppf game.bin -o game-original.bin\n"
                "undo fix.ppf game.bin --in-place",
    .run = run_undo,
};
