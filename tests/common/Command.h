#pragma once
// Runs an outside tool (openssl, python3, sqlite3, unzip...) as an oracle.
// No shell is involved: the program is looked up on PATH and each argument
// reaches it exactly as given, so file names and texts with blanks, quotes or
// "$" need no quoting. The optional input is fed to the tool's standard input
// while its standard output and standard error are collected, so neither side
// can block the other however much each writes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vktest {

struct TCommandResult {
    // The exit code; 128 + the signal number when a signal ended the tool;
    // -1 when it could not be started (not on PATH, say).
    int Status = -1;
    std::string Out;  // standard output, byte for byte
    std::string Err;  // standard error
    bool Ok() const { return Status == 0; }
    std::vector<std::uint8_t> OutBytes() const { return std::vector<std::uint8_t>(Out.begin(), Out.end()); }
    // Standard output without the line breaks at its end.
    std::string OutLine() const {
        std::string s = Out;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
};

namespace detail {

struct TPipe {
    int Fd[2] = {-1, -1};
    bool Open() { return ::pipe2(Fd, O_CLOEXEC) == 0; }
    void Close(int i) {
        if (Fd[i] >= 0) ::close(Fd[i]);
        Fd[i] = -1;
    }
    ~TPipe() {
        Close(0);
        Close(1);
    }
};

}  // namespace detail

// argv[0] is the program. Never raises; a tool that cannot start answers Status -1.
inline TCommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input = {}) {
    TCommandResult result;
    if (argv.empty()) return result;
    detail::TPipe in, out, err;
    if (!in.Open() || !out.Open() || !err.Open()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.Fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.Fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.Fd[1], 2);
    // The tool gets the default SIGPIPE even though this process ignores it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    in.Close(0);
    out.Close(1);
    err.Close(1);
    if (spawned != 0) return result;

    // A tool that stops reading early must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (input.empty()) in.Close(1);
    else ::fcntl(in.Fd[1], F_SETFL, O_NONBLOCK);  // write only what fits, then read again
    char buffer[65536];
    while (out.Fd[0] >= 0 || err.Fd[0] >= 0) {
        pollfd fds[3] = {{in.Fd[1], POLLOUT, 0}, {out.Fd[0], POLLIN, 0}, {err.Fd[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            const ssize_t n = ::write(in.Fd[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();  // the tool closed its input
            if (written == input.size()) in.Close(1);
        }
        for (int i = 1; i <= 2; ++i) {
            if (!fds[i].revents) continue;
            detail::TPipe& pipe = i == 1 ? out : err;
            const ssize_t n = ::read(pipe.Fd[0], buffer, sizeof buffer);
            if (n > 0) (i == 1 ? result.Out : result.Err).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) pipe.Close(0);
        }
    }
    in.Close(1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.Status = 128 + WTERMSIG(status);
    return result;
}

inline TCommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::uint8_t>& input) {
    return RunCommand(argv, std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
}

// True when the tool can be found on PATH (to skip, not fail, where a tool is optional).
inline bool HaveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// What a python3 program printed, or "<failed>" when it did not run to a clean end.
inline std::string PythonOut(const std::string& program, const std::string& input = "") {
    const TCommandResult r = RunCommand({"python3", "-c", program}, input);
    return r.Ok() ? r.Out : "<failed>";
}

}  // namespace vktest
