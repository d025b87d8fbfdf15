#include "StaticFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ds::services {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 256ull * 1024 * 1024;

std::string TypeOf(const std::filesystem::path& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".wasm", "application/wasm"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".data", "application/octet-stream"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
    };
    std::string ext = path.extension().string();
    for (const auto& [e, type] : types) {
        if (ext == e) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<StaticFile> ReadStaticFile(const std::string& root, const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    if (path.empty() || path[0] != '/' || path.size() > 1024 || path.find("..") != std::string::npos) {
        return std::nullopt;
    }
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '%' || c == 0x7f) {
            return std::nullopt;
        }
    }
    // Dotfiles and dot-folders (.git, .env, .htaccess) are never part of the build's files.
    if (path.find("/.") != std::string::npos) {
        return std::nullopt;
    }
    if (path.back() == '/') {
        path += "index.html";
    }
    std::error_code ec;
    auto base = std::filesystem::canonical(root, ec);
    if (ec) {
        return std::nullopt;
    }
    auto file = std::filesystem::canonical(base / path.substr(1), ec);
    if (ec) {
        return std::nullopt;
    }
    // The resolved file must still lie inside the root (links may point anywhere).
    auto rel = file.lexically_relative(base);
    if (rel.empty() || rel.native().rfind("..", 0) == 0 || !std::filesystem::is_regular_file(file, ec) ||
        std::filesystem::file_size(file, ec) > kMaxFileBytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return StaticFile{TypeOf(file),
                      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

}  // namespace ds::services
