// The attribute store in both forms: extended attributes and the side file.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "files_fixture.h"
#include "winport/attributes.h"
#include "winport/host_path.h"

namespace winport::testing {
namespace {

// As record digits these are 02, 01, 04 and 20. The directory bit, 10, is not stored but comes
// from the host's own file type.
constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN, kReadOnly = FILE_ATTRIBUTE_READONLY,
                kSystem = FILE_ATTRIBUTE_SYSTEM, kArchive = FILE_ATTRIBUTE_ARCHIVE,
                kDirectory = FILE_ATTRIBUTE_DIRECTORY;

// Runs each test once per store. The tests act through the Win32 calls, while RawRecord() and
// PutRawRecord() go around them to the host, so that a value merely remembered in the process
// cannot pass for a stored one.
class AttributesTest : public FilesTest, public ::testing::WithParamInterface<AttributeStore> {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        SetAttributeStore(GetParam());
        // UsesXattr() takes Automatic to mean extended attributes, which holds only where the host
        // file system accepts them, so a trial write decides first.
        if (GetParam() == AttributeStore::Automatic &&
            setxattr(machine.DriveC().c_str(), "user.winport.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "no extended attributes where the test machine lives";
        WriteC("a.txt", "a");
        MakeDirC("dir/sub");
    }
    void TearDown() override { SetAttributeStore(AttributeStore::Automatic); }

    bool UsesXattr() const { return GetParam() == AttributeStore::Automatic; }

    // The record as the host holds it, "" when there is none.
    std::string RawRecord(const std::string& hostPath, bool isDirectory) const {
        if (UsesXattr()) {
            char buf[32];
            // getxattr adds no terminator, so the length it returns bounds the text; a missing
            // attribute gives a negative one.
            ssize_t n = getxattr(hostPath.c_str(), kAttributeXattr, buf, sizeof buf);
            return n < 0 ? "" : std::string(buf, size_t(n));
        }
        // A file's record is a line under its name in the parent's side file. A directory keeps
        // its own inside itself under ".", so for dir/sub the side file in dir/sub is read, not
        // the one in dir.
        const std::string dir = isDirectory ? hostPath : HostParent(hostPath);
        const std::string key =
            isDirectory ? "." : std::filesystem::path(hostPath).filename().string();
        // A line is two hex digits, a blank and the name, as in "02 ok.txt", so the name starts at
        // 3. The length test keeps out lines with no name.
        std::istringstream in(ReadHost(HostJoin(dir, kAttributeSideFile)));
        for (std::string line; std::getline(in, line);)
            if (line.size() > 3 && line.substr(3) == key) return line.substr(0, 2);
        return "";
    }
    // Writes a record as another process would have left it.
    void PutRawRecord(const std::string& hostPath, const std::string& hex) const {
        if (UsesXattr()) {
            ASSERT_EQ(setxattr(hostPath.c_str(), kAttributeXattr, hex.data(), hex.size(), 0), 0);
            return;
        }
        // Appending keeps the records of the other files in the folder. The line goes to the
        // parent under the file's name, so this form serves files, not directories.
        std::ofstream(HostJoin(HostParent(hostPath), kAttributeSideFile), std::ios::app)
            << hex << " " << std::filesystem::path(hostPath).filename().string() << "\n";
    }
};

TEST_P(AttributesTest, PersistOnTheHost) {
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), kArchive);  // no record yet
    EXPECT_EQ(GetFileAttributesA("C:\\dir"), kDirectory);
    EXPECT_EQ(RawRecord(HostC("a.txt"), false), "");

