// The consent prompt behind kel_lic_set_consent_prompt: the installed
// callback, or by default a yes/no question on the controlling terminal (No
// without one). Thread-safe.
#pragma once

namespace kel::manager {

/// The title the prompt shows.
inline constexpr const char* consent_title = "Third-Party Software Registration";
/// The question it asks.
inline constexpr const char* consent_question =
    "Do you want to proceed with the software registration via the Internet?";

/// Runs the installed prompt (or the default); 1 for Yes, 0 for anything
/// else. Never throws.
int ask_registration_consent() noexcept;

} // namespace kel::manager
