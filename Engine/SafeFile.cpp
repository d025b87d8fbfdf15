/*
 * Replaces small files in one step and moves damaged ones out of the way. New content goes to a
 * temporary file that takes the real name only after writing, syncing and closing have all
 * succeeded. Failures come back as text for the caller to report.
 */
#include "Engine/SafeFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Engine {
namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take only part of the data: 4 of 10 bytes leaves the last 6 for the next
        // round.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced is no reason to fail the save.
void SyncFolder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::optional<std::string> WriteFileAtomically(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::path dir = file.parent_path();
    // A bare name such as "a.txt" has no parent path; its folder is the current one.
    if (dir.empty()) {
        dir = ".";
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return "cannot create " + dir.string() + " (" + ec.message() + ")";
    }
    // The temporary file sits beside the target because rename cannot cross file systems; mkstemp
    // fills in the X's in place.
    std::string temp = (dir / (file.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return "cannot create a file in " + dir.string() + " (" + std::strerror(errno) + ")";
    }
    bool ok = WriteAll(fd, content);
    // Saved now, because the later close and unlink may overwrite errno.
    int error = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp.c_str(), file.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return std::string(std::strerror(error));
    }
    SyncFolder(dir);
    return std::nullopt;
}

std::string SetFileAside(const std::filesystem::path& file) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::filesystem::path target = file;
    target += ".corrupt-" + std::to_string(seconds);
    std::error_code ec;
    // The time has a resolution of one second, so a second file set aside within it needs a
    // number.
    for (int n = 2; std::filesystem::exists(target, ec) && n < 100; ++n) {
        target = file;
        target += ".corrupt-" + std::to_string(seconds) + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, target, ec);
    if (ec) {
        return "could not set it aside (" + ec.message() + ")";
    }
    return "set aside as " + target.filename().string();
}

}  // namespace Engine
