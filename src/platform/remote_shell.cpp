/*
 * Runs the remote shell as a child process and talks to it over three nonblocking descriptors, and
 * also turns the environment into that child's command line. remote_settings_from_environment
 * splits the shell and command variables with split_words, and adds SSH connection sharing when
 * the default shell is used and shared_transport_folder yields a folder. remote_argv joins the
 * shell words, "--", the node and the command words. A session runs start, then send and receive,
 * then close_input or finish. wait_ready reads standard error into errors_ while it waits on the
 * other descriptor, and finish and the destructor both reap the child, killing its process group
 * when time runs out or the session is dropped early.
 */
#include "platform/remote_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace kel::platform {

namespace {

using clock = remote_shell_session::clock;

// Standard error kept for the diagnostics line: the tail is what matters.
constexpr std::size_t kept_error_bytes = 4096;

// Only ASCII letters, digits, '-' and '_' qualify; blanks, quotes and every other shell character
// fail.
bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Clamped to 0..60000 so it fits poll's int timeout. With 90 s left, poll returns after 60 s and
// wait_ready polls again.
int milliseconds_until(clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// An unset or empty variable gives the fallback. Otherwise the whole text must be a decimal from 1
// to 3600000, so "15s" or "0" sets error and yields nothing.
std::optional<std::chrono::milliseconds> timeout_setting(const char* name, int fallback, std::string& error)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return std::chrono::milliseconds(fallback);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > 3600000) {
        error = std::string(name) + " must be a number of milliseconds from 1 to 3600000";
        return std::nullopt;
    }
    return std::chrono::milliseconds(value);
}

// Initialised on construction and destroyed on scope exit, so every return path of start releases
// both.
struct spawn_attributes {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    spawn_attributes()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~spawn_attributes()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    spawn_attributes(const spawn_attributes&) = delete;
    spawn_attributes& operator=(const spawn_attributes&) = delete;
};

} // namespace

// Setting -1 keeps a second reset or the destructor from closing the number again.
void owned_fd::reset() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Counts bytes per label. A leading dot, "a..b" and a trailing dot all end with an empty label and
// fail, as does any label over 63 bytes or starting with '-' or '_'. "node-1.lab" passes, while
// "-x" fails.
bool is_acceptable_node_name(std::string_view name)
{
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (!is_name_char(c) || (label == 0 && (c == '-' || c == '_')) || ++label > 63)
            return false;
    }
    return label > 0;
}

// A quote opens a group that only the same character closes, so the other quote inside is literal.
// 'ssh -o "A=b c"' gives ssh, -o, A=b c. An empty pair '' yields an empty word.
std::optional<std::vector<std::string>> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (const char c : text) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0)
        return std::nullopt;
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

std::optional<std::string> shared_transport_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or unset XDG_RUNTIME_DIR falls back to /tmp.
    const std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
    const std::string folder = base + "/kellicextreg-ssh-" + std::to_string(::geteuid());
    // EEXIST is accepted; an existing path is vetted below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // Someone else's folder, or a link planted in /tmp, is not used.
    struct stat st {};
    // lstat sees a symbolic link as a link rather than following it, and any group or other
    // permission bit rejects the folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return folder;
}

