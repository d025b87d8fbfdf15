/*
 * Answers a request target with a file from under a root folder, choosing among a packed sibling
 * on disk, a gzip made on the fly and the plain bytes. Serve maps the target to a real path, then
 * asks Load for the content hash that becomes the ETag, so a matching If-None-Match ends in a 304
 * without a body. Files up to half of the cache budget are held in memory, while larger ones keep
 * only their hash and go out as a stream. A cached entry counts as current while the file's
 * modification time and size match it. The entries, the byte total, the use clock and the table of
 * hashing gates are guarded by one mutex, which is released while files are read, hashed or
 * compressed.
 */
#include "StaticFiles.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

namespace ds::services {

namespace fs = std::filesystem;

namespace {

// Applied twice: when a target is resolved, and again in Load, because a packed sibling never
// passes through StaticFilePath.
constexpr std::uintmax_t kMaxFileBytes = 256ull * 1024 * 1024;
// Smaller files gain too little from compression to be worth a coding.
constexpr std::size_t kMinCompressBytes = 256;

// Strips spaces and tabs from both ends of a header item. Unrelated to StaticFiles::Trim, which
// drops cached bytes.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        // tolower is undefined for negative values, so a char above 0x7f has to become unsigned
        // first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Splits a header's comma-separated list into its trimmed items.
std::vector<std::string_view> Items(std::string_view list) {
    // The items are views into the caller's string and must not outlive it. Empty items vanish:
    // "br, ,gzip" gives two.
    std::vector<std::string_view> out;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = Trim(list.substr(0, comma));
        if (!item.empty()) {
            out.push_back(item);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return out;
}

// Decides both whether a coded version is looked for and whether the reply varies by encoding. The
// match is on the exact lower-case extension; formats such as .png, .jpg and .woff2 are left out,
// being compressed already.
bool IsCompressible(const fs::path& path) {
    static const char* const kinds[] = {".html", ".htm", ".js",  ".mjs", ".css", ".json", ".wasm", ".data",
                                        ".svg",  ".txt", ".ttf", ".otf", ".ico", ".map",  ".xml"};
    std::string ext = path.extension().string();
    for (const char* k : kinds) {
        if (ext == k) {
            return true;
        }
    }
    return false;
}

// 128 bits of a digest tell builds apart as well as 256 do, in half the header.
std::string HexOf(const unsigned char* digest, unsigned int size) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Sixteen bytes become 32 digits, high nibble first: the byte 0x3f is written "3f".
    for (unsigned int i = 0; i < 16 && i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Gives the same text as HashFileHex for the same bytes, so a file's tag does not depend on
// whether it was held in memory or read in pieces.
std::string HashHex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return HexOf(digest, size);
}

// The hash of a file read in pieces of a mebibyte; none when it cannot be read whole.
std::optional<std::string> HashFileHex(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The context is freed on each way out, the throws below included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last, short read sets the stream's fail state but still delivers bytes, so the count
        // is looked at before the loop tests the stream again.
        if (in.gcount() > 0 &&
            EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(in.gcount())) != 1) {
            throw std::runtime_error("SHA-256 failed");
        }
    }
    // The loop also ends on a read error; only reaching the end of the file proves that the digest
    // covers the whole of it.
    if (!in.eof()) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return HexOf(digest, size);
}

// A coding as named in Accept-Encoding, and the suffix its file carries after the full name:
// app.js is looked for as app.js.br.
struct Precompressed {
    const char* coding;
    const char* suffix;
};
// In the order of preference when the client offers several.
constexpr Precompressed kPrecompressed[] = {{"br", ".br"}, {"zstd", ".zst"}, {"gzip", ".gz"}};

}  // namespace