    ASSERT_TRUE(SetFileAttributesA("C:\\A.TXT", kHidden | kReadOnly | kSystem));
    // Read-only 1, hidden 2 and system 4 add up to 07. The call named A.TXT, yet the record
    // belongs to the host's a.txt.
    EXPECT_EQ(RawRecord(HostC("a.txt"), false), "07");
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), kHidden | kReadOnly | kSystem);

    // No bit left: NORMAL, which differs from having no record at all.
    ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(RawRecord(HostC("a.txt"), false), "00");
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
    // Bits that are not stored are dropped.
    ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", kDirectory | FILE_ATTRIBUTE_TEMPORARY | kHidden));
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), kHidden);

    ASSERT_TRUE(SetFileAttributesA("C:\\dir\\sub", kHidden));
    EXPECT_EQ(RawRecord(HostC("dir/sub"), true), "02");
    EXPECT_EQ(GetFileAttributesA("C:\\dir\\sub"), kDirectory | kHidden);

    // A record another process left is read from the host.
    WriteC("b.txt", "b");
    PutRawRecord(HostC("b.txt"), "21");
    // 0x21 is archive 0x20 plus read-only 0x01. The refused delete below shows that the bit is
    // enforced, not just reported.
    EXPECT_EQ(GetFileAttributesA("C:\\b.txt"), kReadOnly | kArchive);
    EXPECT_FALSE(DeleteFileA("C:\\b.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_P(AttributesTest, SetByCreateAndWrite) {
    HANDLE h = CreateFileA("C:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           kHidden | kReadOnly, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));  // the creating handle may write
    CloseHandle(h);
    // ARCHIVE was not asked for; creating the file adds it.
    EXPECT_EQ(GetFileAttributesA("C:\\new.txt"), kHidden | kReadOnly | kArchive);

    // CREATE_ALWAYS replaces the attributes.
    ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", kSystem));
    // Win32 refuses to replace a hidden or system file this way unless the call names those bits
    // too, so kSystem is passed again beside the new kHidden.
    h = CreateFileA("C:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, kSystem | kHidden,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), kSystem | kHidden | kArchive);

    // Reading leaves ARCHIVE alone; writing sets it.
    ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", kHidden));
    h = CreateFileA("C:\\a.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char c;
    ReadFile(h, &c, 1, &n, nullptr);
    // ARCHIVE was cleared before the file was opened, so its absence here and its return below can
    // be laid to the read and the write.
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), kHidden);
    EXPECT_TRUE(WriteFile(h, "y", 1, &n, nullptr));
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), kHidden | kArchive);
}

TEST_P(AttributesTest, FollowMovesAndCopies) {
    // Without ARCHIVE here, a move, which keeps the bits as they are, can be told from a copy,
    // which adds it.
    ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", kHidden));
    ASSERT_TRUE(MoveFileA("C:\\a.txt", "C:\\dir\\b.txt"));
    EXPECT_EQ(GetFileAttributesA("C:\\dir\\b.txt"), kHidden);
    // The old name keeps nothing: a new file there starts fresh.
    HANDLE h = CreateFileA("C:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), kArchive);

    ASSERT_TRUE(CopyFileA("C:\\dir\\b.txt", "C:\\c.txt", TRUE));
    EXPECT_EQ(GetFileAttributesA("C:\\c.txt"), kHidden | kArchive);
    EXPECT_EQ(GetFileAttributesA("C:\\dir\\b.txt"), kHidden);
    ASSERT_TRUE(DeleteFileA("C:\\c.txt"));
    // The host writes this file without the store's knowledge. Had the delete left the old record
    // behind, the new file would come up hidden.
    WriteC("c.txt", "by the host");
    EXPECT_EQ(GetFileAttributesA("C:\\c.txt"), kArchive);

    ASSERT_TRUE(SetFileAttributesA("C:\\dir\\sub", kSystem));
    ASSERT_TRUE(MoveFileA("C:\\dir\\sub", "C:\\moved"));
    // A directory's side file lies inside it, so the record has to arrive with the move in that
    // form as well.
    EXPECT_EQ(GetFileAttributesA("C:\\moved"), kDirectory | kSystem);

    // To another host file system the file is copied; its bits go along unchanged.
    char tmpl[] = "/dev/shm/winport-test-XXXXXX";
    struct stat shm, c;
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
    const std::string other = tmpl;
    ASSERT_EQ(stat(other.c_str(), &shm), 0);
    ASSERT_EQ(stat(machine.DriveC().c_str(), &c), 0);
    // On a single device the move could be a plain rename, and the copying path would go untested.
    if (shm.st_dev != c.st_dev) {
        const std::string target = OnZ(other) + "\\b.txt";
        EXPECT_TRUE(MoveFileA("C:\\dir\\b.txt", target.c_str()));
        // No ARCHIVE, unlike after CopyFileA above: although the bytes are copied, the caller
        // asked for a move.
        EXPECT_EQ(GetFileAttributesA(target.c_str()), kHidden);
        EXPECT_EQ(ReadHost(other + "/b.txt"), "a");
        EXPECT_FALSE(HostExists(HostC("dir/b.txt")));
        // In a side file the record is a line of its own that could outlast the file, so its
        // removal is checked apart.
        EXPECT_EQ(RawRecord(HostC("dir/b.txt"), false), "");
    }
    std::filesystem::remove_all(other);
}

INSTANTIATE_TEST_SUITE_P(Stores, AttributesTest,
                         ::testing::Values(AttributeStore::Automatic, AttributeStore::SideFile),
                         [](const auto& info) {
                             return info.param == AttributeStore::Automatic ? "Xattr" : "SideFile";
                         });

// Fixed to the side file, for cases that only its text format and its presence in the folder bring
// about.
class SideFileTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        SetAttributeStore(AttributeStore::SideFile);
    }
    void TearDown() override { SetAttributeStore(AttributeStore::Automatic); }
};

