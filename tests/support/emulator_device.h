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

#include "emulator/controller.h"
#include "emulator/factory.h"

namespace emulator::testing {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/emulator-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) ADD_FAILURE() << "mkdtemp failed";
        m_path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

using Cdb = std::array<uint8_t, 12>;

inline void Le24(Cdb& c, int at, uint32_t v) {
    for (int i = 0; i < 3; ++i) c[at + i] = uint8_t(v >> (8 * i));
}
inline void Le32(Cdb& c, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) c[at + i] = uint8_t(v >> (8 * i));
}
inline void Be32(Cdb& c, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) c[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The command table, one builder per command.
namespace cdb {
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
inline Cdb Erase(uint32_t page) {
    Cdb c{0xF2};
    Le32(c, 2, page);
    return c;
}
inline Cdb MarkBad(uint32_t page, uint8_t ppb) {
    Cdb c{0xF1, ppb};
    Le32(c, 2, page);
    return c;
}
inline Cdb ReadSpare(uint32_t page, uint8_t count) {
    Cdb c{0xF3};
    Le24(c, 2, page);
    c[5] = count;
    return c;
}
inline Cdb ReadData(uint32_t page, uint8_t count, uint8_t ppb) {
    Cdb c{0xFA, ppb};
    Le24(c, 2, page);
    c[5] = count;
    return c;
}
inline Cdb ReadPage(uint32_t page, uint8_t ppb) {
    Cdb c{0xE8, ppb};
    Le24(c, 2, page);
    c[5] = 1;
    return c;
}
inline Cdb WritePage(uint32_t page, uint8_t ppb) {
    Cdb c{0xE9, ppb};
    c[5] = 1;
    Le32(c, 7, page);
    return c;
}
inline Cdb Fill(uint32_t page, uint8_t count, uint8_t value) {
    Cdb c{0xC1, value};
    c[5] = count;
    Le32(c, 7, page);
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
inline Cdb Read10(uint32_t lba, uint16_t count) {
    Cdb c{0x28};
    Be32(c, 2, lba);
    c[7] = uint8_t(count >> 8);
    c[8] = uint8_t(count);
    return c;
}
inline Cdb Write10(uint32_t lba, uint16_t count) {
    Cdb c = Read10(lba, count);
    c[0] = 0x2A;
    return c;
}
}  // namespace cdb

struct Host {
    Controller& controller;
    uint8_t lun = 0;

    CommandResult Run(const Cdb& c, DataDirection dir = DataDirection::None,
                      uint8_t* data = nullptr, size_t length = 0) {
        return controller.Execute(lun, c.data(), c.size(), dir, data, length);
    }
    CommandResult In(const Cdb& c, std::vector<uint8_t>& out, size_t length) {
        out.assign(length, 0xEE);
        return Run(c, DataDirection::In, out.data(), length);
    }
    CommandResult Out(const Cdb& c, const std::vector<uint8_t>& in) {
        std::vector<uint8_t> copy = in;
        return Run(c, DataDirection::Out, copy.data(), copy.size());
    }
    // Clears the unit attention every unit raises after power-up.
    void Settle() {
        for (int i = 0; i < 3 && !Run(cdb::Simple(0x00)).Good(); ++i) {
        }
    }
    std::vector<uint8_t> Page(uint32_t page, uint8_t ppb = 32) {
        std::vector<uint8_t> out;
        EXPECT_TRUE(In(cdb::ReadPage(page, ppb), out, kRawPageSize).Good());
        return out;
    }
    uint32_t CisPage() {
        std::vector<uint8_t> out;
        EXPECT_TRUE(In(cdb::Simple(0xC3), out, 4).Good());
        return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
               uint32_t(out[3]) << 24;
    }
    uint32_t LastLba() {
        std::vector<uint8_t> out;
        EXPECT_TRUE(In(cdb::ReadCapacity(), out, 8).Good());
        return uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
    }
};

inline FactoryOptions Options(std::initializer_list<uint8_t> codes) {
    FactoryOptions o;
    o.layout.bankCount = uint8_t(codes.size());
    o.layout.reportedBanks = o.layout.bankCount;
    int b = 0;
    for (uint8_t code : codes) o.layout.deviceCodes[b++] = code;
    return o;
}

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
