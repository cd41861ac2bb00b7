// A temporary folder removed with everything in it when the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace bookwatch::testing {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// Polls the file until `done` holds for its text; false after `timeout`.
bool wait_for_file(const std::filesystem::path& path,
                   const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds timeout);

}  // namespace bookwatch::testing
