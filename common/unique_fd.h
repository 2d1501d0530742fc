// SPDX-License-Identifier: Apache-2.0
// UniqueFd: the one owner of a file or socket descriptor; -1 means none.
// The descriptor is closed exactly once, by whoever holds it last.
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            // Linux releases the descriptor even when close reports EINTR,
            // so a retry could close a descriptor opened meanwhile.
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
