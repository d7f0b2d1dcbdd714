/*
 * Holds the process-wide state behind --json answers (the command's name, the error lines said,
 * and whether the answer was printed) in a function-local static guarded by one mutex, so worker
 * threads may report errors. say_error and note_error collect lines that json_answer folds into
 * "error", and answer_given lets a caller skip a second object.
 */
#include "kel-lic/json_answer.h"

#include "kel-lic/exit_status.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace kel::tool {

namespace {

// One command per process; a line may be said from a worker thread.
struct answer_state {
    std::mutex lock;
    std::string command;
    std::vector<std::string> errors;
    bool given = false;
};

answer_state& state()
{
    static answer_state s;
    return s;
}

} // namespace

void say_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf consumes its va_list, so the measuring pass uses a copy and args stays fresh for
    // the real write.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length, which means an encoding error, leaves the text empty.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    answer_state& s = state();
    const std::lock_guard guard(s.lock);
    std::fprintf(stderr, "kel-lic: %s\n", text.c_str());
    s.errors.push_back(std::move(text));
}

void note_error(std::string text)
{
    answer_state& s = state();
    const std::lock_guard guard(s.lock);
    s.errors.push_back(std::move(text));
}

void set_answer_command(std::string name)
{
    answer_state& s = state();
    const std::lock_guard guard(s.lock);
    s.command = std::move(name);
}

nlohmann::json json_answer(nlohmann::json members, int status)
{
    answer_state& s = state();
    const std::lock_guard guard(s.lock);
    nlohmann::json answer = {{"command", s.command}, {"exit_status", status}};
    if (status == exit_ok) {
        answer["error"] = nullptr;
    } else {
        const exit_status_meaning& meaning = meaning_of(status);
        answer["error"] = {{"kind", meaning.name},
                           {"message", s.errors.empty() ? std::string(meaning.text) : s.errors.front()},
                           {"messages", s.errors}};
    }
    // The fixed members win: a command's own "command" or "error" member is dropped.
    if (members.is_object())
        for (auto& [key, value] : members.items())
            if (!answer.contains(key))
                answer[key] = std::move(value);
    return answer;
}

std::string answer_text(const nlohmann::json& answer)
{
    // Two-space indent, non-ASCII left unescaped, and invalid UTF-8 replaced with U+FFFD rather
    // than throwing.
    return answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool answer_given()
{
    answer_state& s = state();
    const std::lock_guard guard(s.lock);
    return s.given;
}

void note_answer_given()
{
    answer_state& s = state();
    const std::lock_guard guard(s.lock);
    s.given = true;
}

} // namespace kel::tool
