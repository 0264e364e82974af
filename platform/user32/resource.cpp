// The resource loader: the program's compiled resources (tools/rc output,
// registered at start-up) looked up by id in the machine's UI language with
// English as the fallback, and the Win32 entry points over them.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "windows.h"
#include "winport/machine.h"
#include "winport/resources.h"

namespace winport::res {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const ResourceSet*> sets;
    // LoadIconA hands out one stable handle per icon.
    std::map<const void*, std::unique_ptr<IconInfo>> iconHandles;
    std::map<uint16_t, std::unique_ptr<IconInfo>> systemIconHandles;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

bool IsMainModule(HINSTANCE module) {
    return module == nullptr || module == MainModule();
}

// The languages to try, in order: the machine's, then English.
std::vector<uint16_t> LanguageOrder() {
    uint16_t language = Machine::Current().Language();
    if (language == kLanguageEnglish) return {kLanguageEnglish};
    return {language, kLanguageEnglish};
}

template <typename T, typename Items>
const T* FindIn(HINSTANCE module, uint16_t id, Items items) {
    if (!IsMainModule(module)) return nullptr;
    // Before the lock: the first call reads the machine profile.
    const std::vector<uint16_t> languages = LanguageOrder();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (uint16_t language : languages) {
        for (const ResourceSet* set : registry.sets) {
            auto [first, count] = items(*set);
            for (uint32_t i = 0; i < count; ++i)
                if (first[i].id == id && first[i].language == language) return &first[i];
        }
    }
    return nullptr;
}

// A numeric name: MAKEINTRESOURCEA(id) or the "#id" spelling.
bool ResourceNumber(LPCSTR name, uint16_t& id) {
    if (IS_INTRESOURCE(name)) {
        id = uint16_t(reinterpret_cast<uintptr_t>(name));
        return id != 0;
    }
    if (name[0] != '#' || !name[1]) return false;
    unsigned long value = 0;
    for (const char* p = name + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + unsigned(*p - '0');
        if (value > 0xFFFF) return false;
    }
    id = uint16_t(value);
    return id != 0;
}

// Length of the longest prefix of text, at most limit bytes, that ends on a
// whole UTF-8 character.
size_t WholeCharacters(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

void RegisterResources(const ResourceSet& set) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.sets.push_back(&set);
}

HINSTANCE MainModule() {
    return GetModuleHandleA(nullptr);
}

const DialogTemplate* FindDialog(HINSTANCE module, uint16_t id) {
    return FindIn<DialogTemplate>(module, id, [](const ResourceSet& s) {
        return std::pair{s.dialogs, s.dialogCount};
    });
}

const IconResource* FindIcon(HINSTANCE module, uint16_t id) {
    return FindIn<IconResource>(module, id, [](const ResourceSet& s) {
        return std::pair{s.icons, s.iconCount};
    });
}

const VersionResource* FindVersion(HINSTANCE module, uint16_t id) {
    return FindIn<VersionResource>(module, id, [](const ResourceSet& s) {
        return std::pair{s.versions, s.versionCount};
    });
}

const DialogTemplate* FindDialogInLanguage(HINSTANCE module, uint16_t id, uint16_t language) {
    if (!IsMainModule(module)) return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const ResourceSet* set : registry.sets)
        for (uint32_t i = 0; i < set->dialogCount; ++i)
            if (set->dialogs[i].id == id && set->dialogs[i].language == language)
                return &set->dialogs[i];
    return nullptr;
}

const StringResource* FindString(HINSTANCE module, uint16_t id) {
    if (!IsMainModule(module)) return nullptr;
    const std::vector<uint16_t> languages = LanguageOrder();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    uint16_t block = StringBlockOf(id);
    for (uint16_t language : languages) {
        bool blockFound = false;
        for (const ResourceSet* set : registry.sets) {
            for (uint32_t i = 0; i < set->stringCount; ++i) {
                const StringResource& s = set->strings[i];
                if (s.language != language || StringBlockOf(s.id) != block) continue;
                if (s.id == id && s.length > 0) return &s;
                blockFound = true;
            }
        }
        if (blockFound) return nullptr;
    }
    return nullptr;
}

const char* QueryVersionString(const VersionResource& version, const char* key) {
    if (version.stringTableCount == 0 || !key) return nullptr;
    const VersionStringTable& table = version.stringTables[0];
    for (uint32_t i = 0; i < table.count; ++i)
        if (std::strcmp(table.strings[i].key, key) == 0) return table.strings[i].value;
    return nullptr;
}

bool DescribeIcon(HICON icon, IconInfo& info) {
    if (!icon) return false;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto* wanted = reinterpret_cast<const IconInfo*>(icon);
    auto match = [&](const auto& handles) {
        for (const auto& [key, handle] : handles) {
            if (handle.get() != wanted) continue;
            info = *handle;
            return true;
        }
        return false;
    };
    return match(registry.iconHandles) || match(registry.systemIconHandles);
}

std::vector<IconImage> IconImages(const IconResource& icon) {
    std::vector<IconImage> images;
    std::string error;
    ParseIconFile(icon.data, icon.size, images, error);
    return images;
}

}  // namespace winport::res

using namespace winport::res;

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const StringResource* s = uID <= 0xFFFF ? FindString(hInstance, uint16_t(uID)) : nullptr;
    if (!s) {
        lpBuffer[0] = '\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    size_t length = WholeCharacters(s->text, s->length, size_t(cchBufferMax) - 1);
    std::memcpy(lpBuffer, s->text, length);
    lpBuffer[length] = '\0';
    return int(length);
}

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    uint16_t id = 0;
    if (!lpIconName || !ResourceNumber(lpIconName, id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    Registry& registry = TheRegistry();
    if (!hInstance && id >= OIC_SAMPLE && id <= OIC_WINLOGO) {
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto& handle = registry.systemIconHandles[id];
        if (!handle) handle = std::make_unique<IconInfo>(IconInfo{nullptr, id});
        return reinterpret_cast<HICON>(handle.get());
    }
    const IconResource* icon = FindIcon(hInstance, id);
    if (!icon) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& handle = registry.iconHandles[icon];
    if (!handle) handle = std::make_unique<IconInfo>(IconInfo{icon, 0});
    return reinterpret_cast<HICON>(handle.get());
}
