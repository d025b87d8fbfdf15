#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ds::services {

// A file too big to hold in memory, sent from disk in pieces: the version its validator names.
struct StaticStream {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
};

// One answer for a file of the web root: 200 with the chosen representation's bytes, or 304 when
// the client's copy is still current.
struct StaticReply {
    int status = 200;
    std::string contentType;
    std::shared_ptr<const std::string> body;     // none for 304, and for a file sent from disk
    std::shared_ptr<const StaticStream> stream;  // for a 200 too big to hold: the file to send
    std::string etag;                            // strong, quoted, of the representation sent
    std::string cacheControl;
    std::string contentEncoding;  // empty for the file as it is
    bool varyEncoding = false;    // the answer depends on Accept-Encoding
};

// The file under root that a GET target names ("/" is "/index.html"), or none when there is no such
// regular file inside root. Targets with "..", backslashes, control characters or percent-escapes
// name nothing, nor do dotfiles and dot-folders, and a symbolic link leading out of root is not
// followed.
std::optional<std::filesystem::path> StaticFilePath(const std::string& root, const std::string& target);

// Content type by file name extension.
std::string StaticContentType(const std::filesystem::path& path);
// "no-cache" (revalidate with the ETag on every load), or a year and immutable for a file whose
// name carries a content hash ("page.3f9a1c2b.js").
std::string StaticCacheControl(const std::filesystem::path& path);
// Whether an entity tag list of If-None-Match ("*", or tags with or without W/) names etag.
bool EtagMatches(const std::string& ifNoneMatch, const std::string& etag);
// Whether the Accept-Encoding value offers the coding ("gzip", "br", "zstd") with a q above 0.
bool AcceptsEncoding(const std::string& acceptEncoding, const std::string& coding);
// gzip of the bytes (zlib, level 6).
std::string GzipCompress(const std::string& bytes);

// The web root's files with their validators and compressed forms. The ETag of a file is a hash of
// its bytes, worked out once per path, modification time and size (by one request while the
// others for it wait). A precompressed FILE.br, FILE.zst or FILE.gz beside the file, not older
// than it, is sent when the client offers that coding; otherwise compressible files are gzipped on
// the fly. Bytes read and compressed are kept in memory up to cacheBytes, the least recently used
// given up first; a file bigger than half of that is never read whole but hashed in pieces and
// answered as a StaticStream (not compressed on the fly). Safe from any thread.
class StaticFiles {
  public:
    explicit StaticFiles(std::string root, std::size_t cacheBytes = 96u * 1024 * 1024);

    std::optional<StaticReply> Serve(const std::string& target, const std::string& ifNoneMatch,
                                     const std::string& acceptEncoding);

  private:
    struct Entry {
        std::filesystem::file_time_type mtime;
        std::uintmax_t size = 0;
        std::string hash;  // of the file's bytes
        std::shared_ptr<const std::string> bytes;
        std::shared_ptr<const std::string> gzip;  // compressed on the fly; empty string: not worth it
        std::uint64_t lastUse = 0;
    };
    struct Loaded {
        std::string hash;
        std::shared_ptr<const std::string> bytes;  // none when only the hash was asked for and known
    };

    // The file's hash and, when wanted, its bytes; none when it cannot be read.
    std::optional<Loaded> Load(const std::filesystem::path& path, bool wantBytes);
    // Load for a file too big to hold: its hash, read in pieces, once for all who ask at once.
    std::optional<Loaded> LoadBig(const std::filesystem::path& path,
                                  const std::filesystem::file_time_type& mtime, std::uintmax_t size);
    // The answer that sends the file from disk, when it is a big one.
    std::shared_ptr<const StaticStream> Stream(const std::filesystem::path& path, const std::string& hash);
    std::shared_ptr<const std::string> Gzipped(const std::filesystem::path& path, const Loaded& file);
    void Keep(const std::filesystem::path& path, const std::filesystem::file_time_type& mtime,
              std::uintmax_t size, const Loaded& file);
    void Trim();

    std::string root_;
    std::size_t cacheBytes_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::shared_ptr<std::mutex>> hashing_;  // big files being hashed, by path
    std::size_t heldBytes_ = 0;
    std::uint64_t clock_ = 0;
};

}  // namespace ds::services
