// How much of a run goes on at once: KEL_LIC_PARALLEL_NODES (nodes read or
// written at once) and KEL_LIC_PARALLEL_BATCHES (requests in flight to the
// server). Read from the environment at each call.
#pragma once

#include <optional>
#include <string>

namespace kel::manager {

inline constexpr int default_parallel_nodes = 32;
inline constexpr int max_parallel_nodes = 256;
inline constexpr int default_parallel_batches = 4;
inline constexpr int max_parallel_batches = 64;

/// The setting, or nothing with `error` saying what is wrong with it.
std::optional<int> parallel_nodes(std::string& error);
std::optional<int> parallel_batches(std::string& error);

} // namespace kel::manager
