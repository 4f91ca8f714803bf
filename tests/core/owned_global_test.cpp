/*
 * Checks that an owning holder points two globals at its part, and clears them either before or
 * after the part is destroyed, as its template argument says. The probe records in its destructor
 * what the globals held at that moment.
 */
#include "core/owned_global.h"

#include <gtest/gtest.h>

namespace {

class IProbeView {
public:
    virtual ~IProbeView() = default;
};

// The two pointers a holder sets, and which of them still pointed at the
// part while its destructor ran.
struct ProbeGlobals {
    // Also declares CProbe in the namespace, so the struct can come before the class that refers
    // to it.
    class CProbe* probe = nullptr;
    IProbeView* view = nullptr;
    bool probeSetAtEnd = false;
    bool viewSetAtEnd = false;
};

class CProbe : public IProbeView {
public:
    explicit CProbe(ProbeGlobals& globals) : m_globals(globals) {}
    ~CProbe() override {
        // Runs while the holder is going away, the one moment when the two clearing orders differ.
        m_globals.probeSetAtEnd = m_globals.probe == this;
        m_globals.viewSetAtEnd = m_globals.view == this;
    }

private:
    ProbeGlobals& m_globals;
};

template <ClearGlobal kClear>
ProbeGlobals RunHolder() {
    ProbeGlobals globals;
    {
        COwnedGlobal<CProbe, kClear> holder(std::make_unique<CProbe>(globals), globals.probe,
                                            globals.view);
        EXPECT_EQ(globals.probe, holder.Get());
        EXPECT_EQ(globals.view, holder.Get());
    }
    EXPECT_EQ(globals.probe, nullptr);
    EXPECT_EQ(globals.view, nullptr);
    // The probe, which refers to this local, is already gone by now.
    return globals;
}

TEST(OwnedGlobalTest, EveryGlobalPointsAtThePartWhileItLives) {
    const ProbeGlobals before = RunHolder<ClearGlobal::kBeforePart>();
    EXPECT_FALSE(before.probeSetAtEnd);
    EXPECT_FALSE(before.viewSetAtEnd);
    const ProbeGlobals after = RunHolder<ClearGlobal::kAfterPart>();
    EXPECT_TRUE(after.probeSetAtEnd);
    EXPECT_TRUE(after.viewSetAtEnd);
}

}  // namespace
