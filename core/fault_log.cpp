/*
 * Begin and End test the cause's bit in m_on and log only on a change, so repeated reports add no
 * lines.
 */
#include "core/fault_log.h"

#include "core/engine_log.h"

namespace {

// A cause outside 0 to 31 maps to no bit, which also keeps the shift defined.
uint32_t Bit(int cause) {
    return cause >= 0 && cause < 32 ? uint32_t(1) << cause : 0;
}

}  // namespace

bool CFaultLog::Begin(int cause, const std::string& line) {
    if (IsOn(cause)) return false;
    m_on |= Bit(cause);
    AppendEngineLog(line);
    return true;
}

bool CFaultLog::End(int cause, const std::string& line) {
    if (!IsOn(cause)) return false;
    m_on &= ~Bit(cause);
    AppendEngineLog(line);
    return true;
}

bool CFaultLog::IsOn(int cause) const {
    return (m_on & Bit(cause)) != 0;
}
