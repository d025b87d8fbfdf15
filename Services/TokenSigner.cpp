/*
 * Signs player tokens and checks them again with one secret key, and finds that key at startup.
 * Verify looks a token up among those already checked and runs the full Check only on a miss, then
 * tests kind and expiry on every call, since the remembered claims say nothing about either. The
 * two generations of remembered tokens are shared between threads and touched only under the
 * mutex. LoadTokenSecret takes the key from its argument or from a file it creates when absent,
 * and refuses one too short for the constructor.
 */
#include "TokenSigner.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace ds::services {

namespace {
// Check compares a token's first part with this exact text, so a header naming another algorithm,
// or the same fields in another order, is refused without being parsed.
const std::string kHeader = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");

// No claims, and why, for a caller that asked.
std::optional<TokenClaims> Refused(std::string* reason, const char* why) {
    if (reason != nullptr) {
        *reason = why;
    }
    return std::nullopt;
}

// Issue writes these names and Check compares against them, so changing one refuses the tokens
// already handed out.
const char* KindName(TokenKind kind) {
    return kind == TokenKind::Access ? "access" : "session";
}
}  // namespace

TokenSigner::TokenSigner(Bytes secret) : secret_(std::move(secret)) {
    // Tests the member, because the parameter has been moved from by now.
    if (secret_.size() < 32) {
        throw std::runtime_error("the token secret must hold at least 32 bytes");
    }
}

std::string TokenSigner::Issue(const TokenClaims& claims) const {
    nlohmann::json payload = {
        {"sub", claims.playerId}, {"typ", KindName(claims.kind)}, {"exp", claims.expiresAt}};
    std::string signingInput = kHeader + "." + Base64UrlEncode(payload.dump());
    Bytes mac = HmacSha256(secret_.data(), secret_.size(),
                           reinterpret_cast<const std::uint8_t*>(signingInput.data()), signingInput.size());
    return signingInput + "." +
           Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::optional<TokenClaims> TokenSigner::Verify(std::string_view token, TokenKind kind, std::int64_t now,
                                               std::string* reason) const {
    auto fail = [reason](const char* why) { return Refused(reason, why); };
    std::optional<TokenClaims> claims;
    // The map is keyed by std::string, so the view is copied once for both lookups and the later
    // insert.
    const std::string key(token);
    // Starts the next generation when this one is over; call with the mutex held.
    auto turn = [this](std::chrono::steady_clock::time_point now) {
        // Both callers add at most one token after this under the same lock, so verified_ never
        // grows past kMostVerified. Replacing previous_ is what forgets the tokens not used since
        // the last turn.
        if (now >= generationEnds_ || verified_.size() >= kMostVerified) {
            previous_ = std::move(verified_);
            verified_.clear();
            generationEnds_ = now + kGeneration;
        }
    };
    {
        // The lock ends with this block, so the signature check of a new token does not hold up
        // other threads.
        std::lock_guard lock(mutex_);
        turn(std::chrono::steady_clock::now());
        if (auto it = verified_.find(key); it != verified_.end()) {
            claims = it->second;
        } else if (auto old = previous_.find(key); old != previous_.end()) {
            claims = old->second;
            // Moves the map node across without copying the token, which keeps it for another
            // generation. The claims were copied out just before.
            verified_.insert(previous_.extract(old));
        }
    }
    if (!claims) {
        claims = Check(token, reason);
        if (!claims) {
            return claims;
        }
        // Another thread may have checked the same token while the mutex was free; emplace then
        // leaves the existing entry alone. The generation may have ended meanwhile too, hence the
        // second turn.
        std::lock_guard lock(mutex_);
        turn(std::chrono::steady_clock::now());
        verified_.emplace(key, *claims);
    }
    if (claims->kind != kind) {
        return fail("the token is of the wrong kind");
    }
    // A token is already expired in its last second: with expiresAt 1000 it passes at 999 and is
    // refused at 1000.
    if (claims->expiresAt <= now) {
        return fail("the token has expired");
    }
    return claims;
}

// The claims of a well-signed token, whatever its kind and expiry.
std::optional<TokenClaims> TokenSigner::Check(std::string_view token, std::string* reason) const {
    auto fail = [reason](const char* why) { return Refused(reason, why); };
    if (token.size() > 4096) {
        return fail("the token is malformed");
    }
    std::size_t dot1 = token.find('.');
    // Without the npos test, dot1 + 1 would wrap to 0 and search from the start. For "a.b.c" the
    // dots are at 1 and 3, so the signed part is "a.b" and the signature "c"; a third dot is
    // refused.
    std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return fail("the token is malformed");
    }
    if (token.substr(0, dot1) != kHeader) {
        return fail("the token is malformed");
    }
    std::string_view signingInput = token.substr(0, dot2);
    auto signature = Base64UrlDecode(token.substr(dot2 + 1));
    // The MAC covers the text as received, not a rebuilt payload, so the order and spacing of the
    // JSON do not matter.
    Bytes mac = HmacSha256(secret_.data(), secret_.size(),
                           reinterpret_cast<const std::uint8_t*>(signingInput.data()), signingInput.size());
    if (!signature || !ConstantTimeEqual(reinterpret_cast<const std::uint8_t*>(signature->data()),
                                         signature->size(), mac.data(), mac.size())) {
        return fail("the token's signature is invalid");
    }
    auto payloadText = Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!payloadText) {
        return fail("the token is malformed");
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object and fails the
    // next test. There, contains must come before each index, as indexing a missing key would
    // insert a null.
    auto payload = nlohmann::json::parse(*payloadText, nullptr, false);
    if (!payload.is_object() || !payload.contains("sub") || !payload["sub"].is_string() ||
        !payload.contains("exp") || !payload["exp"].is_number_integer() || !payload.contains("typ") ||
        !payload["typ"].is_string()) {
        return fail("the token is malformed");
    }
    const std::string typ = payload["typ"].get<std::string>();
    // Unknown names must stop here, because the choice below turns whatever is not access into a
    // session.
    if (typ != KindName(TokenKind::Access) && typ != KindName(TokenKind::Session)) {
        return fail("the token is of the wrong kind");
    }
    TokenKind kind = typ == KindName(TokenKind::Access) ? TokenKind::Access : TokenKind::Session;
    return TokenClaims{payload["sub"].get<std::string>(), kind, payload["exp"].get<std::int64_t>()};
}

