/*
 * Runs a throwaway PostgreSQL cluster for tests, driving the initdb, pg_ctl and psql found under
 * /usr/lib/postgresql. Setup hands the temp folder to user nobody, runs initdb there through
 * runuser, then starts the server on a free loopback port with its socket in the same folder.
 * running_ records whether a stop is due when the object goes. pids reads the postmaster from its
 * lock file and finds its children through /proc; query runs SQL over the URI as the postgres
 * role.
 */
#include "support/postgres_cluster.h"

#include "support/tinyproxy_process.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace kel::test {

namespace {

// Every tool that touches the data folder runs as this account through runuser.
const char* const cluster_user = "nobody";

command_result as_cluster_user(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"runuser", "-u", cluster_user, "--"});
    // The 120 s limit covers initdb and the waits of pg_ctl -w.
    return run_command(argv, {}, std::chrono::seconds(120));
}

} // namespace

std::string postgresql_bin_dir()
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
            found.push_back(entry.path() / "bin");
    if (found.empty())
        throw std::runtime_error("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)");
    // The newest major version: "15" < "16" as numbers.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Numeric order picks 10 over 9, where string order would put "10" before "9".
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.back().string();
}

postgres_cluster::postgres_cluster() : port_(free_loopback_port())
{
    const passwd* user = ::getpwnam(cluster_user);
    if (!user)
        throw std::runtime_error("no user nobody to run PostgreSQL as");
    // nobody must own the folder to create the data folder, the log and the socket inside it.
    if (::chown(dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot give " + dir_.path().string() + " to nobody");
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
    // -A trust admits local connections without a password, so uri() carries no secret; --no-sync
    // skips waiting for writes to reach disk.
    const command_result init = as_cluster_user({postgresql_bin_dir() + "/initdb", "-D", (dir_ / "data").string(), "-U",
                                                 "postgres", "-A", "trust", "-E", "UTF8", "--no-sync"});
    if (init.exit_code != 0)
        throw std::runtime_error("initdb failed: " + init.out + init.err);
    start();
}

postgres_cluster::~postgres_cluster()
{
    // A destructor must not throw, so a failed stop is swallowed here.
    try {
        if (running_)
            stop();
    } catch (const std::exception&) {
        // The folder goes anyway; a server left behind dies with its files.
    }
}

command_result postgres_cluster::pg_ctl(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{postgresql_bin_dir() + "/pg_ctl", "-D", (dir_ / "data").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return as_cluster_user(argv);
}

void postgres_cluster::start()
{
    // -k puts the Unix socket in the private folder rather than a shared system one, and
    // listen_addresses limits TCP to loopback.
    const std::string options =
        "-p " + std::to_string(port_) + " -k " + dir_.path().string() + " -c listen_addresses=127.0.0.1";
    // -w makes pg_ctl return only once the server accepts connections; on failure the server log
    // is added to the message.
    const command_result r = pg_ctl({"-l", (dir_ / "postgres.log").string(), "-w", "-o", options, "start"});
    if (r.exit_code != 0)
        throw std::runtime_error("pg_ctl start failed: " + r.out + r.err + read_file(dir_ / "postgres.log"));
    running_ = true;
}

void postgres_cluster::stop()
{
    const command_result r = pg_ctl({"-w", "-m", "fast", "stop"});
    // running_ is cleared before the result is checked, so the destructor does not try a failed
    // stop again.
    running_ = false;
    if (r.exit_code != 0)
        throw std::runtime_error("pg_ctl stop failed: " + r.out + r.err);
}

std::vector<pid_t> postgres_cluster::pids() const
{
    std::vector<pid_t> found;
    const std::string lock = read_file(dir_ / "data" / "postmaster.pid");
    // An empty read lists no postmaster, and nothing is returned.
    if (lock.empty())
        return found;
    // The first line of postmaster.pid holds the postmaster's pid; stoi stops at the newline.
    const pid_t postmaster = std::stoi(lock);
    found.push_back(postmaster);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the command may hold blanks, the last ')' ends it.
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        // After ')' come a blank, the state and another blank, so ppid starts four characters on:
        // for "123 (postgres: w) S 100 ...", substr gives "100 ..." and stoi gives 100.
        if (std::stoi(stat.substr(close + 4)) == postmaster)
            found.push_back(std::stoi(name));
    }
    return found;
}

std::string postgres_cluster::uri() const
{
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
}

std::string postgres_cluster::query(const std::string& sql) const
{
    // -X ignores psqlrc and -At gives unaligned output without headers; ON_ERROR_STOP makes a
    // failing statement end psql with a nonzero exit, which turns into the exception.
    const command_result r = run_command(
        {postgresql_bin_dir() + "/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", uri(), "-c", sql});
    if (r.exit_code != 0)
        throw std::runtime_error("psql failed: " + r.err);
    return r.out;
}

} // namespace kel::test
