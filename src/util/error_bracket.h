// The catching pattern around work that may raise core-library errors or
// record errors: open the thread's error bracket, save and set its mark, run
// the region, restore the mark, close the bracket. Errors never leave it.
#pragma once

#include <utility>

#include "kellicextreg/lic_error.h"
#include "util/vorn_error.h"

namespace kel {

/// What ended a bracketed region.
struct bracket_outcome {
    /// The region returned normally.
    bool completed = false;
    /// Number of the core-library error that ended it, or 0.
    int error_number = 0;
    /// Whether a record error ended it, and its code.
    bool record_error = false;
    int record_error_code = 0;
};

/// Opens the bracket on construction and restores the saved mark and closes
/// the bracket on destruction, on this thread. Not copyable.
class error_bracket {
public:
    error_bracket() noexcept
    {
        error_begin();
        error_mark& mark = get_error_mark();
        save_.words[0] = mark.words[0];
        save_.words[1] = mark.words[1];
        save_.saved = 1;
        mark.words[0] = 1;
    }
    ~error_bracket()
    {
        if (save_.saved != 0) {
            error_mark& mark = get_error_mark();
            mark.words[0] = save_.words[0];
            mark.words[1] = save_.words[1];
        }
        error_end();
    }
    error_bracket(const error_bracket&) = delete;
    error_bracket& operator=(const error_bracket&) = delete;

private:
    exception_save save_;
};

/// Runs `region` inside an error bracket. A vorn_exception or KL::lic_error
/// leaving it ends the region and is recorded, not raised again; the
/// error's information is released once the bracket is closed. Other
/// exceptions pass through (the bracket is still closed).
template <typename Region>
bracket_outcome run_in_error_bracket(Region&& region)
{
    bracket_outcome outcome;
    const error_info_base* info = nullptr;
    {
        error_bracket bracket;
        try {
            std::forward<Region>(region)();
            outcome.completed = true;
        } catch (const vorn_exception& e) {
            outcome.error_number = e.number();
            info = e.info();
            if (info != nullptr)
                info->add();
        } catch (const KL::lic_error& e) {
            outcome.record_error = true;
            outcome.record_error_code = e.get_code();
        }
    }
    if (info != nullptr)
        info->remove();
    return outcome;
}

} // namespace kel
