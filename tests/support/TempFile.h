#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// A file under the system's temporary folder that is removed when the object goes, so that a test
// that writes one (a settings file, a captured output) leaves nothing behind after many runs. A
// function-local static of this type lives until the test process exits.
class TTempFile {
public:
    explicit TTempFile(std::filesystem::path path) : FPath(std::move(path)) {}
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    ~TTempFile() {
        std::error_code ignored;
        std::filesystem::remove(FPath, ignored);
    }

    const std::filesystem::path& Path() const { return FPath; }
    std::string String() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};
