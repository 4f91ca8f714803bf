#pragma once
// A part of the engine reached through global pointers, owned by the member
// that holds it: the globals point at the part while the member lives and
// are cleared at its end, so the owner's member order is the order in which
// the parts and their globals come and go.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// When the globals are cleared at the holder's end.
enum class ClearGlobal {
    // Before the part goes: nothing reaches a part that is being torn down.
    kBeforePart,
    // After it: what the part stops on its way out still finds it.
    kAfterPart,
};

template <typename T, ClearGlobal kClear = ClearGlobal::kBeforePart>
class COwnedGlobal {
public:
    // Takes the part and points each of `globals` (pointers to T or to a
    // base of it) at it.
    template <typename... Globals>
    requires(sizeof...(Globals) > 0 &&
             (std::is_pointer_v<Globals> && ...)) explicit COwnedGlobal(std::unique_ptr<T> part,
                                                                        Globals&... globals)
        : m_part(std::move(part)),
          m_publish([&globals...](T* target) { ((globals = target), ...); }) {
        m_publish(m_part.get());
    }
    ~COwnedGlobal() {
        if constexpr (kClear == ClearGlobal::kBeforePart) m_publish(nullptr);
        m_part.reset();
        if constexpr (kClear == ClearGlobal::kAfterPart) m_publish(nullptr);
    }
    COwnedGlobal(const COwnedGlobal&) = delete;
    COwnedGlobal& operator=(const COwnedGlobal&) = delete;

    T* Get() const { return m_part.get(); }
    T* operator->() const { return m_part.get(); }
    T& operator*() const { return *m_part; }

private:
    std::unique_ptr<T> m_part;
    std::function<void(T*)> m_publish;
};
