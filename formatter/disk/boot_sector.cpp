#include <cstring>

#include "boot_records.h"
#include "byte_order.h"

namespace {

// The C library's linear congruential generator, so a given seed yields the
// serial the formatter has always written for it.
class SerialGenerator {
public:
    explicit SerialGenerator(DWORD dwSeed) : m_dwState(dwSeed) {}
    WORD Next() {
        m_dwState = m_dwState * 214013u + 2531011u;
        return WORD((m_dwState >> 16) & 0x7FFF);
    }

private:
    DWORD m_dwState;
};

}  // namespace

void VolumeSerialFromTime(WORD wDay, WORD wHour, WORD wMinute, WORD wSecond, BYTE abSerial[4]) {
    SerialGenerator generator(DWORD(wDay) + wHour + wMinute + wSecond);
    generator.Next();  // the first value is passed over
    for (int i = 0; i < 4; ++i) abSerial[i] = BYTE(generator.Next());
}

void BuildBootSector(const FAT_LAYOUT& l, const BYTE abSerial[4], BYTE* pSector) {
    std::memcpy(pSector, g_pbBootSectorTemplate, SECTOR_SIZE);
    pSector[BS_SECTORS_PER_CLUSTER] = l.nSectorsPerCluster;
    PutLe16(pSector + BS_ROOT_ENTRIES, l.wRootEntries);
    const bool bSmall = l.dwVolumeSectors < 0x10000;
    PutLe16(pSector + BS_TOTAL_SECTORS_16, bSmall ? WORD(l.dwVolumeSectors) : 0);
    PutLe16(pSector + BS_SECTORS_PER_FAT, l.wSectorsPerFat);
    PutLe16(pSector + BS_SECTORS_PER_TRACK, l.nSectorsPerTrack);
    pSector[BS_HEADS] = BS_LOADER_HEADS;
    PutLe16(pSector + BS_HIDDEN_SECTORS, l.nSectorsPerTrack);
    PutLe32(pSector + BS_TOTAL_SECTORS_32, bSmall ? 0 : l.dwVolumeSectors);
    std::memcpy(pSector + BS_SERIAL, abSerial, 4);
    std::memcpy(pSector + BS_LABEL, FAT_VOLUME_LABEL, 11);
    std::memcpy(pSector + BS_FS_TYPE_DIGITS, l.nFatType == 12 ? "12" : "16", 2);
}
