// Named mutexes: one object for every process of the machine, let go when
// the last handle closes or its process ends, killed or not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include "support/temp_machine.h"

namespace {

using winport::testing::TempMachine;

// In a child process: whether the name was taken already (exit 1) or not (0).
// With holdFd, the child has its handle when this returns and keeps it
// until that pipe closes.
pid_t ProbeInChild(const char* name, int* holdFd = nullptr) {
    int hold[2] = {-1, -1}, ready[2] = {-1, -1};
    if (holdFd && (pipe(hold) != 0 || pipe(ready) != 0)) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        HANDLE h = CreateMutexA(nullptr, FALSE, name);
        const bool existed = h && GetLastError() == ERROR_ALREADY_EXISTS;
        if (holdFd) {
            close(hold[1]);
            close(ready[0]);
            if (write(ready[1], "x", 1) != 1) _exit(3);
            char c;
            while (read(hold[0], &c, 1) > 0) {}
        }
        _exit(h ? (existed ? 1 : 0) : 2);
    }
    if (holdFd) {
        close(hold[0]);
        close(ready[1]);
        char c;
        if (read(ready[0], &c, 1) != 1) ADD_FAILURE() << "the child did not answer";
        close(ready[0]);
        *holdFd = hold[1];
    }
    return pid;
}

int ExitOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedMutex, ASecondOpenerLearnsThatItExistsUntilTheLastHandleCloses) {
    TempMachine machine;
    HANDLE first = CreateMutexA(nullptr, FALSE, "Kit Setup/Running");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE second = CreateMutexA(nullptr, FALSE, "Kit Setup/Running");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ExitOf(ProbeInChild("Kit Setup/Running")), 1);
    EXPECT_EQ(ExitOf(ProbeInChild("kit setup/running")), 0);  // names are case-sensitive
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(ExitOf(ProbeInChild("Kit Setup/Running")), 1);
    ASSERT_TRUE(CloseHandle(second));
    EXPECT_EQ(ExitOf(ProbeInChild("Kit Setup/Running")), 0);
    EXPECT_FALSE(CloseHandle(second));
}

TEST(NamedMutex, AKilledHolderLetsGo) {
    TempMachine machine;
    int hold = -1;
    const pid_t holder = ProbeInChild("held", &hold);
    ASSERT_GT(holder, 0);
    HANDLE probe = CreateMutexA(nullptr, FALSE, "held");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(probe);
    kill(holder, SIGKILL);
    ExitOf(holder);
    close(hold);
    HANDLE h = CreateMutexA(nullptr, FALSE, "held");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CloseHandle(h);
}

// Many openers, each holding its handle: exactly one is first.
TEST(NamedMutex, OfManyAtOnceExactlyOneIsFirst) {
    TempMachine machine;
    for (int round = 0; round < 10; ++round) {
        const std::string name = "race" + std::to_string(round);
        std::vector<pid_t> pids;
        std::vector<int> holds;
        for (int i = 0; i < 6; ++i) {
            int hold = -1;
            pids.push_back(ProbeInChild(name.c_str(), &hold));
            holds.push_back(hold);
        }
        // Every child holds its handle now; all let go together.
        for (int fd : holds) close(fd);
        int firsts = 0;
        for (pid_t p : pids) firsts += ExitOf(p) == 0;
        EXPECT_EQ(firsts, 1) << round;
    }
}

}  // namespace
