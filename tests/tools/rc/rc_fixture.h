// A scratch folder of .rc inputs for the resource compiler's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "parser.h"

namespace rc::testing {

class RcFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rc-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string Write(const std::string& name, const std::string& text) {
        std::string path = m_dir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A one-image icon file: the directory, then the image bytes.
    std::string WriteIcon(const std::string& name) {
        std::string icon("\0\0\1\0\1\0", 6);
        icon += std::string("\x10\x10\0\0\1\0\x20\0", 8);
        icon += std::string("\x04\0\0\0\x16\0\0\0", 8);  // 4 bytes at offset 22
        icon += "BMP!";
        return Write(name, icon);
    }
    Options WithWindowsHeaders() const {
        Options options;
        options.includeDirs.push_back(WINPORT_INCLUDE_DIR);
        return options;
    }

    std::string m_dir;
};

}  // namespace rc::testing
