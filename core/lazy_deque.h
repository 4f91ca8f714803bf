#pragma once
// A double-ended queue that holds no memory until its first item and gives
// it all back when cleared. A standard deque allocates its first block when
// it is made; objects made once per task, thousands of them and most never
// used (a task's chat room), keep their queues in one of these.
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

template <typename T>
class CLazyDeque {
public:
    using const_iterator = typename std::deque<T>::const_iterator;

    CLazyDeque() = default;
    CLazyDeque(const CLazyDeque& other)
        : m_items(other.m_items ? std::make_unique<std::deque<T>>(*other.m_items) : nullptr) {}
    CLazyDeque(CLazyDeque&&) noexcept = default;
    CLazyDeque& operator=(CLazyDeque other) noexcept {
        std::swap(m_items, other.m_items);
        return *this;
    }

    bool empty() const { return m_items == nullptr || m_items->empty(); }
    size_t size() const { return m_items != nullptr ? m_items->size() : 0; }
    // Whether the queue holds memory (it may be empty after pops).
    bool HoldsMemory() const { return m_items != nullptr; }

    void push_back(T item) {
        if (m_items == nullptr) m_items = std::make_unique<std::deque<T>>();
        m_items->push_back(std::move(item));
    }
    // Only on a queue that is not empty, as with a standard deque.
    void pop_front() { m_items->pop_front(); }
    void pop_back() { m_items->pop_back(); }
    void clear() { m_items.reset(); }

    T& operator[](size_t i) { return (*m_items)[i]; }
    const T& operator[](size_t i) const { return (*m_items)[i]; }
    // Value-initialised iterators compare equal, so an unused queue is an
    // empty range.
    const_iterator begin() const { return m_items ? m_items->cbegin() : const_iterator(); }
    const_iterator end() const { return m_items ? m_items->cend() : const_iterator(); }

private:
    std::unique_ptr<std::deque<T>> m_items;
};
