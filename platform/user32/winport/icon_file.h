// The .ico file layout: a 6-byte directory header and one 16-byte entry per
// image. Header-only so that tools/rc checks icons with the same reading the
// loader uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winport::res {

struct IconImage {
    uint16_t width = 0;  // 256 is stored as 0 in the file
    uint16_t height = 0;
    uint16_t bitCount = 0;
    uint8_t colorCount = 0;
    const uint8_t* data = nullptr;  // BMP (DIB without file header) or PNG
    uint32_t size = 0;
};

namespace icon_file {
constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr uint16_t kTypeIcon = 1;
// Entry fields.
constexpr size_t kWidth = 0;
constexpr size_t kHeight = 1;
constexpr size_t kColorCount = 2;
constexpr size_t kBitCount = 6;
constexpr size_t kBytesInRes = 8;
constexpr size_t kImageOffset = 12;
}  // namespace icon_file

// Reads the directory of an .ico file. False with a reason when the bytes are
// not an icon file or an image lies outside them.
inline bool ParseIconFile(const uint8_t* bytes, size_t size, std::vector<IconImage>& images,
                          std::string& error) {
    using namespace icon_file;
    auto u16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    images.clear();
    if (size < kHeaderSize || u16(0) != 0 || u16(2) != kTypeIcon) {
        error = "not an icon file (no icon directory header)";
        return false;
    }
    uint16_t count = u16(4);
    if (count == 0) {
        error = "the icon file holds no image";
        return false;
    }
    if (kHeaderSize + size_t(count) * kEntrySize > size) {
        error = "the icon directory runs past the end of the file";
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        size_t entry = kHeaderSize + size_t(i) * kEntrySize;
        IconImage image;
        image.width = bytes[entry + kWidth] ? bytes[entry + kWidth] : 256;
        image.height = bytes[entry + kHeight] ? bytes[entry + kHeight] : 256;
        image.colorCount = bytes[entry + kColorCount];
        image.bitCount = u16(entry + kBitCount);
        uint32_t length = u32(entry + kBytesInRes);
        uint32_t offset = u32(entry + kImageOffset);
        if (length == 0 || offset > size || length > size - offset) {
            error = "icon image " + std::to_string(i + 1) + " lies outside the file";
            return false;
        }
        image.data = bytes + offset;
        image.size = length;
        images.push_back(image);
    }
    return true;
}

}  // namespace winport::res
