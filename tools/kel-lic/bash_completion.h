// The bash completion script of a command line, written from the parser's
// own definitions so that it never disagrees with them.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kel::tool {

/// A script defining completion for `program` (its subcommands at each
/// level and the options of each), to be sourced by bash.
std::string bash_completion_script(const CLI::App& app, const std::string& program);

} // namespace kel::tool