// Checks the text of the target first, then what it resolves to on disk, and returns the canonical
// path. None stands for a refused target as well as for a missing file, so the caller cannot tell
// them apart.
std::optional<fs::path> StaticFilePath(const std::string& root, const std::string& target) {
    // Drops the query string; without a "?" find gives npos and the whole target is kept.
    std::string path = target.substr(0, target.find('?'));
    if (path.empty() || path[0] != '/' || path.size() > 1024 || path.find("..") != std::string::npos) {
        return std::nullopt;
    }
    for (char c : path) {
        // Percent escapes are refused, not decoded, so a file whose name needs escaping cannot be
        // reached.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '%' || c == 0x7f) {
            return std::nullopt;
        }
    }
    // Dotfiles and dot-folders (.git, .env, .htaccess) are never part of the build's files.
    if (path.find("/.") != std::string::npos) {
        return std::nullopt;
    }
    // "/" becomes "/index.html" and "/play/" becomes "/play/index.html". "/play" without the slash
    // resolves to the folder itself and fails the regular-file test below.
    if (path.back() == '/') {
        path += "index.html";
    }
    std::error_code ec;
    auto base = fs::canonical(root, ec);
    if (ec) {
        return std::nullopt;
    }
    // The leading slash must go: joining an absolute path to base would replace base altogether.
    auto file = fs::canonical(base / path.substr(1), ec);
    if (ec) {
        return std::nullopt;
    }
    // The resolved file must still lie inside the root (links may point anywhere).
    auto rel = file.lexically_relative(base);
    // A relative path that begins with ".." leads out of the root. When file_size fails it returns
    // the largest value of its type, so an unreadable size is refused by the same comparison.
    if (rel.empty() || rel.native().rfind("..", 0) == 0 || !fs::is_regular_file(file, ec) ||
        fs::file_size(file, ec) > kMaxFileBytes) {
        return std::nullopt;
    }
    // Nor may a link lead to a dotfile or into a dot-folder inside it.
    for (const auto& part : rel) {
        if (part.native().starts_with('.')) {
            return std::nullopt;
        }
    }
    return file;
}

// Goes by the last extension alone, in exact case. Serve passes the original's path even when it
// sends a packed sibling, so app.js.br still goes out as JavaScript.
std::string StaticContentType(const fs::path& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".data", "application/octet-stream"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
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

// Names that carry a content hash may be cached for a year, since new content gets a new name;
// others must be revalidated through their ETag.
std::string StaticCacheControl(const fs::path& path) {
    // A content hash is a run of at least 8 hexadecimal digits between "." or "-" and a ".".
    const std::string name = path.filename().string();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '.' && name[i] != '-') {
            continue;
        }
        std::size_t j = i + 1;
        while (j < name.size() && std::isxdigit(static_cast<unsigned char>(name[j]))) {
            ++j;
        }
        // In "app.3f2a9c1b.js" the dot at i = 3 is followed by digits up to j = 12, so 12 - 3 - 1
        // = 8 and the name counts as hashed. "app.3f2a.js" has only 4. A separator that opens the
        // name does not count.
        if (j - i - 1 >= 8 && j < name.size() && name[j] == '.' && i > 0) {
            return "public, max-age=31536000, immutable";
        }
    }
    return "no-cache";
}

// True when one listed tag, or "*", names the current version; an empty header matches nothing.
bool EtagMatches(const std::string& ifNoneMatch, const std::string& etag) {
    // If-None-Match compares weakly: W/"x" names the same as "x".
    auto opaque = [](std::string_view tag) {
        if (tag.substr(0, 2) == "W/") {
            tag.remove_prefix(2);
        }
        return tag;
    };
    for (std::string_view item : Items(ifNoneMatch)) {
        if (item == "*" || opaque(item) == opaque(etag)) {
            return true;
        }
    }
    return false;
}

// An entry that names the coding outranks "*", wherever it stands: with "gzip;q=0, *" gzip is
// refused and br accepted. The coding must be passed in lower case, since the header's tokens are
// lowered before they are compared.
bool AcceptsEncoding(const std::string& acceptEncoding, const std::string& coding) {
    std::optional<bool> named;
    bool star = false;
    for (std::string_view item : Items(acceptEncoding)) {
        std::size_t semi = item.find(';');
        std::string token = Lower(Trim(item.substr(0, semi)));
        double q = 1;
        if (semi != std::string_view::npos) {
            std::string params = Lower(item.substr(semi + 1));
            std::size_t at = params.find("q=");
            if (at != std::string::npos) {
                try {
                    q = std::stod(params.substr(at + 2));
                } catch (const std::exception&) {
                    // A weight that is not a number counts as a refusal of that coding.
                    q = 0;
                }
            }
        }
        if (token == coding) {
            named = q > 0;
        } else if (token == "*") {
            star = q > 0;
        }
    }
    // A coding that is neither named nor covered by "*" is not accepted, so an empty header
    // accepts none.
    return named ? *named : star;
}

