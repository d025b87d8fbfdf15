#pragma once

#include <optional>
#include <string>

namespace ds::services {

struct StaticFile {
    std::string contentType;
    std::string body;
};

// The file under root that a GET target names ("/" is "/index.html"), or none when there is no such
// regular file inside root. Targets with "..", backslashes, control characters or percent-escapes
// name nothing, and a symbolic link leading out of root is not followed.
std::optional<StaticFile> ReadStaticFile(const std::string& root, const std::string& target);

}  // namespace ds::services
