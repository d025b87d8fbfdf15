/*
 * Calls small helper functions directly and compares what they return with known digests, with
 * OpenSSL's own result or with tables of cases. The first tests cover SHA-256, HMAC and strict
 * Base64 decoding; the later ones cover reading a page's query string, moving an address to
 * another origin and choosing the relay address. Nothing is shared between tests but two stateless
 * byte helpers, so they can run in any order. The table loops add the case's own text to a failure
 * message, which tells which row broke.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Platform/Web/RelayUrl.h"
#include "Platform/Web/WebPage.h"
#include "Protocol/Bytes.h"
#include "Protocol/Sha256.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
    return Protocol::HexEncode(p, n);
}

// The pointer borrows the string's storage, so the string must outlive its use; the callers keep
// theirs in named locals.
const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Both answers come from outside this code: "abc" is the classic SHA-256 example, and the "Jefe"
// pair is a test case of RFC 4231.
TEST(WebCryptoTest, KnownDigests) {
    const std::string abc = "abc";
    auto d = Protocol::Sha256(Bytes(abc), abc.size());
    EXPECT_EQ(Hex(d.data(), d.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string key = "Jefe", data = "what do ya want for nothing?";
    auto h = Protocol::HmacSha256(Bytes(key), key.size(), Bytes(data), data.size());
    EXPECT_EQ(Hex(h.data(), h.size()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Every key and message length around the block size gives what OpenSSL gives.
TEST(WebCryptoTest, HmacMatchesOpenSsl) {
    // A fixed seed gives the same bytes on every run, so a failing pair of sizes can be repeated.
    std::mt19937 rng(7);
    // SHA-256 works in blocks of 64 bytes. HMAC pads a key of up to 64 bytes with zeros but hashes
    // a longer one first, so 64 and 65 take different paths.
    for (size_t keySize : {0, 1, 16, 63, 64, 65, 100, 200}) {
        // Padding adds one byte and an 8-byte length: 55 bytes still fit one block (55 + 9 = 64),
        // while 56 spill into another. 119 and 120 are the same edge one block later; HMAC's key
        // block in front shifts both by a whole block and keeps the edge.
        for (size_t dataSize : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000}) {
            std::vector<uint8_t> key(keySize), data(dataSize);
            for (auto& b : key)
                b = static_cast<uint8_t>(rng());
            for (auto& b : data)
                b = static_cast<uint8_t>(rng());
            auto got = Protocol::HmacSha256(key.data(), key.size(), data.data(), data.size());
            uint8_t want[EVP_MAX_MD_SIZE];
            unsigned int wantSize = 0;
            const uint8_t none = 0;  // OpenSSL refuses a null key, even an empty one
            HMAC(EVP_sha256(), key.empty() ? &none : key.data(), static_cast<int>(key.size()), data.data(),
                 data.size(), want, &wantSize);
            // Stops here on any other size, before that many bytes of the buffer are read as the
            // expected digest.
            ASSERT_EQ(wantSize, 32u);
            EXPECT_EQ(Hex(got.data(), got.size()), Hex(want, wantSize))
                << "key " << keySize << " bytes, data " << dataSize << " bytes";
        }
    }
}

TEST(WebCryptoTest, Base64) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    // "Zg==" carries 12 bits, the 8 of "f" and 4 left over. The refused rows are a missing pad, a
    // pad inside a group, a single digit (6 bits, less than a byte), data after the padding, a
    // line break, and the "-" of the URL-safe alphabet.
    const Case cases[] = {
        {"", true, ""},        {"Zg==", true, "f"},          {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"}, {"Zm9vYmFy", true, "foobar"}, {"Zm9", false, ""},
        {"Zm=v", false, ""},   {"Z===", false, ""},          {"Zg==Zg==", false, ""},
        {"Zm9v\n", false, ""}, {"Zm-v", false, ""},
    };
    for (const Case& c : cases) {
        auto got = Protocol::Base64Decode(c.text);
        // Must be an ASSERT: the next step dereferences the result, which holds nothing when
        // decoding failed.
        ASSERT_EQ(got.has_value(), c.ok) << "text \"" << c.text << "\"";
        if (c.ok) {
            EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes) << "text \"" << c.text << "\"";
        }
    }
}

// The page's address options: good values are taken, a bad one is named and the rest still hold.
TEST(PageOptionsTest, ReadsTheAddressOptions) {
    // The unknown utm_source is passed over without an error.
    auto o = Platform::Web::ParsePageOptions("?autoplay=two&timescale=4&lang=pt-BR&dpr=2&utm_source=x");
    EXPECT_EQ(o.autoplay, "two");
    EXPECT_EQ(o.timeScale, 4);
    EXPECT_EQ(o.lang, "pt-BR");
    EXPECT_EQ(o.maxPixelRatio, 2);
    EXPECT_EQ(o.error, "");

    EXPECT_FALSE(o.pageTaps);
    EXPECT_TRUE(Platform::Web::ParsePageOptions("?taps=page").pageTaps);
    EXPECT_FLOAT_EQ(Platform::Web::ParsePageOptions("?step=0.25").fixedStep, 0.25);

    auto d = Platform::Web::ParsePageOptions("");
    EXPECT_EQ(d.autoplay, "");
    EXPECT_EQ(d.timeScale, 1);
    EXPECT_EQ(d.maxPixelRatio, 1.5);

    struct Bad {
        const char* query;
        const char* named;
    };
    // "inf" and "1e9" read as numbers, so a range check must refuse them, not only a failed parse.
    const Bad bad[] = {
        {"?autoplay=three", "autoplay"},
        {"?timescale=0", "timescale"},
        {"?timescale=inf", "timescale"},
        {"?timescale=1e9", "timescale"},
        {"?lang=%3Cscript%3E", "lang"},
        {"?dpr=9", "dpr"},
        {"?lang=", "lang"},
        {"?taps=mouse", "taps"},
    };
    for (const Bad& b : bad) {
        // For the lang rows this gives the option twice; the error about the bad first value must
        // outlast the good second one.
        auto r = Platform::Web::ParsePageOptions(std::string(b.query) + "&lang=ar");
        EXPECT_NE(r.error.find(b.named), std::string::npos) << b.query << " gave \"" << r.error << "\"";
    }
    EXPECT_EQ(Platform::Web::ParsePageOptions("?timescale=0&lang=ar").lang, "ar");
    EXPECT_EQ(Platform::Web::ParsePageOptions("?lang=fa%20").error.empty(), false);
}

// The privacy page opens where the page came from: the settings' path at the page's origin; an
// origin or address that is not http or https leaves the settings' address as it is.
TEST(PageOptionsTest, MovesAnAddressToThePagesOrigin) {
    struct Case {
        const char* url;
        const char* origin;
        const char* expected;
    };
    // Path, query and fragment are kept, and an address without a path gains "/". An origin must
    // be scheme and host with an optional port: "null", a bare scheme or one with a path changes
    // nothing.
    const Case cases[] = {
        {"http://127.0.0.1:8080/privacypolicy.html", "https://games.example",
         "https://games.example/privacypolicy.html"},
        {"http://127.0.0.1:8080/privacypolicy.html", "http://192.168.1.20:8080",
         "http://192.168.1.20:8080/privacypolicy.html"},
        {"https://maker.example/legal/privacypolicy.html?lang=de#ads", "http://[::1]:9000",
         "http://[::1]:9000/legal/privacypolicy.html?lang=de#ads"},
        {"https://maker.example", "https://games.example", "https://games.example/"},
        {"https://maker.example?x=1", "https://games.example", "https://games.example/?x=1"},
        {"http://127.0.0.1:8080/privacypolicy.html", "null", "http://127.0.0.1:8080/privacypolicy.html"},
        {"http://127.0.0.1:8080/privacypolicy.html", "", "http://127.0.0.1:8080/privacypolicy.html"},
        {"http://127.0.0.1:8080/privacypolicy.html", "https://", "http://127.0.0.1:8080/privacypolicy.html"},
        {"http://127.0.0.1:8080/privacypolicy.html", "https://a.example/x",
         "http://127.0.0.1:8080/privacypolicy.html"},
        {"javascript:alert(1)", "https://games.example", "javascript:alert(1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::Web::OnOrigin(c.url, c.origin), c.expected) << c.url << " at " << c.origin;
    }
}

// The relay address the page opens: the allocation's url as it stands; from services that give
// none, built from host, port, path and the secure flag. A page that came over https may open
// only wss://: a plain address becomes wss:// to the same place, with a warning.
TEST(RelayUrlTest, ThePageOpensTheAllocationsAddress) {
    struct Case {
        const char* name;
        const char* url;  // relayServer.url
        bool secure;
        bool pageIsHttps;
        const char* opened;
        bool warned;
    };
    const Case cases[] = {
        {"plain http page, plain relay", "ws://192.168.1.20:8080/relay", false, false,
         "ws://192.168.1.20:8080/relay", false},
        {"https page, TLS front", "wss://play.example/relay", true, true, "wss://play.example/relay", false},
        {"plain page, TLS front", "wss://play.example/relay", true, false, "wss://play.example/relay", false},
        {"https page, plain relay", "ws://play.example:8443/relay", false, true,
         "wss://play.example:8443/relay", true},
        {"older services, plain", "", false, false, "ws://play.example:8080/relay", false},
        {"older services, secure", "", true, true, "wss://play.example:8080/relay", false},
        {"older services, https page", "", false, true, "wss://play.example:8080/relay", true},
    };
    for (const Case& c : cases) {
        // The fields are filled in every row, even beside a url. The row with port 8443 would come
        // out as 8080 if they won over it.
        Platform::Net::RelayEndpoint e;
        e.host = "play.example";
        e.port = 8080;
        e.path = "/relay";
        e.url = c.url;
        e.isSecure = c.secure;
        std::string warning;
        EXPECT_EQ(Platform::Web::RelayUrlForPage(e, c.pageIsHttps, &warning), c.opened) << c.name;
        EXPECT_EQ(!warning.empty(), c.warned) << c.name << ": " << warning;
        if (c.warned) {
            // The warning has to name this flag, so rewording it without the flag fails here.
            EXPECT_NE(warning.find("--public-tls"), std::string::npos) << warning;
        }
    }
}

}  // namespace
