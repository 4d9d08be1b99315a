#pragma once

// A fresh directory under the system's temporary directory, removed with what it holds.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace attach_test {

class TempDir {
  public:
    explicit TempDir(std::string_view tag) {
        static std::atomic<int> serial{0};
        m_path =
            std::filesystem::temp_directory_path() /
            ("orvu-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::string str() const { return m_path.string(); }

    // Writes `bytes` to `relative` (its folders made first); answers the full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
        auto full = m_path / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return full;
    }

  private:
    std::filesystem::path m_path;
};

}  // namespace attach_test
