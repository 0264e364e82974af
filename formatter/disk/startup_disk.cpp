// Not built yet: copying the startup files needs the drive letter of the
// device's volume, which the platform's FAT drive letters bring. Until then
// both operations fail honestly, so a startup-disk run ends "Format failed !"
// instead of claiming a bootable disk.
#include "startup_disk.h"

BOOL MakeStartupDisk(CFormatHost& host, BYTE nMedia, BOOL bUsbZip) {
    (void)host;
    (void)nMedia;
    (void)bUsbZip;
    return FALSE;
}

BOOL RemoveStartupFunction(CFormatHost& host, BYTE nMedia) {
    (void)host;
    (void)nMedia;
    return FALSE;
}
