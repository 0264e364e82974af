// The SG_IO backend against a substituted ioctl: the request the kernel
// would get, and every kind of answer it can give.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "winport/sg.h"

namespace winport::scsi {
namespace {

// What the fake kernel saw and what it answers.
struct FakeKernel {
    sg_io_hdr_t seen{};
    std::vector<uint8_t> seenCdb;
    int opens = 0, closes = 0;
    int openErrno = 0;
    int ioctlErrno = 0;
    uint8_t status = 0;
    uint16_t hostStatus = 0, driverStatus = 0;
    int resid = 0;
    std::vector<uint8_t> answer, sense;
};
FakeKernel* g_kernel = nullptr;

int FakeOpen(const char*, int) {
    ++g_kernel->opens;
    if (g_kernel->openErrno) {
        errno = g_kernel->openErrno;
        return -1;
    }
    return 42;
}
int FakeClose(int) {
    ++g_kernel->closes;
    return 0;
}
int FakeIoctl(int fd, unsigned long request, void* arg) {
    EXPECT_EQ(fd, 42);
    EXPECT_EQ(request, SG_IO);
    auto* h = static_cast<sg_io_hdr_t*>(arg);
    g_kernel->seen = *h;
    g_kernel->seenCdb.assign(h->cmdp, h->cmdp + h->cmd_len);
    if (g_kernel->ioctlErrno) {
        errno = g_kernel->ioctlErrno;
        return -1;
    }
    if (h->dxfer_direction == SG_DXFER_FROM_DEV && !g_kernel->answer.empty())
        std::memcpy(h->dxferp, g_kernel->answer.data(),
                    std::min<size_t>(h->dxfer_len, g_kernel->answer.size()));
    if (!g_kernel->sense.empty())
        std::memcpy(h->sbp, g_kernel->sense.data(),
                    std::min<size_t>(h->mx_sb_len, g_kernel->sense.size()));
    h->sb_len_wr = uint8_t(std::min<size_t>(h->mx_sb_len, g_kernel->sense.size()));
    h->status = g_kernel->status;
    h->masked_status = g_kernel->status >> 1;
    h->host_status = g_kernel->hostStatus;
    h->driver_status = g_kernel->driverStatus;
    h->resid = g_kernel->resid;
    return 0;
}

class SgBackend : public ::testing::Test {
protected:
    void SetUp() override { g_kernel = &m_kernel; }
    void TearDown() override {
        m_backend.reset();  // closes through the fake while it is still there
        g_kernel = nullptr;
    }
    Result Run(Direction dir, uint32_t length, uint32_t timeout = 2) {
        Request r;
        r.cdb = m_cdb;
        r.cdbLength = 12;
        r.direction = dir;
        r.data = m_data;
        r.length = length;
        r.timeoutSeconds = timeout;
        return m_backend->Execute(0, r);
    }

