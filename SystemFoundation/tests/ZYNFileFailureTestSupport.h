// What the tests of failing writes share: a full disk simulated by a file
// size limit, a write run without the privileges of root (permission bits
// do not stop root), and the state of a folder to compare before and after.
// Used by the foundation's tests and by the file tests of the library.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace filefailure
{
// The user the privilege-dropping runs become.
constexpr uid_t kNobody = 65534;

// While it lives, no file of the process may grow beyond `bytes` (a write
// past it fails with EFBIG instead of raising SIGXFSZ): what a full disk
// does to a writer, without filling one.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(size_t bytes)
    {
        _hadLimit = getrlimit(RLIMIT_FSIZE, &_old) == 0;
        _oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = _old;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        _set = _hadLimit && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (_hadLimit) setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool IsSet() const { return _set; }

private:
    struct rlimit _old{};
    bool _hadLimit = false;
    bool _set = false;
    void (*_oldSignal)(int) = SIG_DFL;
};

inline bool IsRoot() { return geteuid() == 0; }

// Runs `body` in a child process that has given up root (user and group
// nobody, no supplementary groups) and answers what it returned; 1000 when
// the privileges could not be dropped, 2000 + the signal when it died.
// Without root, `body` runs in a child as it is.
inline int RunUnprivileged(const std::function<int()> &body)
{
    const pid_t child = fork();
    if (child < 0) return 1000;
    if (child == 0) {
        if (IsRoot() && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(1000 % 256);
        _exit(body() & 0xFF);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 1000;
    if (WIFSIGNALED(status)) return 2000 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
}

// The names in a folder with the bytes of each regular file (a symbolic
// link as "-> target"), to show that a failed write changed nothing there.
inline std::map<std::string, std::string> FolderState(const std::string &folder)
{
    std::map<std::string, std::string> state;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return state;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        std::string content;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            content = "-> " + std::string(target, n > 0 ? size_t(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            ssize_t n;
            while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, size_t(n));
            if (fd >= 0) close(fd);
            content += " mode " + std::to_string(st.st_mode & 07777);
        } else {
            content = "<other>";
        }
        state[name] = content;
    }
    closedir(dir);
    return state;
}
} // namespace filefailure
