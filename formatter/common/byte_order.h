// Multi-byte fields of command blocks and on-disk records, written and read a
// byte at a time so the host's own byte order never matters: the controller's
// vendor fields and the FAT records are little-endian, the standard SCSI
// fields big-endian.
#pragma once

#include <windows.h>

inline void PutLe16(BYTE* p, WORD wValue) {
    p[0] = BYTE(wValue);
    p[1] = BYTE(wValue >> 8);
}

inline void PutLe24(BYTE* p, DWORD dwValue) {
    PutLe16(p, WORD(dwValue));
    p[2] = BYTE(dwValue >> 16);
}

inline void PutLe32(BYTE* p, DWORD dwValue) {
    PutLe16(p, WORD(dwValue));
    PutLe16(p + 2, WORD(dwValue >> 16));
}

inline void PutBe16(BYTE* p, WORD wValue) {
    p[0] = BYTE(wValue >> 8);
    p[1] = BYTE(wValue);
}

inline void PutBe32(BYTE* p, DWORD dwValue) {
    PutBe16(p, WORD(dwValue >> 16));
    PutBe16(p + 2, WORD(dwValue));
}

inline WORD GetLe16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}

inline DWORD GetLe32(const BYTE* p) {
    return GetLe16(p) | DWORD(GetLe16(p + 2)) << 16;
}
