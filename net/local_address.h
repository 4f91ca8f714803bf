#pragma once
// The client's own IPv4 addresses: the LAN address (the local end of its
// outgoing HTTP connections), the external address a UDP tracker reported,
// the external address the home gateway reported through port mapping, and
// whether a connection from outside the local network ever came in. Any
// thread may read or write; every field is under the object's lock, a leaf
// lock held only for the field access (and the post of SetReportedIp).
#include <cstdint>
#include <mutex>
#include <string>

// What the object needs of the layers around it. The engine provides the
// real one; tests a small fake.
class ILocalAddressServices {
public:
    virtual ~ILocalAddressServices() = default;
    // Re-announces every task's trackers (the LAN address changed).
    virtual void ReannounceAll() = 0;
    // The shared UDP endpoint is open.
    virtual bool IsUdpEndpointOpen() = 0;
    // Opens the listen port on the gateway (see CLocalAddress::MapListenPort).
    virtual void StartPortMapping(class CLocalAddress& self);
};

class CLocalAddress {
public:
    // Every address 0, not reachable. Becomes the process's object (see
    // GetLocalAddress) until it is destroyed.
    explicit CLocalAddress(ILocalAddressServices* services = nullptr);
    virtual ~CLocalAddress();
    CLocalAddress(const CLocalAddress&) = delete;
    CLocalAddress& operator=(const CLocalAddress&) = delete;

    // Addresses are IPv4 in network order; 0 = unknown.
    uint32_t GetLocalIp() const;
    void SetLocalIp(uint32_t ip);
    uint32_t GetReportedIp() const;
    // A changed value posts WanAddressChanged to the main window.
    void SetReportedIp(uint32_t ip);
    uint32_t GetGatewayIp() const;
    void SetGatewayIp(uint32_t ip);
    bool IsReachable() const;

    // The bound local address of an outgoing HTTP connection (dotted text).
    // Engine thread. "0.0.0.0" is ignored, and "127.0.0.1" once a real
    // address is known; nothing happens while the client does not listen on
    // TCP. A new address is logged; a change from one known address to
    // another re-announces; then the listen port is mapped when EnableICF or
    // EnableUPnP asks for it.
    void UpdateLocalIp(const std::string& text);
    // The first two octets of an incoming peer's address: one from outside
    // our own /16 makes us reachable (never cleared).
    void NoteIncomingAddress(uint8_t first, uint8_t second);
    // Whether NAT traversal over UDP is wanted, by EnableListeningUDP: -1
    // never, 1 always, 0 until an outside peer reached us; never while the
    // UDP endpoint is closed.
    bool NeedsUdpTraversal() const;

    // Engine thread: hands the LAN address, the listen port and the mapping
    // description to the port-mapping worker. Returns 1.
    int MapListenPort();

private:
    ILocalAddressServices* m_services;
    mutable std::mutex m_lock;
    uint32_t m_localIp = 0;
    uint32_t m_reportedIp = 0;
    uint32_t m_gatewayIp = 0;
    bool m_reachable = false;
};

// The process's object while it exists; null otherwise.
CLocalAddress* GetLocalAddress();

// The IPv4 address (network order) of a dotted text; INADDR_NONE when the
// text is not a dotted IPv4 address.
uint32_t IpFromString(const std::string& text);

// The NAT and UPnP mapping description for a LAN address and listen port:
// "Halvern (192.168.1.5:7000) 7000 TCP".
std::string PortMappingDescription(const std::string& lanAddress, unsigned port);
