// The command line's messages on stderr (cli_messages.h).
#include "ui/console/cli_messages.h"

#include <cstdio>

void tell(const std::string& text)
{
    // stdout first, so that the two streams read in the order things happened.
    std::fflush(stdout);
    std::fprintf(stderr, CLI_MESSAGE_PREFIX "%s\n", text.c_str());
}

int failure(const std::string& text)
{
    tell(text);
    return EXIT_FAILED;
}
