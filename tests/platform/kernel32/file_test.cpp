// CreateFileA and the handle operations, and the file and folder operations
// with their Windows failure codes.
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "files_fixture.h"

namespace winport::testing {
namespace {

class FileTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        WriteC("f.txt", "hello");
        WriteC("ro.txt", "read only");
        WriteC("hid.txt", "hidden");
        WriteC("sys.txt", "system");
        WriteC("dir/inner.txt", "inner");
        MakeDirC("empty");
        ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(SetFileAttributesA("C:\\hid.txt", FILE_ATTRIBUTE_HIDDEN));
        ASSERT_TRUE(SetFileAttributesA("C:\\sys.txt", FILE_ATTRIBUTE_SYSTEM));
    }

    static HANDLE Open(const char* name, DWORD access, DWORD share = 0,
                       DWORD disposition = OPEN_EXISTING, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
    }

    // The fixture's files, unchanged.
    void ExpectFixtureIntact() const {
        EXPECT_EQ(ReadHost(HostC("f.txt")), "hello");
        EXPECT_EQ(ReadHost(HostC("ro.txt")), "read only");
        EXPECT_EQ(ReadHost(HostC("hid.txt")), "hidden");
        EXPECT_EQ(ReadHost(HostC("sys.txt")), "system");
        EXPECT_EQ(ReadHost(HostC("dir/inner.txt")), "inner");
        EXPECT_TRUE(HostExists(HostC("empty")));
    }
};

