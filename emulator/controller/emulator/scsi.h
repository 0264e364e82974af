// SCSI numbers the firmware speaks: opcodes, status, sense keys and codes.
#pragma once

#include <cstdint>

namespace emulator {

namespace op {
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kRequestSense = 0x03;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kModeSense6 = 0x1A;
inline constexpr uint8_t kStartStopUnit = 0x1B;
inline constexpr uint8_t kPreventAllowRemoval = 0x1E;
inline constexpr uint8_t kReadCapacity = 0x25;
inline constexpr uint8_t kRead10 = 0x28;
inline constexpr uint8_t kWrite10 = 0x2A;
inline constexpr uint8_t kModeSense10 = 0x5A;
// Vendor commands of the controller.
inline constexpr uint8_t kFillFlashPages = 0xC1;
inline constexpr uint8_t kGetBankCount = 0xC2;
inline constexpr uint8_t kGetCisPageNumber = 0xC3;
inline constexpr uint8_t kReloadFlashTables = 0xC4;
inline constexpr uint8_t kReadFlashPage = 0xE8;
inline constexpr uint8_t kWriteFlashPage = 0xE9;
inline constexpr uint8_t kMarkFlashBlockBad = 0xF1;
inline constexpr uint8_t kEraseFlashBlock = 0xF2;
inline constexpr uint8_t kReadFlashSpare = 0xF3;
inline constexpr uint8_t kReadFlashDeviceCode = 0xF7;
inline constexpr uint8_t kReadFlashData = 0xFA;
inline constexpr uint8_t kSelectBank = 0xFB;
inline constexpr uint8_t kSetMediaMode = 0xFE;
inline constexpr uint8_t kReadControllerInfo = 0xFF;
}  // namespace op

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;

namespace sense {
inline constexpr uint8_t kNoSense = 0x0;
inline constexpr uint8_t kNotReady = 0x2;
inline constexpr uint8_t kMediumError = 0x3;
inline constexpr uint8_t kIllegalRequest = 0x5;
inline constexpr uint8_t kUnitAttention = 0x6;
inline constexpr uint8_t kDataProtect = 0x7;

// Additional sense codes.
inline constexpr uint8_t kNotReadyCause = 0x04;  // with 0x00 powered off, 0x02 stopped
inline constexpr uint8_t kWriteError = 0x0C;
inline constexpr uint8_t kUnrecoveredRead = 0x11;
inline constexpr uint8_t kInvalidOpcode = 0x20;
inline constexpr uint8_t kLbaOutOfRange = 0x21;
inline constexpr uint8_t kInvalidField = 0x24;
inline constexpr uint8_t kLunNotSupported = 0x25;
inline constexpr uint8_t kWriteProtected = 0x27;
inline constexpr uint8_t kMediumChanged = 0x28;
inline constexpr uint8_t kPowerOnReset = 0x29;
inline constexpr uint8_t kSavingNotSupported = 0x39;
inline constexpr uint8_t kMediumNotPresent = 0x3A;
inline constexpr uint8_t kEraseFailure = 0x51;
}  // namespace sense

inline constexpr size_t kSenseSize = 18;

// Mode pages of MODE SENSE.
inline constexpr uint8_t kModePageCaching = 0x08, kModePageAll = 0x3F;
inline constexpr size_t kModePageCachingSize = 20;

}  // namespace emulator
