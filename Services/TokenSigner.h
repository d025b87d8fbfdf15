#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Crypto.h"

namespace ds::services {

enum class TokenKind { Access, Session };

struct TokenClaims {
    std::string playerId;
    TokenKind kind = TokenKind::Access;
    std::int64_t expiresAt = 0;  // seconds since the epoch
};

// Signs and checks HS256 tokens (header.payload.signature, URL-safe base64). The key never leaves it.
class TokenSigner {
  public:
    explicit TokenSigner(Bytes secret);

    std::string Issue(const TokenClaims& claims) const;
    // The claims of a well-signed, unexpired token of the given kind, or the reason it is refused.
    std::optional<TokenClaims> Verify(std::string_view token, TokenKind kind, std::int64_t now,
                                      std::string* reason) const;

  private:
    std::optional<TokenClaims> Check(std::string_view token, std::string* reason) const;

    Bytes secret_;
    // Tokens whose signature was checked, with their claims: a player's client sends the same
    // token with every call, and checking the signature and reading the claims again each time
    // would cost more than answering most calls. Expiry and kind are checked at every use. Only
    // well-signed tokens get in. Two generations: the tokens used in this kGeneration and those
    // used in the one before (moved up when used again); older ones are forgotten, so the memory
    // follows the players of the last seconds (a game's client calls every two), not all that ever
    // signed in. A generation ends early when it holds kMostVerified tokens.
    static constexpr std::size_t kMostVerified = 50000;
    static constexpr std::chrono::seconds kGeneration{10};
    using Verified = std::unordered_map<std::string, TokenClaims>;
    mutable std::mutex mutex_;
    mutable Verified verified_, previous_;
    mutable std::chrono::steady_clock::time_point generationEnds_{};
};

// The signing secret: DS_TOKEN_SECRET when set (at least 32 characters), otherwise the file
// "token-secret" in stateDir, created with owner-only permissions on first start. Throws with a
// reason (never the secret) when neither is usable.
Bytes LoadTokenSecret(const std::optional<std::string>& fromEnvironment,
                      const std::filesystem::path& stateDir);

}  // namespace ds::services
