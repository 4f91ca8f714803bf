#pragma once
// The rate shown to the user (task rows, the title, the tray): the bytes of
// the last two seconds in 100 ms slots. The meters that steer the engine
// (choking, pipelines, limits) average over tens of seconds, which is right
// for them but shows a transfer that stopped as still moving, and one that
// ramped up as far slower than it runs. Here the last byte has left the
// window 2 s after it came. Engine thread only; tick differences are unsigned
// 32-bit, so the tick's wrap is harmless.
#include <cstdint>

class CShownRateMeter {
public:
    static constexpr uint32_t kSlotMs = 100;
    static constexpr uint32_t kSlots = 20;

    CShownRateMeter();
    // As if made at `start` with nothing counted since.
    explicit CShownRateMeter(uint32_t start) : m_slotStart(start) {}
    // Counts n bytes now; nothing for n <= 0.
    void Add(int64_t n);
    // Bytes per second over the running slot and the 19 before it.
    int64_t GetRate();

private:
    void Advance(uint32_t now);

    // 64-bit: a slot holds what a fast link moves in 100 ms however long the
    // reader is late, and the sum of twenty never wraps.
    uint64_t m_slots[kSlots] = {};
    uint32_t m_running = 0;  // index of the running slot
    uint32_t m_slotStart;    // tick at which the running slot began
};
