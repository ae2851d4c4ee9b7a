// How sectorsmith-cli speaks: its exit statuses and its messages on stderr, each line
// beginning with the program's own name.
#pragma once

#include <string>

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// What every message line begins with.
#define CLI_MESSAGE_PREFIX "sectorsmith-cli: "

// Prints text as a message on stderr, after what stdout holds so far.
void tell(const std::string& text);

// Tells text and gives the status of a failure, 1.
int failure(const std::string& text);
