// The core library's memory system and stream output. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdio>

/// Starts the memory system; calls nest, each needing one terminate.
void initialize_mmgr_system() noexcept;
/// Stops the memory system when the last start is matched.
void terminate_mmgr_system() noexcept;
/// Whether the memory system is started.
bool mmgr_system_running() noexcept;

/// Memory of at least `size` bytes, or null (also when the memory system is
/// not running). The type, call kind, source position and tag describe the
/// caller for diagnostics. Release with vorn_free.
void* vorn_allocate(std::size_t size, int memory_type, int call_kind, const char* source, int line,
                    const char* tag) noexcept;
void vorn_free(void* block) noexcept;

/// Prints like fprintf; returns what fprintf returns (-1 for a null stream).
int vorn_fprintf(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
