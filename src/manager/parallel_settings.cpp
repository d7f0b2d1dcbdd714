/*
 * Reads the two parallelism counts from the environment. An unset or empty variable gives the
 * default. A value that is not a whole number from 1 to its maximum gives no count and an error
 * text.
 */
#include "manager/parallel_settings.h"

#include <cerrno>
#include <cstdlib>

namespace kel::manager {

namespace {

std::optional<int> count_setting(const char* name, int fallback, int max, std::string& error)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // For example, "8x" leaves end at 'x', and "300" for KEL_LIC_PARALLEL_NODES exceeds 256; both
    // are refused.
    if (errno != 0 || *end != '\0' || value < 1 || value > max) {
        error =
            std::string(name) + " must be a whole number from 1 to " + std::to_string(max) + ", not \"" + text + "\"";
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

std::optional<int> parallel_nodes(std::string& error)
{
    return count_setting("KEL_LIC_PARALLEL_NODES", default_parallel_nodes, max_parallel_nodes, error);
}

std::optional<int> parallel_batches(std::string& error)
{
    return count_setting("KEL_LIC_PARALLEL_BATCHES", default_parallel_batches, max_parallel_batches, error);
}

} // namespace kel::manager
