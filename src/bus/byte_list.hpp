// A list of byte strings held in one flat buffer: the per-device values of a
// sync write and the per-device replies of a sync read, without one heap
// block per device.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace jointbus::bus {

class ByteList {
public:
    void reserve(std::size_t entries, std::size_t bytes) {
        ends_.reserve(entries);
        room(bytes);
    }
    void clear() {
        ends_.clear();
        used_ = 0;
    }
    // `entry` must not point into this list.
    void push_back(std::span<const std::uint8_t> entry) {
        if (!entry.empty()) std::memcpy(append(entry.size()), entry.data(), entry.size());
        else append(0);
    }
    // Appends an entry of n bytes and returns where to fill it.
    std::uint8_t* append(std::size_t n) {
        room(used_ + n);
        used_ += n;
        ends_.push_back(used_);
        return data_.data() + used_ - n;
    }
    // Replaces the list with n entries of `width` bytes each and returns
    // where to fill them, one after the other.
    std::uint8_t* assign_equal(std::size_t n, std::size_t width) {
        clear();
        room(n * width);
        ends_.resize(n);
        for (std::size_t i = 0; i < n; ++i) ends_[i] = (i + 1) * width;
        used_ = n * width;
        return data_.data();
    }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::span<const std::uint8_t> operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return {data_.data() + begin, ends_[i] - begin};
    }

private:
    // The storage only grows, and geometrically: a list reused for
    // transactions of one size stops touching the heap and stops zeroing.
    void room(std::size_t n) {
        if (n > data_.size()) data_.resize(std::max(n, 2 * data_.size()));
    }

    std::vector<std::uint8_t> data_;  // the first used_ bytes are the entries
    std::size_t used_ = 0;
    std::vector<std::size_t> ends_;
};

}  // namespace jointbus::bus
