/*
 * Turns a wildcard listening URL into one that names this machine, and creates private folders for
 * data files. The machine name is the host name, widened to the resolver's canonical name when it
 * gives one; a name of localhost counts as no name.
 */
#include "public_url.h"

#include "server_options.h"

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kel::server {

namespace {

std::string machine_name()
{
    // One byte is held back from gethostname so the zeroed buffer stays terminated even when a
    // long name is cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    std::string canonical = name;
    if (::getaddrinfo(name, nullptr, &hints, &found) == 0 && found != nullptr) {
        if (found->ai_canonname != nullptr && found->ai_canonname[0] != '\0')
            canonical = found->ai_canonname;
        ::freeaddrinfo(found);
    }
    return canonical == "localhost" || canonical.starts_with("localhost.") ? std::string() : canonical;
}

} // namespace

std::string public_url_for(const std::string& listening_url, const std::string& listen_host)
{
    if (!is_wildcard_address(listen_host))
        return listening_url;
    const std::string name = machine_name();
    if (name.empty())
        return {};
    // scheme://HOST:PORT/path, HOST possibly bracketed.
    const auto host_start = listening_url.find("://") + 3;
    const auto port_colon = listening_url.find(':', listening_url.find(']', host_start) != std::string::npos
                                                        ? listening_url.find(']', host_start)
                                                        : host_start);
    return listening_url.substr(0, host_start) + name + listening_url.substr(port_colon);
}

void make_private_folder_for(const std::string& file)
{
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (folder.empty())
        return;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return;
    // Parents are made first by recursion, so a missing chain is created from the top down, each
    // level with mode 0700; a folder that appears between the check and mkdir is not an error.
    make_private_folder_for(folder.string());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create the folder " + folder.string() + ": " + std::strerror(errno));
}

} // namespace kel::server
