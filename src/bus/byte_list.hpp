// A list of byte strings held in one flat buffer: the per-device values of a
// sync write and the per-device replies of a sync read, without one heap
// block per device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jointbus::bus {

class ByteList {
public:
    void reserve(std::size_t entries, std::size_t bytes) {
        ends_.reserve(entries);
        data_.reserve(bytes);
    }
    void clear() {
        ends_.clear();
        data_.clear();
    }
    void push_back(std::span<const std::uint8_t> entry) {
        data_.insert(data_.end(), entry.begin(), entry.end());
        ends_.push_back(data_.size());
    }
    // Appends an entry of n bytes and returns where to fill it.
    std::uint8_t* append(std::size_t n) {
        data_.resize(data_.size() + n);
        ends_.push_back(data_.size());
        return data_.data() + data_.size() - n;
    }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::span<const std::uint8_t> operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return {data_.data() + begin, ends_[i] - begin};
    }

private:
    std::vector<std::uint8_t> data_;
    std::vector<std::size_t> ends_;
};

}  // namespace jointbus::bus
