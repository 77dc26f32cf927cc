/*
 * Gives tests a disposable working directory, small file helpers, ready-made configuration texts
 * and a way to run a program and collect its output. The working directory belongs to the whole
 * process, so relative names passed to the file helpers resolve inside the current ScopedWorkDir.
 * Directories are deleted by the destructor, or by an exit handler for paths registered with
 * removeAtExit.
 */
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvu::test {

ScopedWorkDir::ScopedWorkDir() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd failed");
    previous_ = cwd;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvu-test-XXXXXX";
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable,
    // null-terminated copy of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
    // A death-test child ends through the system's fatal exit, which runs no
    // destructor: remove its directory when the process exits instead.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) removeAtExit(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
    // Step out before deleting; if the old directory can't be entered again, the temporary one is
    // left on disk.
    if (chdir(previous_.c_str()) != 0) return;
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) return;
}

void writeFile(const std::string& name, const std::string& content) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + name);
}

// A file that can't be opened yields an empty string, not an exception; use fileExists to tell the
// two apart.
std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

std::string defaultUndulatorConfig() {
    return "GAMMA 5831.714527050142\nK 1.5589204391640006\nPERIOD_NUM 92\nPERIOD_LEN 21.6\nHARMONIC 7\n";
}

std::string defaultElectronBeamConfig() {
    return "SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC 1000000\n";
}

std::string defaultObserverConfig() {
    return "MESH_SIZE 256\nPIXEL_SIZE 1.0\nZ 33.0\nLAMBDA_OBS -1\nPLANE VER\nREFERENCE_POINT MID_POINT\nX0 0\nY0 0\n";
}

// Writes into the current directory, replacing files of the same names.
void writeDefaultConfigs() {
    writeFile("__configUndulator.txt", defaultUndulatorConfig());
    writeFile("__configElectronBeam.txt", defaultElectronBeamConfig());
    writeFile("__configObserver.txt", defaultObserverConfig());
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& argv0, unsigned long long addressSpaceBytes) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // Empty the buffers before fork, or the child would inherit a copy of the unwritten text.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[1]);
        // Setup failures leave through _exit, which skips the exit handlers inherited from the
        // parent, including the one that deletes registered directories. Since this precedes
        // execv, a relative program path is resolved from workDir.
        if (chdir(workDir.c_str()) != 0) _exit(127);
        if (addressSpaceBytes != 0) {
            const struct rlimit limit = {addressSpaceBytes, addressSpaceBytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        std::vector<std::string> words;
        words.push_back(argv0.empty() ? program : argv0);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers refer to the strings in words, which must therefore be complete by now
        // and stay unchanged until execv.
        for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    ProcessResult result;
    char chunk[65536];
    // Drain the pipe before waiting: a child with more output than the pipe holds would block
    // forever if waitpid came first. End of file arrives only because the parent has closed its
    // own write end.
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
        if (got > 0) {
            result.output.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, while 127 may mean that it never started the program.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string examplePath(const std::string& name) { return std::string(KORVU_EXAMPLES_DIR) + "/" + name; }

namespace {
std::vector<std::string>& pathsToRemoveAtExit() {
    // Never deleted, so the list is still valid when the exit handler reads it.
    static std::vector<std::string>* paths = new std::vector<std::string>();
    return *paths;
}
}  // namespace

void removeAtExit(const std::string& path) {
    for (const std::string& p : pathsToRemoveAtExit())
        if (p == path) return;
    // Only the first path registers the handler; a second, different path finds one entry and is
    // just appended.
    if (pathsToRemoveAtExit().empty())
        std::atexit([] {
            // Leave the directories first: the shell must not start in one.
            if (chdir("/") != 0) return;
            for (const std::string& p : pathsToRemoveAtExit()) {
                const std::string command = "rm -rf '" + p + "'";
                if (std::system(command.c_str()) != 0) continue;
            }
        });
    pathsToRemoveAtExit().push_back(path);
}

}  // namespace korvu::test
