// SetupOpenInfFileA and SetupCloseInfFile: the file read through kernel32
// (drive letters, case-insensitive names), decoded, parsed, then checked
// against the style and class asked for.
#include <memory>

#include "winport/inf.h"

namespace winport {

namespace {

// The whole content of a file, or false with kernel32's last error.
bool ReadWhole(const std::string& path, std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(h, nullptr);
    bytes.clear();
    bytes.reserve(size == INVALID_FILE_SIZE ? 0 : size);
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(h);
            SetLastError(error);
            return false;
        }
        if (got == 0) break;
        bytes.append(chunk, got);
    }
    CloseHandle(h);
    return true;
}

// A bare file name is looked for where Windows keeps its INF files: the INF
// folder of the Windows directory, then the system directory.
bool ReadInf(const std::string& name, std::string& bytes) {
    if (name.find_first_of("\\/:") != std::string::npos) return ReadWhole(name, bytes);
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    if (n > 0 && n < sizeof dir && ReadWhole(std::string(dir) + "\\INF\\" + name, bytes))
        return true;
    n = GetSystemDirectoryA(dir, sizeof dir);
    if (n > 0 && n < sizeof dir && ReadWhole(std::string(dir) + "\\" + name, bytes)) return true;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

// Field 1 of the first line with that key in [Version], or nullptr.
const std::string* VersionValue(const InfFile& file, std::string_view key) {
    if (const InfSection* version = file.Find("Version"))
        for (const InfLine& line : version->lines)
            if (line.hasKey && SameName(line.key, key))
                return line.fields.empty() ? nullptr : &line.fields[0];
    return nullptr;
}

bool HasWindowsSignature(const InfFile& file) {
    const std::string* signature = VersionValue(file, "Signature");
    if (!signature) return false;
    for (const char* known : {"$Windows NT$", "$Chicago$", "$Windows 95$"})
        if (SameName(*signature, known)) return true;
    return false;
}

}  // namespace

InfHandle* InfOfHandle(HINF inf) {
    auto* handle = static_cast<InfHandle*>(inf);
    if (!handle || inf == INVALID_HANDLE_VALUE || handle->magic != InfHandle::kMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handle;
}

}  // namespace winport

using namespace winport;

HINF WINAPI SetupOpenInfFileA(PCSTR FileName, PCSTR InfClass, DWORD InfStyle, PUINT ErrorLine) {
    if (ErrorLine) *ErrorLine = 0;
    if (!FileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string bytes;
    if (!ReadInf(FileName, bytes)) return INVALID_HANDLE_VALUE;

    auto handle = std::make_unique<InfHandle>();
    UINT line = 0;
    if (DWORD error = ParseInfText(DecodeInfText(bytes), handle->file, line)) {
        if (ErrorLine) *ErrorLine = line;
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    SubstituteStrings(handle->file);
    // A file of the Windows 4 form is taken in either style; any other INF
    // text only where the legacy style is allowed.
    if (!(InfStyle & INF_STYLE_OLDNT) && !HasWindowsSignature(handle->file)) {
        SetLastError(ERROR_WRONG_INF_STYLE);
        return INVALID_HANDLE_VALUE;
    }
    if (InfClass) {
        const std::string* cls = VersionValue(handle->file, "Class");
        if (!cls || !SameName(*cls, InfClass)) {
            SetLastError(ERROR_CLASS_MISMATCH);
            return INVALID_HANDLE_VALUE;
        }
    }
    return handle.release();
}

VOID WINAPI SetupCloseInfFile(HINF InfHandle) {
    // Closing no file, or one already closed, is harmless, as on Windows.
    auto* handle = static_cast<winport::InfHandle*>(InfHandle);
    if (!handle || InfHandle == INVALID_HANDLE_VALUE || handle->magic != handle->kMagic) return;
    handle->magic = 0;
    delete handle;
}
