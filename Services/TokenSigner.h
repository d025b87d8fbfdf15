#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
    Bytes secret_;
};

// The signing secret: DS_TOKEN_SECRET when set (at least 32 characters), otherwise the file
// "token-secret" in stateDir, created with owner-only permissions on first start. Throws with a
// reason (never the secret) when neither is usable.
Bytes LoadTokenSecret(const std::optional<std::string>& fromEnvironment,
                      const std::filesystem::path& stateDir);

}  // namespace ds::services
