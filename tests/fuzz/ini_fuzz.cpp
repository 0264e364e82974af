// machine.ini is edited by people: the reader must never crash on any text.
#include <cstdint>
#include <string>

#include "winport/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    winport::IniFile ini;
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (ini.Parse(text, "fuzz.ini", error)) {
        // What was read must write back to text that reads the same.
        winport::IniFile again;
        if (!again.Parse(ini.ToString(), "again.ini", error)) __builtin_trap();
        for (const auto& section : ini.Sections())
            for (const auto& entry : section.entries)
                if (again.Get(section.name, entry.key) != ini.Get(section.name, entry.key))
                    __builtin_trap();
    } else if (error.rfind("fuzz.ini:", 0) != 0) {
        __builtin_trap();  // every error names the file and line
    }
    return 0;
}
