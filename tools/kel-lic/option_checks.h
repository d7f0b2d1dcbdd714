// Checks of kel-lic's option values, made while the command line is read so
// that a wrong value is refused at once (exit 2, the allowed values named)
// instead of travelling to the server.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kel::tool {

/// A positive decimal integer that fits an ALKI (1 to 2147483647).
CLI::Validator alki_check();
/// "R16" to "R27" exactly.
CLI::Validator kel_version_check();
/// Maps a purpose given by name ("temporary", "evaluation", "production",
/// or an unambiguous start of one, in any case) or number (0 to 2) to its
/// number.
CLI::Validator purpose_transform();

/// The subcommand `word` was most likely meant as, or empty.
std::string closest_command(const std::string& word, const std::vector<std::string>& commands);

} // namespace kel::tool
