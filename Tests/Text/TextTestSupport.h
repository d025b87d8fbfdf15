/*
 * Gives text tests a temporary folder that cleans up after itself, whole-file reading and writing
 * in binary mode, and conversion between code points, UTF-8 and a printable form. Tests build
 * paths below the folder, and WriteFile creates the folders in between.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace TextTest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    // mkdtemp replaces the six X in place, so it needs a writable string; if it fails, path_ stays
    // empty.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ds-text-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    // The owner's rights are added back first, since a folder without them cannot be emptied. The
    // error_code forms keep the destructor from throwing.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the next reader
    // sees the whole content.
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+0639 gives D8 B9: 0x639 >> 6 is 0x18, and the low six bits are 0x39.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// "U+0633 U+0644 ..." of a UTF-8 string, bytes that do not decode shown as "<xx>", for failure
// messages that show what a glyph-less terminal cannot.
inline std::string CodePoints(std::string_view s) {
    std::string out;
    char buf[16];
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length; 0 marks a byte that cannot start a sequence.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t j = 1; ok && j < len; ++j) {
            const auto cb = static_cast<unsigned char>(s[i + j]);
            ok = (cb & 0xC0) == 0x80;
            // Each continuation byte adds six bits: D9 84 gives (0x19 << 6) | 4, which is U+0644.
            c = (c << 6) | (cb & 0x3F);
        }
        if (ok) {
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
            i += len;
        } else {
            std::snprintf(buf, sizeof buf, "<%02x>", b);
            // Skipping just one byte lets decoding resume at the next valid lead byte.
            i += 1;
        }
        out += out.empty() ? "" : " ";
        out += buf;
    }
    return out.empty() ? "(empty)" : out;
}

}  // namespace TextTest
