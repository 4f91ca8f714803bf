#pragma once
// A registration made through set functions (a service handed to a module,
// a log opened, workers started) that lasts as long as the member holding
// it: `set` runs when it is made, `clear` at its end, so the owner's member
// order is the order in which registrations come and go.
#include <functional>
#include <utility>

class CScopedRegistration {
public:
    CScopedRegistration(const std::function<void()>& set, std::function<void()> clear)
        : m_clear(std::move(clear)) {
        if (set) set();
    }
    ~CScopedRegistration() {
        if (m_clear) m_clear();
    }
    CScopedRegistration(const CScopedRegistration&) = delete;
    CScopedRegistration& operator=(const CScopedRegistration&) = delete;

private:
    std::function<void()> m_clear;
};
