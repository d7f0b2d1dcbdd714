// Where kel-lic's settings come from: the configuration file
// (/etc/kellicextreg/kel-lic.conf, or the file KEL_LIC_CONFIG names), then
// the environment, then the command line; each later source wins. The
// library reads its settings from the environment, so the winners are put
// there before any command runs.
#pragma once

#include <string>
#include <vector>

namespace kel::tool {

inline constexpr const char* default_config_path = "/etc/kellicextreg/kel-lic.conf";

struct setting {
    std::string name;   ///< the environment variable's name
    std::string value;  ///< empty when not set anywhere
    std::string origin; ///< "environment", "FILE:LINE", an option, or "default"
    bool secret = false;
};

class tool_settings {
public:
    /// Reads the configuration file (a missing file is none) and puts its
    /// values into the environment where the environment has none. False,
    /// with `error` saying where and why, for a file that cannot be read or
    /// holds a line that is not `NAME = value` with a known NAME.
    bool load(std::string& error);
    /// A value given on the command line (`option` names it): it wins.
    void set_from_option(const std::string& name, const std::string& value, const std::string& option);
    /// Every setting kel-lic and the library read, with its value in force.
    std::vector<setting> settings() const;
    const std::string& config_path() const { return path_; }

private:
    std::string path_;
    std::vector<setting> given_; // from the file and options, in the order read
};

/// A server URL written without a scheme gets "http://", as curl assumes;
/// says so once on standard error.
void complete_server_url();

} // namespace kel::tool
