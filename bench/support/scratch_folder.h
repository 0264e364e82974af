// A folder of one benchmark run for its machine profile and images, removed
// with everything in it when the run ends.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name) {
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("cannot make a scratch folder");
            std::exit(1);
        }
        m_path = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace bench