// Each operation that must fail, its code, and no damage done.
TEST_F(FileTest, FailureCodes) {
    const std::string elsewhere = OnZ(machine.Scratch()) + "\\moved";
    auto create = [](const char* name, DWORD access, DWORD disposition,
                     DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return [=] {
            HANDLE h = Open(name, access, 0, disposition, flags);
            if (h == INVALID_HANDLE_VALUE) return false;
            CloseHandle(h);
            return true;
        };
    };
    const struct {
        const char* what;
        std::function<bool()> call;
        DWORD error;
    } cases[] = {
        {"open missing", create("C:\\none.txt", GENERIC_READ, OPEN_EXISTING), ERROR_FILE_NOT_FOUND},
        {"open in missing folder", create("C:\\nodir\\f.txt", GENERIC_READ, OPEN_EXISTING),
         ERROR_PATH_NOT_FOUND},
        {"create in missing folder", create("C:\\nodir\\f.txt", GENERIC_WRITE, CREATE_ALWAYS),
         ERROR_PATH_NOT_FOUND},
        {"truncate missing", create("C:\\none.txt", GENERIC_WRITE, TRUNCATE_EXISTING),
         ERROR_FILE_NOT_FOUND},
        {"create new over existing", create("C:\\F.TXT", GENERIC_WRITE, CREATE_NEW),
         ERROR_FILE_EXISTS},
        {"write read-only", create("C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING),
         ERROR_ACCESS_DENIED},
        {"replace read-only", create("C:\\ro.txt", GENERIC_WRITE, CREATE_ALWAYS),
         ERROR_ACCESS_DENIED},
        {"truncate read-only", create("C:\\ro.txt", GENERIC_WRITE, TRUNCATE_EXISTING),
         ERROR_ACCESS_DENIED},
        {"replace hidden as normal", create("C:\\hid.txt", GENERIC_WRITE, CREATE_ALWAYS),
         ERROR_ACCESS_DENIED},
        {"replace system as hidden",
         create("C:\\sys.txt", GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN),
         ERROR_ACCESS_DENIED},
        {"open folder", create("C:\\dir", GENERIC_READ, OPEN_EXISTING), ERROR_ACCESS_DENIED},
        {"open device", create("\\\\.\\D:", GENERIC_READ, OPEN_EXISTING), ERROR_FILE_NOT_FOUND},
        {"open network path", create("\\\\srv\\share\\f", GENERIC_READ, OPEN_EXISTING),
         ERROR_BAD_NETPATH},
        {"open wildcard", create("C:\\*.txt", GENERIC_READ, OPEN_EXISTING), ERROR_INVALID_NAME},
        {"bad disposition", create("C:\\f.txt", GENERIC_READ, 0), ERROR_INVALID_PARAMETER},
        {"delete missing", [] { return DeleteFileA("C:\\none.txt"); }, ERROR_FILE_NOT_FOUND},
        {"delete in missing folder", [] { return DeleteFileA("C:\\nodir\\x"); },
         ERROR_PATH_NOT_FOUND},
        {"delete read-only", [] { return DeleteFileA("C:\\RO.TXT"); }, ERROR_ACCESS_DENIED},
        {"delete folder", [] { return DeleteFileA("C:\\empty"); }, ERROR_ACCESS_DENIED},
        {"move missing", [] { return MoveFileA("C:\\none.txt", "C:\\n2.txt"); },
         ERROR_FILE_NOT_FOUND},
        {"move onto existing", [] { return MoveFileA("C:\\f.txt", "C:\\HID.txt"); },
         ERROR_ALREADY_EXISTS},
        {"move onto folder", [] { return MoveFileA("C:\\f.txt", "C:\\dir"); },
         ERROR_ALREADY_EXISTS},
        {"move into missing folder", [] { return MoveFileA("C:\\f.txt", "C:\\nodir\\f.txt"); },
         ERROR_PATH_NOT_FOUND},
        {"move folder to another drive", [&] { return MoveFileA("C:\\dir", elsewhere.c_str()); },
         ERROR_NOT_SAME_DEVICE},
        {"copy missing", [] { return CopyFileA("C:\\none.txt", "C:\\n2.txt", FALSE); },
         ERROR_FILE_NOT_FOUND},
        {"copy fail-if-exists", [] { return CopyFileA("C:\\f.txt", "C:\\hid.txt", TRUE); },
         ERROR_FILE_EXISTS},
        {"copy onto read-only", [] { return CopyFileA("C:\\f.txt", "C:\\ro.txt", FALSE); },
         ERROR_ACCESS_DENIED},
        {"copy onto itself", [] { return CopyFileA("C:\\f.txt", "C:\\F.txt", FALSE); },
         ERROR_SHARING_VIOLATION},
        {"copy folder", [] { return CopyFileA("C:\\dir", "C:\\dir2", FALSE); },
         ERROR_ACCESS_DENIED},
        {"copy onto folder", [] { return CopyFileA("C:\\f.txt", "C:\\dir", FALSE); },
         ERROR_ACCESS_DENIED},
        {"mkdir existing", [] { return CreateDirectoryA("C:\\DIR", nullptr); },
         ERROR_ALREADY_EXISTS},
        {"mkdir over file", [] { return CreateDirectoryA("C:\\f.txt", nullptr); },
         ERROR_ALREADY_EXISTS},
        {"mkdir in missing folder", [] { return CreateDirectoryA("C:\\a\\b", nullptr); },
         ERROR_PATH_NOT_FOUND},
        {"rmdir non-empty", [] { return RemoveDirectoryA("C:\\dir"); }, ERROR_DIR_NOT_EMPTY},
        {"rmdir missing", [] { return RemoveDirectoryA("C:\\none"); }, ERROR_FILE_NOT_FOUND},
        {"rmdir file", [] { return RemoveDirectoryA("C:\\f.txt"); }, ERROR_DIRECTORY},
        {"get attributes of missing",
         [] { return GetFileAttributesA("C:\\none") != INVALID_FILE_ATTRIBUTES; },
         ERROR_FILE_NOT_FOUND},
        {"set attributes of missing", [] { return SetFileAttributesA("C:\\none", 0); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
        ExpectFixtureIntact();
    }
    EXPECT_FALSE(HostExists(HostC("n2.txt")));
    EXPECT_FALSE(HostExists(machine.Scratch() + "/moved"));
}

TEST_F(FileTest, Dispositions) {
    // CREATE_ALWAYS over an existing file empties it and says so.
    HANDLE h = Open("C:\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);

    // A hidden file may be replaced when the caller asks for hidden again.
    h = Open("C:\\hid.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(ReadHost(HostC("hid.txt")), "");

    h = Open("C:\\new.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CloseHandle(h);
    h = Open("C:\\NEW.TXT", GENERIC_READ, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(h);
    EXPECT_FALSE(HostExists(HostC("NEW.TXT")));  // the existing spelling was opened

    WriteC("t.txt", "12345");
    h = Open("C:\\t.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(ReadHost(HostC("t.txt")), "");

    h = Open("C:\\fresh.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(HostExists(HostC("fresh.txt")));
}

TEST_F(FileTest, ReadWriteAndPosition) {
    HANDLE h = Open("C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 99;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);

    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 4u);  // short at the end
    EXPECT_STREQ(buf, "6789");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);  // at the end: success, nothing read

    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_CURRENT), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);

    EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u);  // unmoved
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Beyond 4 GB through the high part (a sparse file on the host).
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 16u);
    EXPECT_EQ(sizeHigh, 1u);
    high = -1;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 16u);  // back by 4 GB
    EXPECT_EQ(high, 0);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));  // does not fit in 32 bits
    ASSERT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(FlushFileBuffers(h));
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadHost(HostC("data.bin")), "01234");
}

