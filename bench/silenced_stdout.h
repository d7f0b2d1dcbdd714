// Standard output goes nowhere while a run prints its progress lines, so
// that a benchmark's table stays readable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class silenced_stdout {
public:
    silenced_stdout()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~silenced_stdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    silenced_stdout(const silenced_stdout&) = delete;
    silenced_stdout& operator=(const silenced_stdout&) = delete;

private:
    int saved_ = -1;
};
