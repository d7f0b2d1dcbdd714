/*
 * Writes a shell script into the object's temporary folder and points KEL_LIC_REMOTE_SHELL at it
 * for as long as the object lives. Each run of the script appends its arguments to runs.log and
 * reads the node's .behaviour file if set_behaviour wrote one. It then either misbehaves as that
 * file says or execs the given command with KEL_LIC_STORE set to the node's .db file.
 * set_behaviour, store_of and runs only touch files in that folder, so a new behaviour takes
 * effect on the node's next connection.
 */
#include "support/test_remote_shell.h"

#include <sys/stat.h>

#include <sstream>

namespace kel::test {

namespace {

// Each returned word must match a case label in the generated script. serve and any value not
// listed fall to "serve", which the script's catch-all branch also runs.
const char* behaviour_name(node_behaviour behaviour)
{
    switch (behaviour) {
    case node_behaviour::hang:
        return "hang";
    case node_behaviour::garbage:
        return "garbage";
    case node_behaviour::endless:
        return "endless";
    case node_behaviour::refuse:
        return "refuse";
    case node_behaviour::old_protocol:
        return "old";
    case node_behaviour::crash_after_hello:
        return "crash";
    default:
        return "serve";
    }
}

std::string script(const std::filesystem::path& dir, const std::filesystem::path& tool)
{
    // The length printed before each hello is the size of these unescaped strings, 28 bytes each.
    // That matches what printf emits once it turns the escaped \n sequences written below back
    // into newlines.
    const std::string old_hello = "1\n2\n1 Result 1\n1 Protocol 0\n";
    const std::string new_hello = "1\n2\n1 Result 1\n1 Protocol 1\n";
    std::ostringstream s;
    s << "#!/bin/sh\n"
         "# Stands in for ssh: \"--\", the node name, then the command to run there.\n"
         "dir='"
      << dir.string()
      << "'\n"
         "printf '%s\\n' \"$*\" >> \"$dir/runs.log\"\n"
         "[ \"$1\" = -- ] || { echo \"test shell: -- expected before the node\" >&2; exit 2; }\n"
         "node=$2\n"
         "shift 2\n"
         "PATH='"
      << tool.parent_path().string()
      << "':$PATH\n"
         "export PATH\n"
         "behaviour=serve\n"
         "[ -f \"$dir/$node.behaviour\" ] && behaviour=$(cat \"$dir/$node.behaviour\")\n"
         "case $behaviour in\n"
         "hang) exec sleep 600 ;;\n"
         "garbage) printf 'HTTP/1.1 400 Bad Request\\r\\n\\r\\n'; exec cat >/dev/null ;;\n"
         "endless) printf '30000000\\n'; exec yes 'endless answer' ;;\n"
         "refuse) echo \"ssh: connect to host $node port 22: Connection refused\" >&2; exit 255 ;;\n"
         "old) printf '"
      << old_hello.size() << "\\n"
      << std::string("1\\n2\\n1 Result 1\\n1 Protocol 0\\n")
      << "'; exec cat >/dev/null ;;\n"
         "crash) printf '"
      << new_hello.size() << "\\n"
      << std::string("1\\n2\\n1 Result 1\\n1 Protocol 1\\n")
      << "'; echo 'node crashed' >&2; exit 1 ;;\n"
         "*) KEL_LIC_STORE=\"$dir/$node.db\" exec \"$@\" ;;\n"
         "esac\n";
    return s.str();
}

std::filesystem::path write_script(const temp_dir& dir, const std::filesystem::path& tool)
{
    // The same path that shell_command returns, and what KEL_LIC_REMOTE_SHELL holds.
    const std::filesystem::path path = dir / "remote-shell";
    write_file(path, script(dir.path(), tool));
    ::chmod(path.c_str(), 0755);
    return path;
}

} // namespace

// dir_ is declared before shell_, so the folder exists when write_script runs inside this
// initializer.
test_remote_shell::test_remote_shell(const std::filesystem::path& tool)
    : shell_("KEL_LIC_REMOTE_SHELL", write_script(dir_, std::filesystem::absolute(tool)).string())
{}

std::filesystem::path test_remote_shell::store_of(const std::string& node) const
{
    return dir_ / (node + ".db");
}

void test_remote_shell::set_behaviour(const std::string& node, node_behaviour behaviour)
{
    write_file(dir_ / (node + ".behaviour"), behaviour_name(behaviour));
}

std::vector<std::string> test_remote_shell::runs() const
{
    std::vector<std::string> lines;
    // Each line of runs.log is the "$*" of one run: "--", the node and the command, joined by
    // spaces.
    std::istringstream log(read_file(dir_ / "runs.log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::string test_remote_shell::shell_command() const
{
    return (dir_ / "remote-shell").string();
}

} // namespace kel::test
