// Reading the server's own files with errors that name the path and the
// system's reason.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kel::server {

struct file_contents {
    std::string text;
    mode_t mode = 0; ///< permission bits of the file read
};

/// Reads the regular file at `path` whole. Throws std::runtime_error starting
/// with "`what`: " when it cannot be opened or read, or is no regular file.
file_contents read_regular_file(const std::string& path, std::string_view what);

/// The system's text for `error` (an errno value).
std::string system_reason(int error);

} // namespace kel::server
