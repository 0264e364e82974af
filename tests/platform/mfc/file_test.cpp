// CFile on the machine's drives: open modes, sharing, read, write, seek,
// and the exceptions of the failing operations.
#include <gtest/gtest.h>

#include <afx.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_machine.h"

namespace {

// Lets a test look at a file from two sides: CFile opens it by its path on drive C, while the
// helpers read and write the host directory behind that drive.
class CFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetCurrentDirectoryA("C:\\")); }

    void WriteHost(const char* name, const std::string& content) {
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
        // statement, so a CFile opened next finds the whole content.
        std::ofstream(machine.DriveC() + "/" + name, std::ios::binary) << content;
    }
    std::string ReadHost(const char* name) {
        // A missing file also reads as an empty string, so where existence matters the tests ask
        // the filesystem instead.
        std::ifstream in(machine.DriveC() + "/" + name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    winport::testing::TempMachine machine;
};

TEST_F(CFileTest, OpenModes) {
    WriteHost("data.bin", "0123456789");
    const struct {
        UINT flags;
        bool opens;
        const char* contentAfter;  // after opening and closing
        int cause;                 // when it does not open
    } cases[] = {
        {CFile::modeRead, true, "0123456789", 0},
        {CFile::modeReadWrite | CFile::typeBinary, true, "0123456789", 0},
        {CFile::modeCreate | CFile::modeWrite, true, "", 0},
        {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite, true, "0123456789", 0},
    };
    for (const auto& c : cases) {
        // Written afresh for each row, because modeCreate without modeNoTruncate leaves it empty.
        WriteHost("data.bin", "0123456789");
        CFile f;
        CFileException e;
        // The upper-case path has to find the host's lower-case data.bin.
        EXPECT_EQ(bool(f.Open("C:\\DATA.BIN", c.flags, &e)), c.opens) << c.flags;
        f.Close();
        EXPECT_EQ(ReadHost("data.bin"), c.contentAfter) << c.flags;
    }

    CFile f;
    CFileException e;
    EXPECT_FALSE(f.Open("C:\\missing.bin", CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e.m_lOsError, LONG(ERROR_FILE_NOT_FOUND));
    EXPECT_STREQ(e.m_strFileName, "C:\\missing.bin");
    // A missing directory on the way is a different cause from a missing file, and modeCreate does
    // not make directories.
    EXPECT_FALSE(f.Open("C:\\no\\such\\dir.bin", CFile::modeCreate | CFile::modeWrite, &e));
    EXPECT_EQ(e.m_cause, CFileException::badPath);
    EXPECT_FALSE(f.Open("C:\\missing.bin", CFile::modeRead));  // no exception object: still FALSE
    // A failed open leaves the object without a handle, so the same object can be used for the
    // next Open.
    EXPECT_EQ(f.m_hFile, CFile::hFileNull);
    // Creation with NoTruncate makes a missing file.
    ASSERT_TRUE(
        f.Open("C:\\new.bin", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    f.Close();
    EXPECT_TRUE(std::filesystem::exists(machine.DriveC() + "/new.bin"));
}

// The first open's share mode is set against the access the second asks for: shareDenyWrite lets a
// modeRead open in and refuses modeWrite. The second open denies nothing, so a refusal comes from
// the first.
TEST_F(CFileTest, Sharing) {
    WriteHost("s.txt", "x");
    const struct {
        UINT first;
        UINT second;
        bool secondOpens;
    } cases[] = {
        {CFile::modeRead | CFile::shareDenyNone, CFile::modeReadWrite | CFile::shareDenyNone, true},
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeRead | CFile::shareDenyNone, true},
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeWrite | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareDenyRead, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareExclusive, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead, CFile::modeRead | CFile::shareDenyNone, false},  // compat is exclusive
    };
    for (const auto& c : cases) {
        CFile a, b;
        ASSERT_TRUE(a.Open("C:\\s.txt", c.first));
        CFileException e;
        EXPECT_EQ(bool(b.Open("C:\\s.txt", c.second, &e)), c.secondOpens)
            << c.first << " " << c.second;
        if (!c.secondOpens) {
            EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
        }
    }
}

TEST_F(CFileTest, ReadWriteSeek) {
    CFile f("C:\\rw.bin", CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary);
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(f.GetPosition(), 11u);
    f.SeekToBegin();
    // Read adds no terminator; the zeros after the five bytes provide it for the string
    // comparison.
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, 5), 5u);
    EXPECT_STREQ(buf, "hello");
    // Seek returns the new position from the start: 11 - 5 = 6.
    EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(f.Read(buf, sizeof buf), 5u);  // short read at the end
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    EXPECT_EQ(f.Seek(2, CFile::begin), 2u);
    // Two on from position 2 is 4, the last letter of hello; the write replaces it and the length
    // stays 11.
    EXPECT_EQ(f.Seek(2, CFile::current), 4u);
    f.Write("O", 1);
    EXPECT_EQ(f.SeekToEnd(), 11u);
    f.SetLength(5);
    EXPECT_EQ(f.GetLength(), 5u);
    f.Flush();
    f.Close();
    EXPECT_EQ(f.m_hFile, CFile::hFileNull);
    EXPECT_EQ(ReadHost("rw.bin"), "hellO");
    EXPECT_STREQ(f.GetFileName(), "rw.bin");
}

