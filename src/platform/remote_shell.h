// Reaching another machine through a remote shell (OpenSSH by default): the
// command is KEL_LIC_REMOTE_SHELL split into words without a shell, "--",
// the node name as one argument, then the store server command. The node
// name is checked before anything runs, so it can never become an option or
// a shell command. A session owns its child: the child runs in a process
// group of its own, which is killed when the session ends early, and the
// child is always reaped. Not thread-safe: one session belongs to one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::platform {

/// The remote shell when KEL_LIC_REMOTE_SHELL does not say. One SSH
/// transport per node is then shared across operations (ControlMaster, kept
/// 60 s after the last use), its control sockets in a folder of mode 0700
/// of this user's (see shared_transport_folder); without such a folder each
/// operation makes its own transport.
inline constexpr const char* default_remote_shell = "ssh -o BatchMode=yes -o ConnectTimeout=10";
inline constexpr int shared_transport_persist_seconds = 60;
/// The store server on the node when KEL_LIC_REMOTE_COMMAND does not say.
inline constexpr const char* default_remote_command = "kel-lic store serve";
/// Bounds of one operation when KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS and
/// KEL_LIC_REMOTE_TIMEOUT_MS do not say: until the node's first answer, and
/// overall.
inline constexpr int default_connect_timeout_ms = 15000;
inline constexpr int default_operation_timeout_ms = 30000;

/// A host name (letters, digits, '-', '_' and dots, starting with a letter
/// or digit, at most 253 bytes) or a dotted IPv4 address. Nothing that
/// starts with '-' or holds a blank or a shell character passes.
bool is_acceptable_node_name(std::string_view name);

/// `text` split at blanks; single or double quotes group words (no escapes,
/// no expansion). Nothing for an unbalanced quote.
std::optional<std::vector<std::string>> split_words(std::string_view text);

/// $XDG_RUNTIME_DIR (else /tmp) /kellicextreg-ssh-UID, made with mode 0700
/// when missing; nothing unless it is a real folder of this user's that no
/// one else may enter.
std::optional<std::string> shared_transport_folder();

struct remote_settings {
    std::vector<std::string> shell;   ///< the remote shell's words
    std::vector<std::string> command; ///< the store server's words
    std::chrono::milliseconds connect_timeout{default_connect_timeout_ms};
    std::chrono::milliseconds operation_timeout{default_operation_timeout_ms};
};

/// The settings of the environment; nothing (with `error` set) for a
/// setting that cannot be used.
std::optional<remote_settings> remote_settings_from_environment(std::string& error);

/// The whole command line of a session: shell words, "--", node, command.
std::vector<std::string> remote_argv(const remote_settings& settings, const std::string& node);

/// A file descriptor closed when the holder goes.
class owned_fd {
public:
    owned_fd() = default;
    explicit owned_fd(int fd) noexcept : fd_(fd) {}
    ~owned_fd() { reset(); }
    owned_fd(owned_fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    owned_fd& operator=(owned_fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

class remote_shell_session {
public:
    using clock = std::chrono::steady_clock;

    remote_shell_session() = default;
    ~remote_shell_session();
    remote_shell_session(const remote_shell_session&) = delete;
    remote_shell_session& operator=(const remote_shell_session&) = delete;

    /// Starts `argv`; false with error() set when it cannot be started.
    bool start(const std::vector<std::string>& argv);
    /// Writes all of `bytes` to the child's standard input by `end`.
    bool send(std::string_view bytes, clock::time_point end);
    /// Ends the child's standard input.
    void close_input();
    /// True while the child takes input and has neither written anything
    /// unread nor closed its output: a kept session that may carry another
    /// request.
    bool still_open();
    /// Appends what the child writes on standard output, waiting until some
    /// arrives or `end` passes. False at end of output, at `end`, or on error
    /// (error() says which).
    bool receive(std::string& sink, clock::time_point end);
    /// Waits for the child to exit until `end`, then kills its process
    /// group; the child is reaped either way. Its exit status (128 + signal
    /// when killed).
    int finish(clock::time_point end);

    const std::string& error() const noexcept { return error_; }
    /// The last non-empty line the child wrote on standard error, with
    /// control characters replaced.
    std::string last_error_line() const;

private:
    /// Waits until `fd` is ready for `events`, taking in standard error
    /// meanwhile; false with error() set to `late` when `end` passes.
    bool wait_ready(int fd, short events, clock::time_point end, const char* late);
    void drain_errors();
    void kill_group();

    pid_t pid_ = -1;
    owned_fd in_; // a socket, so that a write to a dead child raises no SIGPIPE
    owned_fd out_;
    owned_fd err_;
    std::string errors_;
    std::string error_;
};

} // namespace kel::platform
