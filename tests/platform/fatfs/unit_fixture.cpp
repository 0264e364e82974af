/*
 * Gives the tests their test data and their ways to store and fetch it. Pattern makes repeatable
 * bytes, which PutFile and GetFile move through kernel32 calls and PutHostBytes and HostBytes
 * through host streams, so one side can check the other. WriteRaw goes below the file system and
 * sends sectors to the drive as SCSI commands. Failures come back as false or an empty result, for
 * the caller to assert on.
 */
#include "unit_fixture.h"

#include <fstream>
#include <iterator>

#include <ntddscsi.h>

namespace winport::testing {

bool WriteRaw(char letter, const std::vector<uint8_t>& image) {
    const std::string volume = std::string("\\\\.\\") + letter + ":";
    HANDLE h = CreateFileA(volume.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    constexpr uint32_t kChunk = 64;  // sectors
    bool ok = true;
    std::vector<uint8_t> data(kChunk * 512);
    // Stops at the first chunk that fails, leaving the earlier ones written.
    for (uint32_t lba = 0; ok && size_t(lba) * 512 < image.size(); lba += kChunk) {
        const size_t at = size_t(lba) * 512;
        const uint32_t bytes = uint32_t(std::min<size_t>(data.size(), image.size() - at));
        // Rounds up to whole sectors: a last piece of 700 bytes is sent as 2 sectors, 1024 bytes.
        const uint32_t count = (bytes + 511) / 512;
        // Clears the previous chunk, so the padding of a short last one is zeros.
        std::fill(data.begin(), data.end(), 0);
        std::copy(image.begin() + at, image.begin() + at + bytes, data.begin());
        SCSI_PASS_THROUGH_DIRECT sptd = {};
        sptd.Length = sizeof sptd;
        sptd.CdbLength = 10;
        sptd.DataIn = SCSI_IOCTL_DATA_OUT;
        sptd.DataTransferLength = count * 512;
        sptd.TimeOutValue = 10;
        sptd.DataBuffer = data.data();
        // WRITE(10), with the sector address in bytes 2 to 5 and the count in bytes 7 and 8, high
        // byte first.
        const UCHAR cdb[10] = {0x2A,       0, UCHAR(lba >> 24),  UCHAR(lba >> 16), UCHAR(lba >> 8),
                               UCHAR(lba), 0, UCHAR(count >> 8), UCHAR(count),     0};
        std::copy(cdb, cdb + 10, sptd.Cdb);
        DWORD returned = 0;
        // A unit attention (the power-up) first: the same command again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The call can succeed while the device refuses the command, so the SCSI status must
            // be 0 too.
            ok = DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &sptd, sizeof sptd, &sptd,
                                 sizeof sptd, &returned, nullptr) &&
                 sptd.ScsiStatus == 0;
            if (ok) break;
        }
    }
    CloseHandle(h);
    return ok;
}

std::vector<uint8_t> HostBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool PutHostBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // Seed 0 starts at 1, since a state of 0 would stay 0 through the shifts below. The size plays
    // no part, so a shorter pattern is the start of a longer one with the same seed.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return out;
}

bool PutFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok =
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
    // Closes first, so the handle is released even when the write failed.
    return CloseHandle(h) && ok;
}

bool GetFile(const std::string& path, std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(h, nullptr);
    bytes.assign(size + 1, 0);  // one more: a read past the end must stop at the end
    DWORD got = 0;
    const bool ok = ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr) && got == size;
    // Keeps just the bytes that were read, also when the count is wrong.
    bytes.resize(got);
    return CloseHandle(h) && ok;
}

std::vector<std::string> Listing(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    // No match and a failed search both give an empty list.
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    FindClose(h);
    return names;
}

}  // namespace winport::testing
