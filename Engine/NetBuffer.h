// The byte buffers of the networking layer's named messages, and the fixed-capacity text they carry.
// A text travels as its byte count (signed 32-bit, little-endian) followed by its UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

// A UTF-8 text of at most `capacity` bytes. Built from a longer text it keeps the longest prefix of
// whole characters that fits (a byte sequence that is not UTF-8 is cut as whole bytes).
class FixedText {
  public:
    // The capacities of the two payload variants.
    static constexpr size_t Short = 61;
    static constexpr size_t Long = 509;

    FixedText(std::string_view text, size_t capacity);
    const std::string& str() const { return bytes_; }
    size_t capacity() const { return capacity_; }
    size_t size() const { return bytes_.size(); }

    // Length in bytes of the longest prefix of `text` of at most `capacity` bytes that ends after a
    // whole UTF-8 character.
    static size_t CutLength(std::string_view text, size_t capacity);

  private:
    std::string bytes_;
    size_t capacity_;
};

// A write buffer of fixed capacity: it never grows; a write that does not fit fails and writes nothing.
class FastBufferWriter {
  public:
    explicit FastBufferWriter(size_t capacity) : capacity_(capacity) { bytes_.reserve(capacity); }

    size_t Capacity() const { return capacity_; }
    size_t Length() const { return bytes_.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    bool TryWriteBytes(const void* data, size_t n);
    bool TryWriteInt32(int32_t v);
    // The text's byte count, then its bytes.
    bool TryWriteText(const FixedText& text);
    // As TryWriteText, but throws OperationError when the buffer is too small.
    void WriteText(const FixedText& text);

  private:
    std::vector<uint8_t> bytes_;
    size_t capacity_;
};

// A reader over a received payload; it never reads past the bytes it was given.
class FastBufferReader {
  public:
    FastBufferReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit FastBufferReader(const std::vector<uint8_t>& bytes)
        : FastBufferReader(bytes.data(), bytes.size()) {}

    size_t Length() const { return size_; }
    size_t Position() const { return pos_; }
    size_t Remaining() const { return size_ - pos_; }

    bool TryReadBytes(void* out, size_t n);
    bool TryReadInt32(int32_t& v);
    // Reads a text written by TryWriteText. Refuses, reading nothing past the count and leaving `out`
    // unchanged, a count below 0, above `capacity` or above the bytes present; `why` then says which.
    bool TryReadText(size_t capacity, std::string& out, std::string* why = nullptr);

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace Engine
