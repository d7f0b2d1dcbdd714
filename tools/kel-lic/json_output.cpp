/*
 * While an active object lives, standard output is pointed at standard error. The real output is
 * kept as a close-on-exec duplicate, and the one answer is written through it. Destruction flushes
 * and restores the original descriptor.
 */
#include "kel-lic/json_output.h"

#include "kel-lic/json_answer.h"
#include "kel-lic/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace kel::tool {

json_output::json_output(bool active) : active_(active)
{
    if (!active_)
        return;
    // Flushing first sends text already buffered to the real output, before the redirect.
    std::fflush(stdout);
    saved_stdout_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stdout_ >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

json_output::~json_output()
{
    if (saved_stdout_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
}

void json_output::emit(nlohmann::json members, int status)
{
    const std::string text = answer_text(json_answer(std::move(members), status));
    note_answer_given();
    if (saved_stdout_ < 0) {
        std::fputs(text.c_str(), stdout);
        return;
    }
    write_all(saved_stdout_, text);
}

} // namespace kel::tool
