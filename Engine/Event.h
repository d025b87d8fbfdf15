// A list of subscribers to one notification. Subscribe returns an id that Unsubscribe takes; a
// subscriber removed while the notification is being raised is not called any more. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Engine {

template <class... Args>
class Event {
  public:
    using Handler = std::function<void(Args...)>;
    using Id = uint64_t;

    Id Subscribe(Handler h) {
        Id id = nextId_++;
        subscribers_.push_back({id, std::move(h)});
        return id;
    }
    // Removing an id that is not subscribed (0 included) does nothing.
    void Unsubscribe(Id id) {
        for (auto& s : subscribers_) {
            if (s.id == id) {
                s.id = 0;
                s.handler = nullptr;
            }
        }
        if (raising_ == 0) {
            Compact();
        }
    }
    size_t Count() const {
        size_t n = 0;
        for (const auto& s : subscribers_) {
            n += s.id != 0 ? 1 : 0;
        }
        return n;
    }
    // Calls every subscriber in the order of subscription; those added meanwhile wait for the next time.
    void Raise(Args... args) {
        ++raising_;
        const size_t n = subscribers_.size();
        for (size_t i = 0; i < n; ++i) {
            if (subscribers_[i].id != 0) {
                Handler h = subscribers_[i].handler;  // a copy: the subscriber may unsubscribe itself
                h(args...);
            }
        }
        if (--raising_ == 0) {
            Compact();
        }
    }

  private:
    struct Entry {
        Id id;
        Handler handler;
    };
    void Compact() {
        std::erase_if(subscribers_, [](const Entry& e) { return e.id == 0; });
    }
    std::vector<Entry> subscribers_;
    Id nextId_ = 1;
    int raising_ = 0;
};

}  // namespace Engine
