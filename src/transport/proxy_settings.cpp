/*
 * Chooses the proxy of an attempt from the environment or from the proxy prompt, decides when a
 * failed send should lead to the prompt, and writes the Basic Proxy-Authorization header.
 * Credentials are held as secret_text. The KELUString and std::string buffers they pass through
 * are wiped with explicit_bzero once copied.
 */
#include "transport/proxy_settings.h"

#include "kellicextreg/kel_ustring.h"
#include "platform/inet_errors.h"
#include "transport/proxy_prompt.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kel::transport {

namespace {

// Send errors that mean the server could not be reached at all, where a
// proxy may be the way out.
constexpr std::array<std::uint32_t, 7> connection_errors = {
    inet::error::name_not_resolved, inet::error::cannot_connect, 12210, 12211, 12212, 12213, 12228};

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<secret_text> secret_environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return secret_text(value);
}

// The trimmed text as UTF-8, or nothing when it is empty; the strings are
// wiped afterwards.
std::optional<secret_text> trimmed_secret(KELUString& text)
{
    // Input of blanks only yields nothing, so a user of spaces counts as no user.
    KELUString trimmed = text.trim();
    std::optional<secret_text> result;
    if (trimmed.length() > 0)
        result.emplace(trimmed.narrow());
    // Both the original and the trimmed copy are wiped whether or not a value was kept.
    wipe(trimmed);
    wipe(text);
    return result;
}

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the Base64 form of `bytes` to `out`, which has the room for it.
void append_base64(std::string_view bytes, std::string& out)
{
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += base64_alphabet[v >> 18];
        out += base64_alphabet[(v >> 12) & 63];
        out += base64_alphabet[(v >> 6) & 63];
        out += base64_alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0)
        return;
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2)
        v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += base64_alphabet[v >> 18];
    out += base64_alphabet[(v >> 12) & 63];
    out += rest == 2 ? base64_alphabet[(v >> 6) & 63] : '=';
    out += '=';
}

} // namespace

// Wipes both forms the string can hold: the UTF-8 form up to its terminating zero, and the UTF-16
// units; when no UTF-8 form can be made, only the wide units are wiped.
void wipe(KELUString& text) noexcept
{
    try {
        if (const char* narrow = text.narrow(); narrow != nullptr)
            explicit_bzero(const_cast<char*>(narrow), std::strlen(narrow));
    } catch (...) { // no UTF-8 form could be made: there is none to wipe
    }
    const int units = text.length();
    if (units > 0)
        explicit_bzero(const_cast<char16_t*>(text.wide()), static_cast<std::size_t>(units) * sizeof(char16_t));
}

proxy_choice proxy_from_environment()
{
    proxy_choice choice;
    choice.name = environment("PROXY");
    // PROXY is used as given, except that it is cut to max_proxy_name (255) characters.
    if (choice.name && choice.name->size() > max_proxy_name)
        choice.name->resize(max_proxy_name);
    choice.user = secret_environment("PROXY_USER");
    choice.password = secret_environment("PROXY_PASSWORD");
    return choice;
}

bool wants_proxy_prompt(std::uint32_t send_error, const std::string& server_host)
{
    // A successful send never prompts; FORCE_PROXY_PROMPT then prompts for any error, before the
    // local-host check.
    if (send_error == 0)
        return false;
    if (std::getenv("FORCE_PROXY_PROMPT") != nullptr)
        return true;
    std::string host = server_host;
    // Strips the brackets of an IPv6 literal and folds case before the local checks, so "[::1]"
    // and "LOCALHOST" both count as this machine.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") || host == "::1")
        return false;
    return std::find(connection_errors.begin(), connection_errors.end(), send_error) != connection_errors.end();
}

std::optional<proxy_choice> proxy_from_prompt(std::chrono::steady_clock::time_point deadline)
{
    KELUString user;
    KELUString password;
    KELUString host;
    int port = 0;
    // The user and password are trimmed and wiped even when the prompt was cancelled, so no typed
    // secret stays in the KELUString buffers.
    const int confirmed = run_proxy_prompt(deadline, user, password, host, port);
    std::optional<secret_text> user_text = trimmed_secret(user);
    std::optional<secret_text> password_text = trimmed_secret(password);
    if (confirmed == 0)
        return std::nullopt;
    const KELUString host_trimmed = host.trim();
    if (host_trimmed.length() == 0)
        return std::nullopt; // no usable proxy: as if cancelled
    proxy_choice choice;
    choice.name = "https://" + std::string(host_trimmed.narrow()) + ":" + std::to_string(port);
    if (choice.name->size() > max_proxy_name)
        choice.name->resize(max_proxy_name);
    choice.user = std::move(user_text);
    choice.password = std::move(password_text);
    return choice;
}

secret_text basic_proxy_authorization(const proxy_choice& proxy)
{
    constexpr std::string_view prefix = "Proxy-Authorization: Basic ";
    // Sizes are computed first so the reserved buffers never grow and leave unwiped copies of the
    // secret behind.
    const std::size_t user_size = proxy.user ? proxy.user->str().size() : 0;
    const std::size_t password_size = proxy.password ? proxy.password->str().size() : 0;
    const std::size_t credentials_size = user_size + 1 + password_size;
    std::string credentials;
    credentials.reserve(credentials_size);
    if (proxy.user)
        credentials += proxy.user->str();
    credentials += ':';
    if (proxy.password)
        credentials += proxy.password->str();
    std::string line;
    // Base64 of n bytes takes (n + 2) / 3 * 4 characters, plus 2 for CRLF; user "u" and password
    // "p" give "u:p", 3 bytes and 4 characters.
    line.reserve(prefix.size() + (credentials_size + 2) / 3 * 4 + 2);
    line += prefix;
    append_base64(credentials, line);
    line += "\r\n";
    secret_text result(line);
    // Wipes the full capacity, not only the size, before the strings free their buffers.
    explicit_bzero(credentials.data(), credentials.capacity());
    explicit_bzero(line.data(), line.capacity());
    return result;
}

} // namespace kel::transport
