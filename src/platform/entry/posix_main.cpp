/*
 * Hands the POSIX arguments, unchanged, to the shared program entry.
 */
#include "platform/program_entry.h"

int main(int argc, char** argv) {
    return velloma::platform::program_main({argv, argv + argc});
}