std::string GzipCompress(const std::string& bytes) {
    z_stream z{};
    // 15 window bits, plus 16 for the gzip wrapper.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib could not start");
    }
    // deflateBound gives the worst-case size, which lets one deflate call with Z_FINISH do the
    // whole job.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    // zlib declares its input pointer non-const but only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("zlib could not compress");
    }
    return out;
}

StaticFiles::StaticFiles(std::string root, std::size_t cacheBytes)
    : root_(std::move(root)), cacheBytes_(cacheBytes) {}

// Returns the hash of the file's current version, with its bytes when they are held or were just
// read. A caller that passes wantBytes = false may still get them, and one that passes true gets
// none for a file above half the budget, so bytes must be tested before use.
std::optional<StaticFiles::Loaded> StaticFiles::Load(const fs::path& path, bool wantBytes) {
    std::error_code ec;
    auto mtime = fs::last_write_time(path, ec);
    auto size = ec ? 0 : fs::file_size(path, ec);
    if (ec || size > kMaxFileBytes) {
        return std::nullopt;
    }
    // With a budget of 100 bytes, a file of 50 can be held and one of 51 is big.
    const bool big = size > cacheBytes_ / 2;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path.native());
        if (it != entries_.end() && it->second.mtime == mtime && it->second.size == size) {
            it->second.lastUse = ++clock_;
            // An entry whose bytes were trimmed still knows its hash, which is enough for a caller
            // that wants no bytes. For a big file there are never any bytes to wait for.
            if (it->second.bytes || !wantBytes || big) {
                return Loaded{it->second.hash, it->second.bytes};
            }
        }
    }
    if (big) {
        return LoadBig(path, mtime, size);
    }
    // Read and hashed outside the lock: a big file must not hold up the others.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                     std::istreambuf_iterator<char>());
    Loaded loaded{HashHex(*bytes), bytes};
    Keep(path, mtime, size, loaded);
    return loaded;
}

// Hashes a big file once for many simultaneous requests: they queue on a gate of their own path,
// and those that waited find the finished entry. The gate is taken before mutex_, and mutex_ is
// never held while waiting for a gate; the reverse order could deadlock.
std::optional<StaticFiles::Loaded> StaticFiles::LoadBig(const fs::path& path, const fs::file_time_type& mtime,
                                                        std::uintmax_t size) {
    std::shared_ptr<std::mutex> gate;
    {
        std::lock_guard lock(mutex_);
        auto& g = hashing_[path.native()];
        if (!g) {
            g = std::make_shared<std::mutex>();
        }
        // The copy keeps the gate alive for its waiters after the table entry is erased.
        gate = g;
    }
    std::lock_guard hashing(*gate);
    {
        // Whoever held the gate before may have hashed this very version.
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path.native());
        if (it != entries_.end() && it->second.mtime == mtime && it->second.size == size) {
            return Loaded{it->second.hash, nullptr};
        }
    }
    auto hash = HashFileHex(path);
    std::error_code ec;
    const bool same =
        hash && fs::last_write_time(path, ec) == mtime && !ec && fs::file_size(path, ec) == size && !ec;
    {
        std::lock_guard lock(mutex_);
        hashing_.erase(path.native());
    }
    if (!same) {
        return std::nullopt;  // changed while it was read: its hash names no version
    }
    Loaded loaded{*hash, nullptr};
    Keep(path, mtime, size, loaded);
    return loaded;
}