TEST_F(CFileTest, FailuresThrow) {
    WriteHost("r.txt", "read only");
    CFile f("C:\\r.txt", CFile::modeRead);
    // No cause is -1, so an operation that does not throw is noticed. The value is set again
    // before each later attempt, or the earlier cause would remain.
    int cause = -1;
    try {
        f.Write("x", 1);
    } catch (CFileException* e) {
        cause = e->m_cause;
        // The exception arrives as a pointer, and the handler that catches it has to release it
        // with Delete.
        e->Delete();
    }
    EXPECT_EQ(cause, CFileException::accessDenied);
    EXPECT_EQ(ReadHost("r.txt"), "read only");

    cause = -1;
    try {
        f.Seek(-100, CFile::begin);
    } catch (CFileException* e) {
        cause = e->m_cause;
        e->Delete();
    }
    EXPECT_EQ(cause, CFileException::badSeek);

    cause = -1;
    try {
        CFile missing("C:\\gone.txt", CFile::modeRead);
    } catch (CFileException* e) {
        cause = e->m_cause;
        char message[128];
        EXPECT_TRUE(e->GetErrorMessage(message, sizeof message));
        EXPECT_NE(std::strstr(message, "gone.txt"), nullptr) << message;
        e->Delete();
    }
    EXPECT_EQ(cause, CFileException::fileNotFound);
}

// Rename never replaces, and both report failure as an exception.
TEST_F(CFileTest, RenameAndRemove) {
    WriteHost("a.inf", "a");
    WriteHost("b.inf", "b");
    // Runs op and turns its outcome into a value: the cause of the CFileException, or none if it
    // returned normally. Both returns must be int for the lambda's type to be deduced.
    auto causeOf = [](auto op) {
        TRY {
            op();
        }
        CATCH(CFileException, e) {
            int cause = e->m_cause;
            e->Delete();
            return cause;
        }
        END_CATCH
        return int(CFileException::none);
    };
    EXPECT_EQ(causeOf([] { CFile::Rename("C:\\a.inf", "C:\\b.inf"); }),
              CFileException::accessDenied);
    EXPECT_EQ(ReadHost("b.inf"), "b");
    EXPECT_EQ(causeOf([] { CFile::Rename("C:\\a.inf", "C:\\a.iz7"); }), CFileException::none);
    EXPECT_EQ(ReadHost("a.iz7"), "a");
    // The rename before this one moved a.inf away, so now the source is what is missing.
    EXPECT_EQ(causeOf([] { CFile::Rename("C:\\a.inf", "C:\\c.inf"); }),
              CFileException::fileNotFound);
    EXPECT_EQ(causeOf([] { CFile::Remove("C:\\b.inf"); }), CFileException::none);
    EXPECT_FALSE(std::filesystem::exists(machine.DriveC() + "/b.inf"));
    EXPECT_EQ(causeOf([] { CFile::Remove("C:\\b.inf"); }), CFileException::fileNotFound);
}

}  // namespace
