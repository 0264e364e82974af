// The startup-disk sources of 95/98/ME profiles. IO.SYS and COMMAND.COM are
// assembled at build time from platform/machine/system_files; the batch and
// text files are the folder's own. AUTOEXEC.BAT names drive A: in its first
// line, as a boot disk's does, so a startup disk made as a fixed disk shows
// that line changed.
#include "winport/startup_files.h"

#include <cstddef>
#include <filesystem>
#include <fstream>

namespace winport {

extern const unsigned char g_abIoSys[];
extern const size_t g_abIoSys_size;
extern const unsigned char g_abCommandCom[];
extern const size_t g_abCommandCom_size;

namespace {

std::string Bytes(const unsigned char* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

bool WriteHostFile(const std::filesystem::path& path, const std::string& content,
                   std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

std::vector<StartupFile> EmergencyBootFiles() {
    return {
        {"IO.SYS", Bytes(g_abIoSys, g_abIoSys_size)},
        {"COMMAND.COM", Bytes(g_abCommandCom, g_abCommandCom_size)},
        {"AUTOEXEC.BAT",
         "PATH=A:\\;A:\\TOOLS\r\n"
         "SET COMSPEC=A:\\COMMAND.COM\r\n"
         "CALL SETRAMD.BAT\r\n"
         "ECHO The startup disk is ready.\r\n"},
        {"CONFIG.SYS",
         "DEVICE=HIMEM.SYS /TESTMEM:OFF\r\n"
         "DEVICE=RAMDRIVE.SYS /E 2048\r\n"
         "FILES=20\r\n"
         "LASTDRIVE=Z\r\n"},
        {"SETRAMD.BAT",
         "@ECHO OFF\r\n"
         "SET RAMD=\r\n"
         "IF EXIST a:\\RAMDRIVE.SYS SET RAMD=a:\r\n"
         "IF \"%RAMD%\"==\"\" ECHO No RAM drive was set up.\r\n"},
        {"README.TXT",
         "This startup disk starts the machine from its own files.\r\n"
         "Its first drive holds the system files and the batch files;\r\n"
         "AUTOEXEC.BAT runs SETRAMD.BAT to find a RAM drive.\r\n"},
    };
}

bool LayStartupFiles(const std::string& driveC, const std::string& windowsFolder,
                     std::string& error) {
    namespace fs = std::filesystem;
    const fs::path ebd = fs::path(windowsFolder) / "COMMAND" / "EBD";
    std::error_code ec;
    fs::create_directories(ebd, ec);
    if (ec) {
        error = "cannot make " + ebd.string() + ": " + ec.message();
        return false;
    }
    for (const StartupFile& f : EmergencyBootFiles())
        if (!WriteHostFile(ebd / f.name, f.content, error)) return false;
    return WriteHostFile(fs::path(driveC) / "IO.SYS", Bytes(g_abIoSys, g_abIoSys_size), error) &&
           WriteHostFile(fs::path(driveC) / "COMMAND.COM",
                         Bytes(g_abCommandCom, g_abCommandCom_size), error);
}

}  // namespace winport
