// A mutual-exclusion lock around a value that remembers when a holder ended
// abnormally (an exception left its scope): every later taker learns it.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace veln {

enum class LockError : unsigned char {
    poisoned,  // a holder ended abnormally
    busy,      // another holder has it (try_lock only)
};

template <class T>
class PoisonLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonLock;
        explicit Guard(PoisonLock& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
        PoisonLock* owner_;
        int exceptions_;
    };

    PoisonLock() = default;
    explicit PoisonLock(T value) : value_(std::move(value)) {}

    // Waits for the lock; a poisoned lock is released again at once.
    std::expected<Guard, LockError> lock() {
        mutex_.lock();
        return checked();
    }
    std::expected<Guard, LockError> try_lock() {
        if (!mutex_.try_lock()) return std::unexpected(LockError::busy);
        return checked();
    }

private:
    std::expected<Guard, LockError> checked() {
        if (poisoned_) {
            mutex_.unlock();
            return std::unexpected(LockError::poisoned);
        }
        return Guard(*this);
    }

    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

// The text a poisoned lock is reported with.
inline constexpr const char* poisoned_lock_message = "poisoned lock: another task failed inside";

}  // namespace veln
