// Named mutexes, one object for all processes of the machine: what a program
// asks of one is whether another process has it open already. Each open
// handle holds a shared lock on a file of the machine's runtime folder, so a
// process that ends, killed or not, lets go of it with its descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

#include "winport/errors.h"
#include "winport/handles.h"
#include "winport/machine.h"

namespace winport {

namespace {

class MutexObject : public KernelObject {
public:
    explicit MutexObject(int fd) : m_fd(fd) {}
    ~MutexObject() override {
        if (m_fd >= 0) close(m_fd);
    }

private:
    int m_fd;
};

// Names are case-sensitive on Windows; bytes other than letters and digits
// are spelt out so that any name is one plain file name.
std::string FileNameOf(const std::string& name) {
    std::string out = "mutex-";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            out += char(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

int OpenLockFile(const std::string& path) {
    int fd;
    do fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int Flock(int fd, int op) {
    int rc;
    do rc = flock(fd, op);
    while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

}  // namespace winport

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName) {
    using namespace winport;
    if (!lpName || !*lpName) {
        SetLastError(ERROR_SUCCESS);
        return AddHandle(std::make_shared<MutexObject>(-1));
    }
    if (strlen(lpName) >= MAX_PATH) {
        FailWith(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    const std::string base = Machine::Current().RuntimeDir() + "/" + FileNameOf(lpName);
    // The guard makes the test and the taking of the shared lock one step:
    // an exclusive lock that succeeds means no other handle is open.
    const int guard = OpenLockFile(base + ".guard");
    const int fd = guard < 0 ? -1 : OpenLockFile(base);
    if (fd < 0 || Flock(guard, LOCK_EX) < 0) {
        if (guard >= 0) close(guard);
        if (fd >= 0) close(fd);
        FailWith(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const bool first = Flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool held = Flock(fd, LOCK_SH) == 0;
    close(guard);  // lets go of its lock
    if (!held) {
        close(fd);
        FailWith(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE handle = AddHandle(std::make_shared<MutexObject>(fd));
    SetLastError(first ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}