std::optional<remote_settings> remote_settings_from_environment(std::string& error)
{
    remote_settings settings;
    const char* shell = std::getenv("KEL_LIC_REMOTE_SHELL");
    const bool given = shell != nullptr && *shell != '\0';
    // An unset or empty variable selects the default shell, and only that case gets the sharing
    // options.
    auto shell_words = split_words(given ? shell : default_remote_shell);
    if (!shell_words || shell_words->empty()) {
        error = "KEL_LIC_REMOTE_SHELL names no command, or has an unbalanced quote";
        return std::nullopt;
    }
    settings.shell = std::move(*shell_words);
    // A new SSH transport costs about five times the operation it carries.
    if (!given)
        if (const auto folder = shared_transport_folder())
            settings.shell.insert(settings.shell.end(),
                                  {"-o", "ControlMaster=auto", "-o",
                                   "ControlPersist=" + std::to_string(shared_transport_persist_seconds), "-o",
                                   "ControlPath=" + *folder + "/%C"});
    const char* command = std::getenv("KEL_LIC_REMOTE_COMMAND");
    auto command_words = split_words(command != nullptr && *command != '\0' ? command : default_remote_command);
    if (!command_words || command_words->empty()) {
        error = "KEL_LIC_REMOTE_COMMAND names no command, or has an unbalanced quote";
        return std::nullopt;
    }
    settings.command = std::move(*command_words);
    // Both are read before the check, so when both are bad, error holds the second message.
    const auto connect = timeout_setting("KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", default_connect_timeout_ms, error);
    const auto overall = timeout_setting("KEL_LIC_REMOTE_TIMEOUT_MS", default_operation_timeout_ms, error);
    if (!connect || !overall)
        return std::nullopt;
    settings.connect_timeout = *connect;
    settings.operation_timeout = *overall;
    return settings;
}

std::vector<std::string> remote_argv(const remote_settings& settings, const std::string& node)
{
    std::vector<std::string> argv = settings.shell;
    // The node follows "--" as a single word, and the command's words come after it.
    argv.emplace_back("--");
    argv.push_back(node);
    argv.insert(argv.end(), settings.command.begin(), settings.command.end());
    return argv;
}

// A session dropped with a live child kills its group and reaps it, retrying waitpid on EINTR.
remote_shell_session::~remote_shell_session()
{
    if (pid_ > 0) {
        kill_group();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool remote_shell_session::start(const std::vector<std::string>& argv)
{
    if (argv.empty()) {
        error_ = "no remote shell command";
        return false;
    }
    int in[2];
    int out[2];
    int err[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        error_ = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // The child ends live in locals, so they close when start returns and the parent keeps only
    // its own ends; an early return also closes whatever was already opened.
    owned_fd in_child(in[1]);
    in_ = owned_fd(in[0]);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    owned_fd out_child(out[1]);
    out_ = owned_fd(out[0]);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    owned_fd err_child(err[1]);
    err_ = owned_fd(err[0]);
    // Our side never shuts down reading: the child only writes there.
    ::shutdown(in_.get(), SHUT_RD);

    spawn_attributes spawn;
    // The child starts with no blocked signals and SIGPIPE at its default action, whatever this
    // process has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    // A group of its own: a hanging child and whatever it started go together.
    posix_spawnattr_setpgroup(&spawn.attr, 0);
    // Without these flags the group, mask and default settings above are not applied.
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&spawn.actions, in_child.get(), 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, out_child.get(), 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, err_child.get(), 2);

    // The c_str pointers stay valid as long as argv, which outlives the call.
    std::vector<char*> args;
    for (const std::string& word : argv)
        args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno.
    const int failed = ::posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attr, args.data(), environ);
    if (failed != 0) {
        error_ = "cannot start " + argv[0] + ": " + std::strerror(failed);
        return false;
    }
    pid_ = pid;
    // Only the parent's ends become nonblocking, so a read or write after poll cannot hang.
    for (const owned_fd* fd : {&in_, &out_, &err_})
        ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    return true;
}

// Loops until fd reports any event, hang-up included, so the caller then sees the end itself.
// Standard error is polled as the second entry only while it is open.
bool remote_shell_session::wait_ready(int fd, short events, clock::time_point end, const char* late)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {err_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, err_ ? 2 : 1, milliseconds_until(end));
        if (ready < 0 && errno != EINTR) {
            error_ = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        // A zero result before the deadline comes from the 60 s cap, and the loop polls again.
        if (ready == 0 && clock::now() >= end) {
            error_ = late;
            return false;
        }
        if (err_ && fds[1].revents != 0)
            drain_errors();
        if (fds[0].revents != 0)
            return true;
    }
}

