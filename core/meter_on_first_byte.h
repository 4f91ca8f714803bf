#pragma once
// A rate meter whose buckets are made with its first bytes, for the meters of
// tasks: most seeding tasks never move one, and the buckets are most of a
// task's peer manager. Until then it reads 0 and keeps what a meter made at
// its own start keeps while nothing is counted (where its buckets begin and,
// for a meter that holds its rate a second, when it last computed one), so
// the meter it makes reads from then on as that meter would have.
// Engine thread only, like the meters.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/rate_meter.h"
#include "platform/clock.h"

template <class Meter>
class CMeterOnFirstByte {
public:
    CMeterOnFirstByte() : m_start(platform::GetTickCount()), m_computed(m_start) {}

    template <class Bytes>
    void Add(Bytes n) {
        if (!m_meter) {
            if (n == 0) return;  // counts nothing: the buckets only move on
            Make();
        }
        m_meter->Add(n);
    }
    auto GetRate() -> decltype(std::declval<Meter&>().GetRate()) {
        if (m_meter) return m_meter->GetRate();
        if constexpr (kHoldsRate) {
            const uint32_t now = platform::GetTickCount();
            if (now - m_computed >= 1000) m_computed = now;
        }
        return 0;
    }
    uint64_t GetTotal() const { return m_meter ? m_meter->GetTotal() : 0; }
    // CShortRateMeter's scale, kept for the meter made later.
    void SetScale(bool scale) {
        m_scale = scale;
        if (m_meter) m_meter->SetScale(scale);
    }

private:
    // The period meters compute their rate at most once a second.
    static constexpr bool kHoldsRate = std::is_constructible_v<Meter, uint32_t, uint32_t>;

    void Make() {
        if constexpr (kHoldsRate) {
            m_meter = std::make_unique<Meter>(m_start, m_computed);
        } else {
            m_meter = std::make_unique<Meter>(m_start);
            if constexpr (requires(Meter & m) { m.SetScale(true); }) {
                if (m_scale) m_meter->SetScale(true);
            }
        }
    }

    std::unique_ptr<Meter> m_meter;
    uint32_t m_start;
    uint32_t m_computed;  // the period meters' last computation
    bool m_scale = false;
};
