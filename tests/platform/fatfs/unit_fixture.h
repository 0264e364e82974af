// A card reader whose CompactFlash card is drive D:, and the ways tests put a
// volume on it: the formatter's FAT writer, or a raw image (from mkfs.fat and
// mtools) written through SCSI pass-through as another program would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "../../formatter/disk/fat_fixture.h"

namespace winport::testing {

using tolvane::testing::Capture;
using tolvane::testing::CardMachine;

// Writes image to the unit of letter from sector 0 with WRITE(10) through
// "\\.\D:" pass-through.
bool WriteRaw(char letter, const std::vector<uint8_t>& image);
// The bytes of a host file, and a file made of bytes.
std::vector<uint8_t> HostBytes(const std::string& path);
bool PutHostBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Bytes that differ from file to file and from offset to offset.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

// A whole file through kernel32; false when any call fails.
bool PutFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool GetFile(const std::string& path, std::vector<uint8_t>& bytes);
// The names FindFirstFileA/FindNextFileA give for pattern, in their order.
std::vector<std::string> Listing(const std::string& pattern);

}  // namespace winport::testing
