#pragma once

#include <cstddef>
#include <memory>

namespace ridgeloom {

// A byte buffer a thread keeps between calls, so that coding series of about the same size again allocates
// and faults in nothing. Its bytes are left uninitialised: whoever writes into it knows how many it wrote.
class ScratchBuffer {
public:
    // Room for at least `n` bytes; the previous contents are not kept when it has to grow.
    char* reserve(size_t n)
    {
        if (n > capacity_) {
            data_.reset(new char[n]);
            capacity_ = n;
        }
        return data_.get();
    }
    char* data() const { return data_.get(); }
    size_t capacity() const { return capacity_; }

    // Gives back an exceptionally large buffer rather than hold it for the thread's lifetime.
    void releaseIfHuge()
    {
        if (capacity_ > size_t{64} * 1024 * 1024) {
            data_.reset();
            capacity_ = 0;
        }
    }

private:
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
};

} // namespace ridgeloom