TEST_F(FileTest, HandleAccessIsChecked) {
    HANDLE r = Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE w = Open("C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    char buf[4];
    DWORD n = 7;
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(SetEndOfFile(r));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(FlushFileBuffers(r));
    EXPECT_FALSE(ReadFile(w, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(r));
    EXPECT_TRUE(CloseHandle(w));
    ExpectFixtureIntact();
}

TEST_F(FileTest, HandleValues) {
    HANDLE a = Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    HANDLE b = Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(CloseHandle(a));
    for (HANDLE bad : {a, HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    DWORD n;
    char c;
    EXPECT_FALSE(ReadFile(a, &c, 1, &n, nullptr));  // closed: stays invalid
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(ReadFile(b, &c, 1, &n, nullptr));
    EXPECT_TRUE(CloseHandle(b));
}

TEST_F(FileTest, SharingAmongHandles) {
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    const struct {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {R, SR, R, SR, true},      {R, SR, W, SR, false},
        {R, SR | SW, W, SR, true}, {W, SR, R, SR, false},
        {W, SR, R, SR | SW, true}, {R, 0, R, SR, false},
        {R, SR, R, 0, false},      {0, 0, R | W, 0, true},
        {R | W, 0, 0, 0, true},    {R | W, SR | SW, R | W, SR | SW, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then "
                                          << c.access2 << "/" << c.share2);
        HANDLE first = Open("C:\\f.txt", c.access1, c.share1 | SD);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open("C:\\F.TXT", c.access2, c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        CloseHandle(first);
    }
    // Deleting or renaming needs the open handles to share delete access.
    HANDLE h = Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(DeleteFileA("C:\\f.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileA("C:\\f.txt", "C:\\g.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    ExpectFixtureIntact();
    h = Open("C:\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(DeleteFileA("C:\\f.txt"));
    CloseHandle(h);
    EXPECT_FALSE(HostExists(HostC("f.txt")));
}

TEST_F(FileTest, MoveFile) {
    // A case-only rename of the same file is allowed and takes the new spelling.
    ASSERT_TRUE(MoveFileA("C:\\f.txt", "C:\\F.TXT"));
    EXPECT_FALSE(HostExists(HostC("f.txt")));
    EXPECT_EQ(ReadHost(HostC("F.TXT")), "hello");

    ASSERT_TRUE(MoveFileA("C:\\F.txt", "C:\\dir\\g.txt"));
    EXPECT_EQ(ReadHost(HostC("dir/g.txt")), "hello");
    ASSERT_TRUE(MoveFileA("C:\\dir", "C:\\empty\\dir2"));
    EXPECT_EQ(ReadHost(HostC("empty/dir2/inner.txt")), "inner");

    // Read-only files may be renamed; across drives a file is copied and removed.
    const std::string target = OnZ(machine.Scratch()) + "\\ro-moved.txt";
    ASSERT_TRUE(MoveFileA("C:\\ro.txt", target.c_str()));
    EXPECT_FALSE(HostExists(HostC("ro.txt")));
    EXPECT_EQ(ReadHost(machine.Scratch() + "/ro-moved.txt"), "read only");
    EXPECT_EQ(GetFileAttributesA(target.c_str()), DWORD(FILE_ATTRIBUTE_READONLY));
}

TEST_F(FileTest, CopyFile) {
    struct timespec times[2] = {{0, UTIME_NOW}, {981173106, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, HostC("hid.txt").c_str(), times, 0), 0);
    ASSERT_TRUE(SetFileAttributesA("C:\\hid.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CopyFileA("C:\\HID.TXT", "C:\\dir\\copy.txt", TRUE));
    EXPECT_EQ(ReadHost(HostC("dir/copy.txt")), "hidden");
    EXPECT_EQ(GetFileAttributesA("C:\\dir\\copy.txt"),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    struct stat st;
    ASSERT_EQ(stat(HostC("dir/copy.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 981173106);

    // Without fail-if-exists an existing target is replaced.
    ASSERT_TRUE(CopyFileA("C:\\f.txt", "C:\\dir\\INNER.txt", FALSE));
    EXPECT_EQ(ReadHost(HostC("dir/inner.txt")), "hello");
    EXPECT_FALSE(HostExists(HostC("dir/INNER.txt")));
}

TEST_F(FileTest, Folders) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Empty\\New", nullptr));
    EXPECT_EQ(GetFileAttributesA("C:\\empty\\new"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(RemoveDirectoryA("C:\\empty"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    ASSERT_TRUE(RemoveDirectoryA("C:\\empty\\new"));
    ASSERT_TRUE(RemoveDirectoryA("C:\\empty"));
    EXPECT_FALSE(HostExists(HostC("empty")));
    // A file Windows cannot see still keeps its folder.
    WriteC("keep/odd:name", "");
    EXPECT_FALSE(RemoveDirectoryA("C:\\keep"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(HostExists(HostC("keep/odd:name")));
}

// A link in a drive's folder that leads out of it (a crafted profile) is
// never written through: every write fails as on a path Windows cannot
// open, and the file outside stays as it was. Reading through it, and Z:,
// the whole host, are unchanged.
TEST_F(FilesTest, ALinkLeadingOutOfTheDriveIsNotWrittenThrough) {
    const std::string outside = machine.Scratch() + "/outside";
    WriteHost(outside + "/victim.sys", "host file");
    WriteC("src.sys", "driver");
    ASSERT_EQ(symlink((outside + "/victim.sys").c_str(), HostC("link.sys").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), HostC("out").c_str()), 0);
    // A relative link that stays inside the drive is an ordinary path.
    MakeDirC("real");
    ASSERT_EQ(symlink("real", HostC("inside").c_str()), 0);

    const std::function<BOOL()> writes[] = {
        [] { return CopyFileA("C:\\src.sys", "C:\\link.sys", FALSE); },
        [] { return CopyFileA("C:\\src.sys", "C:\\out\\new.sys", FALSE); },
        [] { return CopyFileA("C:\\src.sys", "C:\\out\\victim.sys", FALSE); },
        [] { return MoveFileA("C:\\src.sys", "C:\\out\\moved.sys"); },
        [] { return MoveFileA("C:\\out\\victim.sys", "C:\\taken.sys"); },
        [] { return DeleteFileA("C:\\out\\victim.sys"); },
        [] { return CreateDirectoryA("C:\\out\\dir", nullptr); },
        [] { return SetFileAttributesA("C:\\out\\victim.sys", FILE_ATTRIBUTE_HIDDEN); },
        [] {
            HANDLE h = CreateFileA("C:\\link.sys", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            return h == INVALID_HANDLE_VALUE ? FALSE : CloseHandle(h);
        },
        [] {
            HANDLE h = CreateFileA("C:\\out\\victim.sys", GENERIC_READ, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            return h == INVALID_HANDLE_VALUE ? FALSE : CloseHandle(h);
        },
    };
    for (size_t i = 0; i < std::size(writes); ++i) {
        SetLastError(0);
        EXPECT_FALSE(writes[i]()) << "write " << i;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << "write " << i;
    }
    EXPECT_EQ(ReadHost(outside + "/victim.sys"), "host file");
    EXPECT_FALSE(HostExists(outside + "/new.sys"));
    EXPECT_FALSE(HostExists(outside + "/moved.sys"));
    EXPECT_FALSE(HostExists(outside + "/dir"));
    EXPECT_EQ(ReadHost(HostC("src.sys")), "driver");

    HANDLE h = CreateFileA("C:\\link.sys", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf - 1, &got, nullptr));
    EXPECT_STREQ(buf, "host file");
    CloseHandle(h);
    EXPECT_TRUE(CopyFileA("C:\\src.sys", "C:\\inside\\copy.sys", FALSE));
    EXPECT_EQ(ReadHost(HostC("real/copy.sys")), "driver");
    EXPECT_TRUE(CopyFileA("C:\\src.sys", OnZ(outside + "/victim.sys").c_str(), FALSE));
    EXPECT_EQ(ReadHost(outside + "/victim.sys"), "driver");
}

}  // namespace
}  // namespace winport::testing
