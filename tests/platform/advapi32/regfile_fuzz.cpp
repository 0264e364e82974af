// The registry file is edited by people: its reader must never crash, and what
// it reads must write back to a file that reads the same.
#include <cstdint>
#include <string>

#include "winport/regfile.h"

namespace {

bool SameKey(const winport::RegKey& a, const winport::RegKey& b) {
    if (a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const winport::RegValue& x = a.values[i];
        const winport::RegValue& y = b.values[i];
        if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
    for (auto ia = a.subkeys.begin(), ib = b.subkeys.begin(); ia != a.subkeys.end(); ++ia, ++ib)
        if (ia->second->name != ib->second->name || !SameKey(*ia->second, *ib->second))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    winport::RegTree tree;
    std::string error;
    if (!winport::ParseRegistryText(text, "fuzz.reg", tree, error)) {
        if (error.rfind("fuzz.reg:", 0) != 0) __builtin_trap();  // errors name file and line
        return 0;
    }
    winport::RegTree again;
    if (!winport::ParseRegistryText(winport::FormatRegistryText(tree), "again.reg", again, error))
        __builtin_trap();
    for (size_t r = 0; r < winport::kRegRootCount; ++r)
        if (!SameKey(tree.roots[r], again.roots[r])) __builtin_trap();
    return 0;
}
