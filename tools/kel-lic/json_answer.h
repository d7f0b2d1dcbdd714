// The answer of every command under --json: the command's own members plus
// "command", "exit_status" and "error" (null on success, else the kind of
// failure and the lines said on standard error), so that a script reads
// failures from the same object as results.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kel::tool {

/// Says a failure on standard error, "kel-lic: " and the text, and keeps the
/// text for the answer's "error".
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Keeps `text` for the answer's "error" when it was said already.
void note_error(std::string text);

/// The command as typed ("list", "store dump"), named in every answer.
void set_answer_command(std::string name);

/// `members` completed with "command", "exit_status" and "error".
nlohmann::json json_answer(nlohmann::json members, int status);

/// The answer as printed: indented, invalid UTF-8 replaced, a line end.
std::string answer_text(const nlohmann::json& answer);

/// Whether this process has printed its answer.
bool answer_given();
void note_answer_given();

} // namespace kel::tool