// Describes a big file for sending from disk, or returns null when it is small enough to hold or
// no longer the version that hash names. The size and time go along with the path, so the stream
// is tied to that version.
std::shared_ptr<const StaticStream> StaticFiles::Stream(const fs::path& path, const std::string& hash) {
    std::error_code ec;
    auto mtime = fs::last_write_time(path, ec);
    auto size = ec ? 0 : fs::file_size(path, ec);
    if (ec || size <= cacheBytes_ / 2) {
        return nullptr;
    }
    // The version the hash was worked out for, still on disk.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path.native());
    if (it == entries_.end() || it->second.hash != hash || it->second.mtime != mtime ||
        it->second.size != size) {
        return nullptr;
    }
    return std::make_shared<const StaticStream>(StaticStream{path, size, mtime});
}

// Records a version of a file, replacing an older one under the same path. Its hash is kept even
// when its bytes are not.
void StaticFiles::Keep(const fs::path& path, const fs::file_time_type& mtime, std::uintmax_t size,
                       const Loaded& file) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[path.native()];
    // Two requests may have read the same version side by side. The second only refreshes the use
    // time, which also preserves a gzip made in between.
    if (e.hash == file.hash && e.mtime == mtime && e.size == size && e.bytes) {
        e.lastUse = ++clock_;
        return;
    }
    // The replaced buffers leave the total before the entry is overwritten: an entry with 300
    // plain and 100 gzip bytes takes 400 off.
    heldBytes_ -= (e.bytes ? e.bytes->size() : 0) + (e.gzip ? e.gzip->size() : 0);
    e = Entry{mtime, size, file.hash, nullptr, nullptr, ++clock_};
    // A file too big to share the memory with the others is read again each time.
    if (file.bytes && file.bytes->size() <= cacheBytes_ / 2) {
        e.bytes = file.bytes;
        heldBytes_ += e.bytes->size();
    }
    Trim();
}

// Returns the gzip form of the version named by file.hash, never null. An empty string means that
// the plain bytes should be sent: compression gained nothing, or the file has changed since it was
// hashed.
std::shared_ptr<const std::string> StaticFiles::Gzipped(const fs::path& path, const Loaded& file) {
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path.native());
        if (it != entries_.end() && it->second.hash == file.hash && it->second.gzip) {
            return it->second.gzip;
        }
    }
    std::shared_ptr<const std::string> bytes = file.bytes;
    if (!bytes) {
        auto loaded = Load(path, true);
        if (!loaded || loaded->hash != file.hash) {
            return std::make_shared<const std::string>();
        }
        bytes = loaded->bytes;
    }
    // Compressed without the lock, so two requests may do the same work; the check below lets only
    // the first result into the cache.
    auto packed = std::make_shared<const std::string>(GzipCompress(*bytes));
    if (packed->size() >= bytes->size()) {
        packed = std::make_shared<const std::string>();  // remembered as not worth it
    }
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path.native());
    // The result is stored only if the entry still names this version. An empty result is stored
    // too, at a cost of 0 bytes, and spares the next request the attempt.
    if (it != entries_.end() && it->second.hash == file.hash && !it->second.gzip &&
        packed->size() <= cacheBytes_ / 2) {
        it->second.gzip = packed;
        heldBytes_ += packed->size();
        Trim();
    }
    return packed;
}

// Drops the least recently used bytes until the total fits the budget. The caller must hold
// mutex_. Entries themselves stay, so a 304 can still be answered without reading the file again.
void StaticFiles::Trim() {
    while (heldBytes_ > cacheBytes_) {
        Entry* oldest = nullptr;
        for (auto& [path, e] : entries_) {
            if ((e.bytes || e.gzip) && (oldest == nullptr || e.lastUse < oldest->lastUse)) {
                oldest = &e;
            }
        }
        if (oldest == nullptr) {
            return;
        }
        heldBytes_ -= (oldest->bytes ? oldest->bytes->size() : 0) + (oldest->gzip ? oldest->gzip->size() : 0);
        // Only the cache's reference goes; a reply that shares the buffer keeps it alive until it
        // is done.
        oldest->bytes.reset();
        oldest->gzip.reset();
    }
}

