// The system files a 95/98/ME machine carries for startup disks: IO.SYS and
// COMMAND.COM in the root of drive C:, and the emergency boot folder
// COMMAND\EBD of the Windows folder. Our own small programs and batch files.
#pragma once

#include <string>
#include <vector>

namespace winport {

struct StartupFile {
    std::string name;     // as a DOS directory lists it
    std::string content;  // the bytes
};

// The files of the emergency boot folder, in the order they are written.
std::vector<StartupFile> EmergencyBootFiles();

// Writes them into the host folders of drive C: and of the Windows folder;
// false with error when a file cannot be written.
bool LayStartupFiles(const std::string& driveC, const std::string& windowsFolder,
                     std::string& error);

}  // namespace winport
