/*
 * Packs length-prefixed text into a bounded buffer and unpacks it again with every count checked
 * first. FixedText trims the text, the writer stores count and bytes as one unit, and the reader
 * takes them back in the same order. A write or read that does not fit leaves length and position
 * as they were.
 */
#include "Engine/NetBuffer.h"

#include <cstring>

#include "Engine/Task.h"

namespace Engine {

size_t FixedText::CutLength(std::string_view text, size_t capacity) {
    if (text.size() <= capacity) {
        return text.size();
    }
    size_t cut = capacity;
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the character that would be
    // split, at most three bytes: a longer run is not UTF-8 and is cut as bytes.
    size_t back = 0;
    // text[cut] is the first byte to be dropped; if it is no continuation byte, the cut already
    // falls between characters. For "aé" (three bytes) and capacity 2 it is the second byte of
    // "é", so the cut moves back to 1.
    while (cut > 0 && back < 4 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
        ++back;
    }
    if (back == 4) {
        return capacity;
    }
    return cut;
}

FixedText::FixedText(std::string_view text, size_t capacity)
    : bytes_(text.substr(0, CutLength(text, capacity))), capacity_(capacity) {}

bool FastBufferWriter::TryWriteBytes(const void* data, size_t n) {
    // The stored size never exceeds the capacity, so the subtraction cannot wrap, whereas adding n
    // to the size could.
    if (n > capacity_ - bytes_.size()) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return true;
}

bool FastBufferWriter::TryWriteInt32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    // Shifting fixes the byte order whatever the host's: 258 is written as 2, 1, 0, 0.
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    return TryWriteBytes(b, 4);
}

bool FastBufferWriter::TryWriteText(const FixedText& text) {
    // Checked for count and bytes together, so a count is never left without its text; "abc" needs
    // 7 bytes.
    if (4 + text.size() > capacity_ - bytes_.size()) {
        return false;
    }
    TryWriteInt32(static_cast<int32_t>(text.size()));
    return TryWriteBytes(text.str().data(), text.size());
}

void FastBufferWriter::WriteText(const FixedText& text) {
    if (!TryWriteText(text)) {
        throw OperationError("the message buffer of " + std::to_string(capacity_) +
                             " bytes is too small for " + std::to_string(4 + text.size()) + " more bytes");
    }
}

bool FastBufferReader::TryReadBytes(void* out, size_t n) {
    if (n > Remaining()) {
        return false;
    }
    // memcpy must not be given a null pointer even for zero bytes, and an empty payload may have
    // one.
    if (n > 0) {
        std::memcpy(out, data_ + pos_, n);
    }
    pos_ += n;
    return true;
}

bool FastBufferReader::TryReadInt32(int32_t& v) {
    uint8_t b[4];
    if (!TryReadBytes(b, 4)) {
        return false;
    }
    // Widened to unsigned before shifting, since a top byte of 0x80 or more would overflow a
    // signed int.
    v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool FastBufferReader::TryReadText(size_t capacity, std::string& out, std::string* why) {
    const size_t start = pos_;
    int32_t n = 0;
    auto refuse = [&](std::string reason) {
        // Rewinds over the count, so a refused text leaves the reader where it began.
        pos_ = start;
        if (why) {
            *why = std::move(reason);
        }
        return false;
    };
    if (!TryReadInt32(n)) {
        return refuse("the payload holds " + std::to_string(size_) + " bytes, too few for a byte count");
    }
    // Must come before the casts to size_t, which would turn -1 into a huge value.
    if (n < 0) {
        return refuse("the byte count " + std::to_string(n) + " is negative");
    }
    if (static_cast<size_t>(n) > capacity) {
        return refuse("the byte count " + std::to_string(n) + " exceeds the capacity of " +
                      std::to_string(capacity) + " bytes");
    }
    // The count is already consumed, so Remaining covers only what follows it: a count of 5 before
    // 3 bytes is refused.
    if (static_cast<size_t>(n) > Remaining()) {
        return refuse("the byte count " + std::to_string(n) + " exceeds the " + std::to_string(Remaining()) +
                      " bytes present");
    }
    out.assign(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
}

}  // namespace Engine
