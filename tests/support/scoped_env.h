// Sets (or unsets) an environment variable for the lifetime of the object
// and restores the previous state afterwards. Not thread-safe: change the
// environment only while no other thread reads it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kel::test {

class scoped_env {
public:
    scoped_env(std::string name, std::optional<std::string> value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()); old != nullptr)
            old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~scoped_env()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace kel::test
