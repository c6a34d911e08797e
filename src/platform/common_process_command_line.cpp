/*
 * Builds a Windows command line from a program and its arguments, joined by single spaces. Any
 * part that is empty or holds whitespace or a double quote is wrapped in quotes.
 */
#include "platform/process_command_line.h"

namespace velloma::platform {

namespace {

bool needs_quotes(std::string_view value) {
    return value.empty() || value.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void append_argument(std::string& out, std::string_view argument) {
    if (!needs_quotes(argument)) {
        out += argument;
        return;
    }
    out += '"';
    // Backslashes are counted, not copied, until the next character shows whether they come before
    // a quote.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // For the argument "a b\" the result is "a b\\" inside its quotes.
    out.append(2 * backslashes, '\\');  // the closing quote follows
    out += '"';
}

}  // namespace

std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments) {
    std::string line;
    // The program name is quoted but never escaped.
    if (needs_quotes(program)) {
        line += '"';
        line += program;
        line += '"';
    } else {
        line += program;
    }
    for (const std::string& argument : arguments) {
        line += ' ';
        append_argument(line, argument);
    }
    return line;
}

}  // namespace velloma::platform