bool remote_shell_session::send(std::string_view bytes, clock::time_point end)
{
    while (!bytes.empty()) {
        if (!in_) {
            error_ = "the remote shell's input is closed";
            return false;
        }
        if (!wait_ready(in_.get(), POLLOUT, end, "timed out sending to the node"))
            return false;
        // A partial send shrinks the view, and EAGAIN or EINTR goes back to waiting.
        const ssize_t sent = ::send(in_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            error_ = "the remote shell ended before taking the request";
            return false;
        }
    }
    return true;
}

void remote_shell_session::close_input()
{
    in_.reset();
}

bool remote_shell_session::still_open()
{
    if (pid_ <= 0 || !in_ || !out_)
        return false;
    if (err_)
        drain_errors();
    pollfd fds[1] = {{out_.get(), POLLIN, 0}};
    // Any event on the output, whether unread data or a hang-up, makes the session unfit for
    // another request.
    return ::poll(fds, 1, 0) == 0;
}

bool remote_shell_session::receive(std::string& sink, clock::time_point end)
{
    for (;;) {
        if (!out_) {
            error_ = "the node closed the connection";
            return false;
        }
        if (!wait_ready(out_.get(), POLLIN, end, "timed out waiting for the node"))
            return false;
        char buffer[65536];
        const ssize_t got = ::read(out_.get(), buffer, sizeof buffer);
        if (got > 0) {
            sink.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        // End of output or a hard error closes out_, and the next pass reports the connection
        // closed.
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            out_.reset();
    }
}

int remote_shell_session::finish(clock::time_point end)
{
    // -1 when the session was never started or has already been finished.
    if (pid_ <= 0)
        return -1;
    // Closing input first tells the child no more requests come, so it can exit.
    in_.reset();
    // The end of its output comes with its exit: waited for without polling
    // the process table.
    while (out_ && clock::now() < end) {
        std::string ignored;
        if (!receive(ignored, end))
            break;
    }
    int status = 0;
    // Sleeps grow 1, 2, 4, 8, 16, 32 ms, then stay at 32.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means the child is already gone, and pid_ is cleared either way.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            break;
        }
        // At the deadline the group is killed and the child reaped with a blocking wait.
        if (clock::now() >= end) {
            kill_group();
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            break;
        }
        if (err_)
            drain_errors();
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20))
            pause *= 2;
    }
    // What the child left on standard error; a background helper it started
    // (an SSH master) may keep the pipe open, so no wait for its end.
    if (err_)
        drain_errors();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void remote_shell_session::drain_errors()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(err_.get(), buffer, sizeof buffer);
        if (got > 0) {
            errors_.append(buffer, static_cast<std::size_t>(got));
            // The kept text grows to twice the limit and is then cut to its last 4096 bytes; at
            // 8200 bytes, the first 4104 are dropped.
            if (errors_.size() > 2 * kept_error_bytes)
                errors_.erase(0, errors_.size() - kept_error_bytes);
            continue;
        }
        // EINTR retries, EAGAIN returns with err_ kept open, and end of file or any other error
        // closes it.
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            err_.reset();
        if (got == 0 || errno != EINTR)
            return;
    }
}

// Walks lines from the end, skipping the empty ones a trailing newline leaves and any line that is
// blank once control bytes become spaces; the result is cut to 300 bytes.
std::string remote_shell_session::last_error_line() const
{
    std::size_t end = errors_.size();
    while (end > 0) {
        const std::size_t start = errors_.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = errors_.substr(from, end - from);
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';
        if (line.find_first_not_of(' ') != std::string::npos)
            return line.substr(0, 300);
        if (start == std::string::npos)
            break;
        end = start;
    }
    return {};
}

// -pid_ addresses the group that start gave the child, so programs it started go with it; the
// child is then signalled by its own pid as well.
void remote_shell_session::kill_group()
{
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

} // namespace kel::platform
