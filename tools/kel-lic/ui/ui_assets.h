// The page's files, built into the program from ui/assets.
#pragma once

#include <cstddef>
#include <string_view>

namespace kel::tool::ui {

struct asset {
    std::string_view path; ///< as requested, e.g. "/app.js"
    std::string_view content_type;
    std::string_view content;
};

/// The file served at `path` ("/" is the page), or null.
const asset* find_asset(std::string_view path);

} // namespace kel::tool::ui