// Returns none when there is nothing to serve, otherwise a reply with status 304, a body or a
// stream. The tag is worked out for the very form that would be sent, because each coding has its
// own.
std::optional<StaticReply> StaticFiles::Serve(const std::string& target, const std::string& ifNoneMatch,
                                              const std::string& acceptEncoding) {
    auto path = StaticFilePath(root_, target);
    if (!path) {
        return std::nullopt;
    }
    StaticReply reply;
    reply.contentType = StaticContentType(*path);
    reply.cacheControl = StaticCacheControl(*path);
    const bool compressible = IsCompressible(*path);
    // Set even if the plain form is sent in the end, since another client's Accept-Encoding could
    // have led to a different one.
    reply.varyEncoding = compressible;
    // Only the validator is needed to answer 304; the bytes are read when they are sent.
    const bool conditional = !ifNoneMatch.empty();

    std::error_code ec;
    const auto mtime = fs::last_write_time(*path, ec);
    if (ec) {
        return std::nullopt;
    }
    if (compressible) {
        for (const auto& p : kPrecompressed) {
            if (!AcceptsEncoding(acceptEncoding, p.coding)) {
                continue;
            }
            fs::path packed = *path;
            packed += p.suffix;
            // A regular file beside the original (no link), and not older than it.
            auto status = fs::symlink_status(packed, ec);
            if (ec || !fs::is_regular_file(status)) {
                continue;
            }
            auto packedTime = fs::last_write_time(packed, ec);
            // A packed file older than its original may hold the previous build's content, so it
            // is passed over.
            if (ec || packedTime < mtime) {
                continue;
            }
            if (auto file = Load(packed, !conditional)) {
                // This hash is of the packed bytes, so the tag differs from the plain file's
                // without a suffix.
                reply.etag = "\"" + file->hash + "\"";
                reply.contentEncoding = p.coding;
                if (conditional && EtagMatches(ifNoneMatch, reply.etag)) {
                    reply.status = 304;
                    return reply;
                }
                if (!file->bytes) {
                    if ((reply.stream = Stream(packed, file->hash))) {
                        return reply;
                    }
                    file = Load(packed, true);
                }
                if (file && file->bytes) {
                    reply.body = file->bytes;
                    return reply;
                }
            }
        }
    }
    // A missing sibling leaves its error in ec, and the size test below would take that for its
    // own when the bytes are already in memory.
    ec.clear();
    auto file = Load(*path, !conditional);
    if (!file) {
        return std::nullopt;
    }
    reply.etag = "\"" + file->hash + "\"";
    if (compressible && AcceptsEncoding(acceptEncoding, "gzip")) {
        std::uintmax_t size = file->bytes ? file->bytes->size() : fs::file_size(*path, ec);
        // A file too big to hold is not compressed on the fly either: it would be held to do it.
        if (!ec && size >= kMinCompressBytes && size <= cacheBytes_ / 2) {
            // Needed for a conditional request too: only the outcome tells whether the gzip tag or
            // the plain one is the tag to compare.
            auto packed = Gzipped(*path, *file);
            if (!packed->empty()) {
                // The hash is that of the plain bytes, so the gzip form is told apart by a suffix
                // inside the quotes: "ab12" becomes "ab12.gz".
                reply.etag = "\"" + file->hash + ".gz\"";
                reply.contentEncoding = "gzip";
                if (conditional && EtagMatches(ifNoneMatch, reply.etag)) {
                    reply.status = 304;
                    return reply;
                }
                reply.body = std::move(packed);
                return reply;
            }
        }
    }
    if (conditional && EtagMatches(ifNoneMatch, reply.etag)) {
        reply.status = 304;
        return reply;
    }
    // No bytes means a big file, or a conditional request whose tag did not match and whose bytes
    // were not in memory. The first is streamed, the second read now.
    if (!file->bytes) {
        if ((reply.stream = Stream(*path, file->hash))) {
            return reply;
        }
        file = Load(*path, true);
        if (!file || !file->bytes) {
            return std::nullopt;
        }
        // The second read may have met a newer version, so the tag is taken again from the bytes
        // that are sent.
        reply.etag = "\"" + file->hash + "\"";
    }
    reply.body = file->bytes;
    return reply;
}

}  // namespace ds::services
