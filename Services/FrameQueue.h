#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace ds::services {

// Frames waiting to be written, one after another in one buffer: queueing and writing them
// allocates nothing once the buffers have grown to the traffic.
class FrameQueue {
  public:
    bool Empty() const { return sizes_.empty(); }
    void Push(std::string_view head, std::string_view body) {
        bytes_.append(head);
        bytes_.append(body);
        sizes_.push_back(head.size() + body.size());
    }
    std::string_view Front() const { return std::string_view(bytes_).substr(first_, sizes_.front()); }
    void Pop() {
        first_ += sizes_.front();
        sizes_.pop_front();
        if (sizes_.empty()) {
            bytes_.clear();
            first_ = 0;
        } else if (first_ >= kCompactAt && first_ * 2 >= bytes_.size()) {
            // A queue that never runs empty must not keep what was written.
            bytes_.erase(0, first_);
            first_ = 0;
        }
    }

  private:
    static constexpr std::size_t kCompactAt = 64 * 1024;
    std::string bytes_;
    std::size_t first_ = 0;
    std::deque<std::size_t> sizes_;
};

}  // namespace ds::services