Bytes LoadTokenSecret(const std::optional<std::string>& fromEnvironment,
                      const std::filesystem::path& stateDir) {
    if (fromEnvironment) {
        // A value that is set but too short, even an empty one, stops the start instead of falling
        // back to the file.
        if (fromEnvironment->size() < 32) {
            throw std::runtime_error("DS_TOKEN_SECRET must hold at least 32 characters");
        }
        return Bytes(fromEnvironment->begin(), fromEnvironment->end());
    }
    std::error_code ec;
    // True only when a directory was made, so the permissions of an existing one are left alone.
    // Both calls report through ec, tested below.
    if (std::filesystem::create_directories(stateDir, ec) && !ec) {
        std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot create the state directory " + stateDir.string() + ": " +
                                 ec.message());
    }
    std::filesystem::path file = stateDir / "token-secret";
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing file leads to a new secret; any other failure, such as a symbolic link
    // refused by O_NOFOLLOW, is thrown further down.
    if (fd < 0 && errno == ENOENT) {
        Bytes secret = RandomBytes(32);
        std::string hex = HexEncode(secret) + "\n";
        // O_EXCL lets just one of several starting instances create the file; the others get
        // EEXIST and go on to read it.
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
        }
        if (fd >= 0) {
            bool ok = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size());
            ::close(fd);
            if (!ok) {
                // A partly written secret must not stay behind for the next start to read.
                std::filesystem::remove(file, ec);
                throw std::runtime_error("cannot write " + file.string());
            }
        }
        // Whether we wrote it or another instance won the race, read what is on disk.
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    }
    // Asks about the open descriptor, so the file checked is the file read. Mode 0640 fails, as
    // 0640 & 077 leaves 040; 0600 leaves 0.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
        st.st_uid != ::geteuid()) {
        ::close(fd);
        throw std::runtime_error(file.string() + " must be a regular file of this user with mode 0600");
    }
    std::string text(4096, '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n < 0) {
        throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    }
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        // Deleting it is safe: a new secret is made, and tokens signed with the old one are refused.
        throw std::runtime_error(file.string() +
                                 " is empty: delete it to have a new secret made at the next start, or "
                                 "set DS_TOKEN_SECRET");
    }
    if (text.size() < 32) {
        throw std::runtime_error(file.string() + " must hold at least 32 characters");
    }
    // The characters themselves are the key and the hex is not decoded, so a generated file gives
    // 64 key bytes from 32 random ones.
    return Bytes(text.begin(), text.end());
}

}  // namespace ds::services
