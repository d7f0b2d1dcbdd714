// Shared checks of the record tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "kellicextreg/lic_error.h"

namespace records_test {

// Runs `op` and checks that it raises exactly `code` with `message`.
inline ::testing::AssertionResult raises(const std::function<void()>& op, int code, const char* message)
{
    try {
        op();
    } catch (const KL::lic_error& e) {
        if (e.get_code() == code && std::string(e.get_message()) == message) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "raised " << e.get_code() << " \"" << e.get_message() << "\"";
    }
    return ::testing::AssertionFailure() << "nothing raised";
}

inline const char* const bad_format = "Bad format for serialized license info collection";

// Everything `write` puts on a C stream, as a string.
inline std::string captured(const std::function<void(std::FILE*)>& write)
{
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buf, &size);
    write(out);
    std::fclose(out);
    std::string text(buf, size);
    std::free(buf);
    return text;
}

// Dates follow the local time zone: fix one with daylight saving time.
inline void use_berlin_time()
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

} // namespace records_test
