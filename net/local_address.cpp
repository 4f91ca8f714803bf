/*
 * Keeps the machine's local, reported and gateway addresses and whether it has been reached from
 * outside, all under one lock. A new local address passes the checks in UpdateLocalIp, is stored,
 * and then sets off a reannounce and a port mapping, whose result comes back as the gateway
 * address. The current object is published through an atomic pointer for code that holds no
 * reference to it.
 */
#include "net/local_address.h"

#include <arpa/inet.h>

#include <atomic>

#include "core/encoding.h"
#include "core/engine_notice.h"
#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/layered_socket.h"
#include "net/net_config.h"
#include "net/port_mapper.h"
#include "platform/event_loop.h"

namespace {

std::atomic<CLocalAddress*> g_localAddress{nullptr};

// On a little-endian machine this lies in memory as the bytes 7F 00 00 01.
constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order

}  // namespace

void ILocalAddressServices::StartPortMapping(CLocalAddress& self) {
    self.MapListenPort();
}

CLocalAddress* GetLocalAddress() {
    return g_localAddress.load();
}

uint32_t IpFromString(const std::string& text) {
    uint32_t ip = 0;
    return ParseDottedIpv4(text, ip) ? ip : INADDR_NONE;
}

std::string PortMappingDescription(const std::string& lanAddress, unsigned port) {
    std::string p = std::to_string(port);
    return "Halvern (" + lanAddress + ":" + p + ") " + p + " TCP";
}

CLocalAddress::CLocalAddress(ILocalAddressServices* services) : m_services(services) {
    g_localAddress.store(this);
}

CLocalAddress::~CLocalAddress() {
    CLocalAddress* self = this;
    // Clears the pointer only if it still names this object, so a newer one stays published.
    g_localAddress.compare_exchange_strong(self, nullptr);
}

uint32_t CLocalAddress::GetLocalIp() const {
    std::lock_guard g(m_lock);
    return m_localIp;
}

void CLocalAddress::SetLocalIp(uint32_t ip) {
    std::lock_guard g(m_lock);
    m_localIp = ip;
}

uint32_t CLocalAddress::GetReportedIp() const {
    std::lock_guard g(m_lock);
    return m_reportedIp;
}

void CLocalAddress::SetReportedIp(uint32_t ip) {
    // Compare and store share one lock, so two threads reporting the same new address cause one
    // notice.
    std::lock_guard g(m_lock);
    if (ip != m_reportedIp) {
        // The notice carries the address, so the log names the one reported
        // even when a later report replaced it before the notice is handled.
        PostEngineNotice(WanAddressChanged{Ipv4ToString(ip)});
    }
    m_reportedIp = ip;
}

uint32_t CLocalAddress::GetGatewayIp() const {
    std::lock_guard g(m_lock);
    return m_gatewayIp;
}

void CLocalAddress::SetGatewayIp(uint32_t ip) {
    std::lock_guard g(m_lock);
    m_gatewayIp = ip;
}

bool CLocalAddress::IsReachable() const {
    std::lock_guard g(m_lock);
    return m_reachable;
}

void CLocalAddress::UpdateLocalIp(const std::string& text) {
    const uint32_t held = GetLocalIp();
    const uint32_t ip = IpFromString(text);
    if (text.empty() || ip == INADDR_NONE || ip == held) return;
    if (ip == 0) return;
    // Loopback is a stopgap: it is taken when nothing is held, but does not replace a held
    // 192.168.0.5.
    if (ip == kLoopback && held != 0 && held != kLoopback) return;
    CConnectionManager* cm = GetConnectionManager();
    // Leaving before the store means the same text is tried again on a later call, once a listen
    // port exists.
    if (!cm || cm->GetListenPort() == 0) return;

    const bool had = held != 0;
    SetLocalIp(ip);
    netcfg::Log("Update Local IP: " + Ipv4ToString(ip));
    if (had && m_services) m_services->ReannounceAll();
    if (SettingInt<Setting::EnableICF>() || SettingInt<Setting::EnableUPnP>()) {
        if (m_services)
            m_services->StartPortMapping(*this);
        else
            MapListenPort();
    }
}

void CLocalAddress::NoteIncomingAddress(uint8_t first, uint8_t second) {
    std::lock_guard g(m_lock);
    if (m_reachable) return;
    if (m_localIp != 0) {
        const auto* lan = reinterpret_cast<const uint8_t*>(&m_localIp);
        if (lan[0] == first && lan[1] == second) return;
    }
    m_reachable = true;
}

bool CLocalAddress::NeedsUdpTraversal() const {
    const int mode = SettingInt<Setting::EnableListeningUDP>();
    if (mode == -1 || !m_services || !m_services->IsUdpEndpointOpen()) return false;
    // With the UDP endpoint open, 1 means yes and 0 means yes until a peer from outside has
    // reached us.
    if (mode == 1) return true;
    if (mode == 0) return !IsReachable();
    return false;
}

int CLocalAddress::MapListenPort() {
    CConnectionManager* cm = GetConnectionManager();
    if (!cm) return 1;
    const std::string lan = Ipv4ToString(GetLocalIp());
    const uint16_t port = cm->GetListenPort();
    PortMapper().QueueListenPortMapping(lan, port, PortMappingDescription(lan, port),
                                        SettingInt<Setting::EnableICF>() != 0,
                                        SettingInt<Setting::EnableUPnP>() != 0, [](uint32_t ip) {
                                            // The object is looked up when the result arrives,
                                            // because the one that queued the mapping may be gone
                                            // by then.
                                            if (CLocalAddress* local = GetLocalAddress())
                                                local->SetGatewayIp(ip);
                                        });
    return 1;
}
