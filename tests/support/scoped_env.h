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

namespace kel::test {

/// The client's settings of the environment cleared for a test: no proxy,
/// no credentials, no forced prompt, no extra CA, the default bound.
struct cleared_client_settings {
    scoped_env proxy{"PROXY", std::nullopt};
    scoped_env user{"PROXY_USER", std::nullopt};
    scoped_env password{"PROXY_PASSWORD", std::nullopt};
    scoped_env force{"FORCE_PROXY_PROMPT", std::nullopt};
    scoped_env ca{"KEL_LIC_CA_FILE", std::nullopt};
    scoped_env bound{"KEL_LIC_HTTP_TIMEOUT_MS", std::nullopt};
};

} // namespace kel::test