TEST_F(SideFileTest, DamagedLinesCostOnlyTheirRecord) {
    WriteC("d/ok.txt", "");
    WriteC("d/other.txt", "");
    // Only "02 ok.txt" is a valid record. The others have no hex digits, no name or nothing at
    // all, so other.txt counts as having none and shows the default ARCHIVE.
    WriteC("d/.winport:attributes", "garbage\nZZ other.txt\n02 ok.txt\n\n07\n");
    EXPECT_EQ(GetFileAttributesA("C:\\d\\ok.txt"), kHidden);
    EXPECT_EQ(GetFileAttributesA("C:\\d\\other.txt"), kArchive);
    // Storing one record must carry the valid ones along, so ok.txt is read again afterwards.
    ASSERT_TRUE(SetFileAttributesA("C:\\d\\other.txt", kReadOnly));
    EXPECT_EQ(GetFileAttributesA("C:\\d\\ok.txt"), kHidden);
    EXPECT_EQ(GetFileAttributesA("C:\\d\\other.txt"), kReadOnly);
}

TEST_F(SideFileTest, FolderWithOnlyTheSideFileIsEmpty) {
    WriteC("d/f.txt", "");
    ASSERT_TRUE(SetFileAttributesA("C:\\d\\f.txt", kHidden));
    ASSERT_TRUE(SetFileAttributesA("C:\\d", kHidden));
    // f.txt still counts as content. Once it is deleted, only the store's own files are left in
    // the folder.
    EXPECT_FALSE(RemoveDirectoryA("C:\\d"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    ASSERT_TRUE(DeleteFileA("C:\\d\\f.txt"));
    ASSERT_TRUE(SetFileAttributesA("C:\\d", kReadOnly));
    // The error is now ACCESS_DENIED rather than DIR_NOT_EMPTY: the folder counts as empty, and
    // its read-only bit alone stops the removal.
    EXPECT_FALSE(RemoveDirectoryA("C:\\d"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributesA("C:\\d", 0));
    // An unfinished side file must not block the removal either; its name begins with that of the
    // side file.
    WriteC("d/.winport:attributes.tmp.1", "left by a crash");
    EXPECT_TRUE(RemoveDirectoryA("C:\\d"));
    EXPECT_FALSE(HostExists(HostC("d")));
}

}  // namespace
}  // namespace winport::testing
