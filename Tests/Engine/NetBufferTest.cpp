/*
 * Checks the text and settings layer with tables of inputs and expected results: text is cut to a
 * byte capacity, written as a count and its bytes, and read back under the same limits. Event
 * removal during a raise is covered too, as are build settings and the services address they
 * carry. Refused input must leave outputs and read position as they were, and damaged settings
 * must fall back to defaults with a warning. The tests share no state, and the tables name or
 * quote the failing case in their messages.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/BuildSettings.h"
#include "Engine/Event.h"
#include "Engine/Log.h"
#include "Engine/NetBuffer.h"
#include "Engine/Task.h"

namespace {

// Gives an empty string when n is zero or negative.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

// A text longer than the capacity keeps the longest prefix of whole characters that fits.
TEST(FixedText, CutsAfterWholeCharacters) {
    // Capacities count bytes, not characters. 31 two-byte characters take 62 bytes, so at 61 only
    // 30 of them (60 bytes) stay and one byte is left unused. Likewise 21 three-byte characters
    // keep 20, and 16 four-byte ones keep 15. At 509, 508 letters and a two-byte character need
    // 510 bytes, so the whole last character goes.
    struct Case {
        const char* name;
        std::string text;
        size_t capacity;
        std::string expected;
    } cases[] = {
        {"61 ASCII fit", std::string(61, 'a'), 61, std::string(61, 'a')},
        {"62 ASCII lose one", std::string(62, 'a'), 61, std::string(61, 'a')},
        {"31 two-byte characters keep 30", Repeat("\xD8\xB9", 31), 61, Repeat("\xD8\xB9", 30)},
        {"three-byte characters", Repeat("\xE2\x82\xAC", 21), 61, Repeat("\xE2\x82\xAC", 20)},
        {"four-byte characters", Repeat("\xF0\x9F\x98\x80", 16), 61, Repeat("\xF0\x9F\x98\x80", 15)},
        {"empty", "", 61, ""},
        {"long variant 509", std::string(508, 'a') + "\xD8\xB9", 509, std::string(508, 'a')},
        {"long variant exact", std::string(507, 'a') + "\xD8\xB9", 509, std::string(507, 'a') + "\xD8\xB9"},
        {"stray continuation bytes cut as bytes", std::string(70, '\x80'), 61, std::string(61, '\x80')},
    };
    for (const auto& c : cases) {
        Engine::FixedText t(c.text, c.capacity);
        EXPECT_EQ(t.str(), c.expected) << c.name << ": got " << t.size() << " bytes";
    }
}

TEST(FastBuffer, TextLayoutIsCountThenBytes) {
    Engine::FastBufferWriter w(1100);
    w.WriteText(Engine::FixedText("1,27", Engine::FixedText::Short));
    // The count is four bytes, lowest byte first, and there is no terminator: 4, then the bytes of
    // "1,27". An empty text is therefore just four zero bytes.
    EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x00, 0x31, 0x2C, 0x32, 0x37}));

    Engine::FastBufferWriter empty(1100);
    empty.WriteText(Engine::FixedText("", Engine::FixedText::Short));
    EXPECT_EQ(empty.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));

    // "abc" needs 4 + 3 = 7 bytes and the writer holds 6. The trying form must not leave a lone
    // count behind, because a reader would take it for the start of a text; the plain form throws
    // instead.
    Engine::FastBufferWriter small(6);
    EXPECT_FALSE(small.TryWriteText(Engine::FixedText("abc", 61)));
    EXPECT_EQ(small.Length(), 0u);
    EXPECT_THROW(small.WriteText(Engine::FixedText("abc", 61)), Engine::OperationError);
}

// A reader refuses a count it cannot honour and reads nothing.
TEST(FastBuffer, ReaderRefusesBadCounts) {
    // The count is checked against both the bytes present and the caller's capacity. 62 is over 61
    // by one, four 0xff bytes are -1 as a signed number, and 0x7fffffff is the largest positive
    // count, which must not upset the bounds check by overflowing.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t capacity;
        bool ok;
        std::string text;
    } cases[] = {
        {"whole", {2, 0, 0, 0, 'h', 'i'}, 61, true, "hi"},
        {"empty text", {0, 0, 0, 0}, 61, true, ""},
        {"no count", {2, 0}, 61, false, ""},
        {"count over the bytes present", {5, 0, 0, 0, 'h', 'i'}, 61, false, ""},
        {"count over the capacity", {62, 0, 0, 0}, 61, false, ""},
        {"negative count", {0xff, 0xff, 0xff, 0xff, 'a'}, 61, false, ""},
        {"huge count", {0xff, 0xff, 0xff, 0x7f, 'a'}, 509, false, ""},
    };
    for (const auto& c : cases) {
        Engine::FastBufferReader r(c.bytes);
        // The starting text shows whether a refused read touched the output.
        std::string out = "unchanged", why;
        EXPECT_EQ(r.TryReadText(c.capacity, out, &why), c.ok) << c.name << ": " << why;
        EXPECT_EQ(out, c.ok ? c.text : "unchanged") << c.name;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.name;
            // The position stays before the count, not after it, so a refused read consumes
            // nothing.
            EXPECT_EQ(r.Position(), 0u) << c.name;
        }
    }
}

TEST(Event, UnsubscribeDuringRaise) {
    Engine::Event<int> e;
    std::vector<int> calls;
    Engine::Event<int>::Id second = 0;
    // The handler captures the id by reference, so it sees the value assigned after this
    // subscription. Raising 1 calls this handler, which removes the second before its turn; 101
    // and 102 must never appear.
    e.Subscribe([&](int v) {
        calls.push_back(v);
        e.Unsubscribe(second);
    });
    second = e.Subscribe([&](int v) { calls.push_back(100 + v); });
    e.Raise(1);
    e.Raise(2);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(e.Count(), 1u);
}

// One bad value resets its setting and logs a warning. Keys the parser does not know are no
// damage: they stay silent, and an address that is not given takes its default.
TEST(BuildSettings, DamagedInputFallsBackToDefaults) {
    Engine::LogCapture log;
    struct Case {
        const char* name;
        const char* json;
        std::string version, address;
        bool warns;
    } cases[] = {
        {"both given", R"({"version":"2.1","servicesAddress":"http://10.0.0.2:9000"})", "2.1",
         "http://10.0.0.2:9000", false},
        {"unknown keys left to others", R"({"version":"3","advertUnitId":"x"})", "3", "http://127.0.0.1:8080",
         false},
        {"not JSON", "{version", "1.0", "http://127.0.0.1:8080", true},
        {"an array", "[1]", "1.0", "http://127.0.0.1:8080", true},
        {"wrong type", R"({"version":7})", "1.0", "http://127.0.0.1:8080", true},
        {"bad address", R"({"servicesAddress":"ftp://x"})", "1.0", "http://127.0.0.1:8080", true},
    };
    for (const auto& c : cases) {
        // Without this, a warning from one row would count for the rows after it.
        log.Clear();
        Engine::BuildSettings s = Engine::BuildSettings::Parse(c.json);
        EXPECT_EQ(s.version, c.version) << c.name;
        EXPECT_EQ(s.servicesAddress, c.address) << c.name;
        EXPECT_EQ(log.Count(Engine::LogLevel::Warning) > 0, c.warns) << c.name;
    }
    Engine::BuildSettings missing = Engine::BuildSettings::Load("/nonexistent/settings.json");
    EXPECT_EQ(missing.version, "1.0");
}

TEST(BuildSettings, AssetsFileNamesTheServices) {
    // The path is joined by literal concatenation, so the macro must expand to a string literal.
    Engine::BuildSettings s = Engine::BuildSettings::Load(DS_TEST_ASSETS_DIR "/settings.json");
    Engine::ServicesAddress a;
    ASSERT_TRUE(Engine::ServicesAddress::Parse(s.servicesAddress, a));
    EXPECT_FALSE(s.version.empty());
}

// A missing port follows the scheme, 80 for http and 443 for https. The brackets of an IPv6 host
// are dropped from the stored name. Port 0, a port above 65535, an empty host and a missing scheme
// are refused.
TEST(ServicesAddress, Parses) {
    struct Case {
        const char* text;
        bool ok;
        std::string host;
        int port;
        bool loopback;
    } cases[] = {
        {"http://127.0.0.1:8080", true, "127.0.0.1", 8080, true},
        {"http://localhost", true, "localhost", 80, true},
        {"https://example.test/api", true, "example.test", 443, false},
        {"http://[::1]:9000", true, "::1", 9000, true},
        {"http://10.1.2.3:0", false, "", 0, false},
        {"http://:80", false, "", 0, false},
        {"http://h:99999", false, "", 0, false},
        {"h:80", false, "", 0, false},
    };
    for (const auto& c : cases) {
        Engine::ServicesAddress a;
        ASSERT_EQ(Engine::ServicesAddress::Parse(c.text, a), c.ok) << c.text;
        // The parts are compared only after a successful parse; a refused text promises nothing
        // about them here.
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
            EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
        }
    }
}

}  // namespace
