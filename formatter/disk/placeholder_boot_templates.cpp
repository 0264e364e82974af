// PLACEHOLDER boot templates: the fixed fields of both sectors with boot code
// that halts at once and prints nothing. The master boot program and the
// FAT12/16 loader, assembled into these same two templates, replace this file.
#include <array>

#include "boot_records.h"

namespace {

using Sector = std::array<BYTE, SECTOR_SIZE>;

// cli; hlt; jmp back to the hlt
constexpr BYTE kHalt[] = {0xFA, 0xF4, 0xEB, 0xFD};

constexpr Sector MakeMbrTemplate() {
    Sector s{};
    for (size_t i = 0; i < sizeof kHalt; ++i) s[MBR_BOOT_CODE + i] = kHalt[i];
    s[MBR_PARTITION_1 + PE_BOOT_INDICATOR] = 0x80;
    s[MBR_PARTITION_1 + PE_START_HEAD] = 1;
    s[MBR_PARTITION_1 + PE_START_SECTOR] = 1;
    s[MBR_PARTITION_1 + PE_START_CYLINDER] = 0;
    s[MBR_SIGNATURE] = 0x55;
    s[MBR_SIGNATURE + 1] = 0xAA;
    return s;
}

constexpr Sector MakeBootSectorTemplate() {
    Sector s{};
    const BYTE abJump[] = {0xEB, 0x3E, 0x90};  // to offset 0x40
    const BYTE abOem[] = {0x29, 0x6F, 0x2D, 0x48, 0x5D, 0x49, 0x48, 0x43};
    const char szFsType[] = "FAT1    ";
    for (size_t i = 0; i < sizeof abJump; ++i) s[BS_JUMP + i] = abJump[i];
    for (size_t i = 0; i < sizeof abOem; ++i) s[BS_OEM_NAME + i] = abOem[i];
    s[BS_BYTES_PER_SECTOR] = SECTOR_SIZE & 0xFF;
    s[BS_BYTES_PER_SECTOR + 1] = SECTOR_SIZE >> 8;
    s[BS_RESERVED_SECTORS] = 1;
    s[BS_FAT_COUNT] = 2;
    s[BS_MEDIA] = FAT_MEDIA_DESCRIPTOR;
    s[BS_DRIVE_NUMBER] = 0x80;
    s[BS_EXTENDED_SIGNATURE] = 0x29;
    for (size_t i = 0; i < 8; ++i) s[BS_FS_TYPE + i] = BYTE(szFsType[i]);
    for (size_t i = 0; i < sizeof kHalt; ++i) s[0x40 + i] = kHalt[i];
    s[BS_SIGNATURE] = 0x55;
    s[BS_SIGNATURE + 1] = 0xAA;
    return s;
}

constexpr Sector kMbr = MakeMbrTemplate();
constexpr Sector kBootSector = MakeBootSectorTemplate();
static_assert(kBootSector[BS_JUMP + 1] + 2 == 0x40 && 0x40 >= BS_BOOT_CODE);

}  // namespace

const BYTE* const g_pbMbrTemplate = kMbr.data();
const BYTE* const g_pbBootSectorTemplate = kBootSector.data();