    FakeKernel m_kernel;
    std::unique_ptr<Backend> m_backend = OpenGeneric("/dev/sg7", {FakeOpen, FakeIoctl, FakeClose});
    uint8_t m_cdb[12] = {0x12, 0, 0, 0, 0x38};
    uint8_t m_data[64] = {};
};

TEST_F(SgBackend, BuildsTheRequestFromDirectionLengthAndTimeout) {
    struct Case {
        Direction dir;
        uint32_t length, timeout;
        int sgDirection;
        unsigned dxferLen, timeoutMs;
    };
    const Case cases[] = {
        {Direction::In, 56, 2, SG_DXFER_FROM_DEV, 56, 2000},
        {Direction::Out, 64, 1, SG_DXFER_TO_DEV, 64, 1000},
        {Direction::None, 0, 1, SG_DXFER_NONE, 0, 1000},
        {Direction::In, 0, 1, SG_DXFER_NONE, 0, 1000},  // nothing to move is no data phase
        {Direction::None, 0, 0, SG_DXFER_NONE, 0, kDefaultTimeoutSeconds * 1000},
    };
    for (const Case& c : cases) {
        m_kernel.answer.assign(64, 0x11);
        Result r = Run(c.dir, c.length, c.timeout);
        EXPECT_EQ(r.outcome, Outcome::Done);
        EXPECT_EQ(m_kernel.seen.interface_id, 'S');
        EXPECT_EQ(m_kernel.seen.dxfer_direction, c.sgDirection);
        EXPECT_EQ(m_kernel.seen.dxfer_len, c.dxferLen);
        EXPECT_EQ(m_kernel.seen.timeout, c.timeoutMs);
        EXPECT_EQ(m_kernel.seen.cmd_len, 12);
        EXPECT_EQ(m_kernel.seenCdb[0], 0x12);
        EXPECT_EQ(m_kernel.seen.mx_sb_len, kSenseSize);
    }
    EXPECT_EQ(m_kernel.opens, 1);  // opened once, kept
}

TEST_F(SgBackend, MapsStatusHostAndDriverResults) {
    struct Case {
        const char* name;
        uint8_t status;
        uint16_t host, driver;
        int ioctlErrno;
        Outcome outcome;
    };
    const Case cases[] = {
        {"good", 0, 0, 0, 0, Outcome::Done},
        {"check condition", 2, 0, 0x08, 0, Outcome::Done},
        {"no connect", 0, 0x01, 0, 0, Outcome::NoDevice},
        {"bad target", 0, 0x04, 0, 0, Outcome::NoDevice},
        {"host time out", 0, 0x03, 0, 0, Outcome::Timeout},
        {"driver timeout", 0, 0, 0x06, 0, Outcome::Timeout},
        {"host error", 0, 0x07, 0, 0, Outcome::Failed},
        {"bus reset", 0, 0x08, 0, 0, Outcome::Failed},
        {"driver error", 0, 0, 0x04, 0, Outcome::Failed},
        {"ENODEV", 0, 0, 0, ENODEV, Outcome::NoDevice},
        {"ENXIO", 0, 0, 0, ENXIO, Outcome::NoDevice},
        {"EIO", 0, 0, 0, EIO, Outcome::Failed},
    };
    for (const Case& c : cases) {
        m_kernel.status = c.status;
        m_kernel.hostStatus = c.host;
        m_kernel.driverStatus = c.driver;
        m_kernel.ioctlErrno = c.ioctlErrno;
        m_kernel.sense = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28};
        Result r = Run(Direction::None, 0);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        if (c.outcome == Outcome::Done) {
            EXPECT_EQ(r.status, c.status) << c.name;
            EXPECT_EQ(r.senseLength, c.status == 2 ? 13 : 0) << c.name;
            if (c.status == 2) {
                EXPECT_EQ(r.sense[12], 0x28) << c.name;
            }
        }
    }
}

TEST_F(SgBackend, ResidualShortensTheTransfer) {
    m_kernel.answer.assign(56, 0x22);
    m_kernel.resid = 20;
    Result r = Run(Direction::In, 56);
    EXPECT_EQ(r.transferred, 36u);
    m_kernel.resid = 1000;  // a kernel never says more than it was given; clamp anyway
    EXPECT_EQ(Run(Direction::In, 56).transferred, 0u);
}

TEST_F(SgBackend, RequestSenseAfterCheckConditionGetsTheSenseTheKernelFetched) {
    m_kernel.status = 2;
    m_kernel.driverStatus = 0x08;
    m_kernel.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00};
    ASSERT_EQ(Run(Direction::None, 0).status, 2);
    m_kernel.status = 0;
    m_kernel.driverStatus = 0;
    m_kernel.sense.clear();
    std::memcpy(m_cdb, "\x03\0\0\0\x12", 5);
    std::memset(m_data, 0xEE, sizeof m_data);
    Result r = Run(Direction::In, 18);
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.transferred, 14u);
    EXPECT_EQ(m_data[2], 0x02);   // NOT READY
    EXPECT_EQ(m_data[12], 0x3A);  // medium not present
    EXPECT_EQ(m_data[14], 0xEE);
    EXPECT_EQ(m_kernel.seenCdb[0], 0x12);  // the device was not asked again

    // Once only, and only right after the failed command.
    m_kernel.answer.assign(18, 0);
    Run(Direction::In, 18);
    EXPECT_EQ(m_kernel.seenCdb[0], 0x03);
}

TEST_F(SgBackend, VanishedDeviceIsNoDeviceAndIsLookedForAgain) {
    m_kernel.ioctlErrno = ENODEV;
    EXPECT_EQ(Run(Direction::None, 0).outcome, Outcome::NoDevice);
    EXPECT_EQ(m_kernel.closes, 1);
    m_kernel.ioctlErrno = 0;
    m_kernel.openErrno = ENOENT;  // the node is gone with it
    EXPECT_EQ(Run(Direction::None, 0).outcome, Outcome::NoDevice);
    m_kernel.openErrno = 0;
    EXPECT_EQ(Run(Direction::None, 0).outcome, Outcome::Done);
    EXPECT_EQ(m_kernel.opens, 3);
}

}  // namespace
}  // namespace winport::scsi
