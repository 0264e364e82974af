// A device image in a fresh temporary folder, and a host that speaks to its
// controller with raw command blocks built the way the formatter builds them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "emulator/byte_order.h"
#include "emulator/controller.h"
#include "emulator/factory.h"

namespace emulator::testing {

// Owns one folder for the length of a test. Pass it by reference, since the destructor of a copy
// would remove the same folder.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/emulator-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) ADD_FAILURE() << "mkdtemp failed";
        m_path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        // The form with an error code does not throw on a failed removal, which in a destructor
        // would end the process.
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

using Cdb = std::array<uint8_t, 12>;

// The command table, one builder per command.
namespace cdb {
// Bytes not listed are zero, here and in the builders below.
inline Cdb Simple(uint8_t opcode) {
    return Cdb{opcode};
}
inline Cdb Inquiry(uint8_t length = 0x38) {
    return Cdb{0x12, 0, 0, 0, length};
}
inline Cdb RequestSense(uint8_t length = 0x12) {
    return Cdb{0x03, 0, 0, 0, length};
}
inline Cdb ReadCapacity() {
    return Cdb{0x25, 0, 0, 0, 0x08};
}
inline Cdb StopUnit() {
    return Cdb{0x1B};
}
// The page takes bytes 2 to 5, low byte first: page 0x500 is sent as 00 05 00 00.
inline Cdb Erase(uint32_t page) {
    Cdb c{0xF2};
    PutLe32(c.data() + 2, page);
    return c;
}
inline Cdb MarkBad(uint32_t page, uint8_t ppb) {
    Cdb c{0xF1, ppb};
    PutLe32(c.data() + 2, page);
    return c;
}
// Only three bytes are left for the page because the count sits in byte 5, so pages must stay
// below 0x1000000.
inline Cdb ReadSpare(uint32_t page, uint8_t count) {
    Cdb c{0xF3};
    PutLe24(c.data() + 2, page);
    c[5] = count;
    return c;
}
inline Cdb ReadData(uint32_t page, uint8_t count, uint8_t ppb) {
    Cdb c{0xFA, ppb};
    PutLe24(c.data() + 2, page);
    c[5] = count;
    return c;
}
inline Cdb ReadPage(uint32_t page, uint8_t ppb) {
    Cdb c{0xE8, ppb};
    PutLe24(c.data() + 2, page);
    c[5] = 1;
    return c;
}
// Unlike ReadPage, the page comes after the count, in bytes 7 to 10, with all its 32 bits.
inline Cdb WritePage(uint32_t page, uint8_t ppb) {
    Cdb c{0xE9, ppb};
    c[5] = 1;
    PutLe32(c.data() + 7, page);
    return c;
}
// Byte 1 carries the fill value here, where the page commands carry ppb.
inline Cdb Fill(uint32_t page, uint8_t count, uint8_t value) {
    Cdb c{0xC1, value};
    c[5] = count;
    PutLe32(c.data() + 7, page);
    return c;
}
inline Cdb SelectBank(uint8_t bank) {
    return Cdb{0xFB, bank};
}
inline Cdb SetMediaMode(uint8_t mode) {
    return Cdb{0xFE, 0, mode};
}
inline Cdb ControllerInfo() {
    return Cdb{0xFF, 0x02};
}
// Standard SCSI commands are big-endian, unlike the page commands above: block 0x100, count 8
// gives 00 00 01 00 in bytes 2 to 5 and 00 08 in bytes 7 and 8.
inline Cdb Read10(uint32_t lba, uint16_t count) {
    Cdb c{0x28};
    PutBe32(c.data() + 2, lba);
    PutBe16(c.data() + 7, count);
    return c;
}
inline Cdb Write10(uint32_t lba, uint16_t count) {
    Cdb c = Read10(lba, count);
    c[0] = 0x2A;
    return c;
}
}  // namespace cdb

// Holds a reference, so the controller must outlive the host.
struct Host {
    Controller& controller;
    uint8_t lun = 0;

    CommandResult Run(const Cdb& c, DataDirection dir = DataDirection::None,
                      uint8_t* data = nullptr, size_t length = 0) {
        return controller.Execute(lun, c.data(), c.size(), dir, data, length);
    }
    CommandResult In(const Cdb& c, std::vector<uint8_t>& out, size_t length) {
        // Filling with 0xEE first makes bytes the controller did not write stand out from zeros it
        // did write.
        out.assign(length, 0xEE);
        return Run(c, DataDirection::In, out.data(), length);
    }
    CommandResult Out(const Cdb& c, const std::vector<uint8_t>& in) {
        // Run takes a pointer to writable data, so the controller gets a copy and the caller's
        // vector stays as it was.
        std::vector<uint8_t> copy = in;
        return Run(c, DataDirection::Out, copy.data(), copy.size());
    }
    // Clears the unit attention every unit raises after power-up.
    void Settle() {
        // Stops at the first good status and gives up after three tries, so a unit that stays not
        // ready cannot hang the test; giving up reports nothing.
        for (int i = 0; i < 3 && !Run(cdb::Simple(0x00)).Good(); ++i) {
        }
    }
    // A failed read is reported but still returns kRawPageSize bytes, so callers can index the
    // result.
    std::vector<uint8_t> Page(uint32_t page, uint8_t ppb = 32) {
        std::vector<uint8_t> out;
        EXPECT_TRUE(In(cdb::ReadPage(page, ppb), out, kRawPageSize).Good());
        return out;
    }
    uint32_t CisPage() {
        std::vector<uint8_t> out;
        EXPECT_TRUE(In(cdb::Simple(0xC3), out, 4).Good());
        return Le32(out.data());
    }
    // This is the highest block address, so the unit has one block more than the value returned.
    // The other four bytes of the reply are the block length.
    uint32_t LastLba() {
        std::vector<uint8_t> out;
        EXPECT_TRUE(In(cdb::ReadCapacity(), out, 8).Good());
        return Be32(out.data());
    }
};

// One bank for each code, in the order given: two codes set both bank counts to 2 and fill
// deviceCodes[0] and [1].
inline FactoryOptions Options(std::initializer_list<uint8_t> codes) {
    FactoryOptions o;
    o.layout.bankCount = uint8_t(codes.size());
    o.layout.reportedBanks = o.layout.bankCount;
    int b = 0;
    for (uint8_t code : codes) o.layout.deviceCodes[b++] = code;
    return o;
}

// Creates the image, then opens it from the same path. Returns null after reporting a failure, so
// check the result before use.
inline std::unique_ptr<Controller> MakeDevice(const std::string& path,
                                              const FactoryOptions& options) {
    std::string error;
    if (!CreateDevice(path, options, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    auto c = Controller::Open(path, error);
    if (!c) ADD_FAILURE() << error;
    return c;
}

}  // namespace emulator::testing
