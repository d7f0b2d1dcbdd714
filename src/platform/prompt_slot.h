// The prompt a caller installed (a callback and its context), for the
// library's prompt hooks. Installing and reading are guarded by one lock, so
// a prompt may be replaced while another thread is about to show it.
#pragma once

#include <mutex>
#include <utility>

namespace kel::platform {

template <typename Prompt>
class prompt_slot {
public:
    /// A null prompt restores the library's default.
    void install(Prompt prompt, void* context)
    {
        const std::lock_guard guard(lock_);
        prompt_ = prompt;
        context_ = context;
    }
    /// The prompt and its context as installed now.
    std::pair<Prompt, void*> installed() const
    {
        const std::lock_guard guard(lock_);
        return {prompt_, context_};
    }

private:
    mutable std::mutex lock_;
    Prompt prompt_ = nullptr;
    void* context_ = nullptr;
};

} // namespace kel::platform
