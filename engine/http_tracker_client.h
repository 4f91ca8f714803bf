#pragma once
// The HTTP side of a tracker tier: builds the announce URL, sends it as a GET,
// decodes the bencoded reply and reports every outcome to the tier. The URL
// building and the reply decoding are pure functions so they can be tested
// without a network. Engine thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/tracker_manager.h"

// Everything an announce URL is built from.
struct AnnounceParams {
    std::string headUrl;
    std::string infoHash;  // 20 bytes
    std::string peerId;    // 20 bytes
    uint16_t listenPort = 0;
    // The address chosen for the NAT report (reported, else gateway, else LAN);
    // 0 when none or when reporting is off.
    uint32_t reportAddress = 0;
    uint32_t lanIp = 0;
    int64_t uploaded = 0;
    int64_t downloaded = 0;
    int64_t left = 0;
    int numWant = 0;
    int key = 0;
    TrackerEvent event = kEventNone;
    // The partner tracker's host and the fixed text of its proof; no proof
    // when the host is empty.
    std::string partnerHost;
    std::string partnerProof;
};

std::string BuildAnnounceUrl(const AnnounceParams& params);

// A decoded reply body.
struct AnnounceReply {
    enum Kind { kEmpty, kUndecodable, kFailure, kGood };
    Kind kind = kEmpty;
    std::string failureReason;
    std::string warning;  // a good reply's "warning message"
    bool hasInterval = false;
    int interval = 0;
    int minInterval = 0;
    std::vector<std::string> peerUrls;  // "btp://a.b.c.d:port/[id hex]"
    std::vector<std::string> aliases;   // as the tracker gave them
    bool peerExchangeDisabled = false;
};

// Peers that are ours (by peer id, or by address and port) are left out;
// ownIp is in network order, 0 when unknown.
AnnounceReply ParseAnnounceReply(const std::string& body,
                                 const std::function<bool(const std::string&)>& isOwnPeerId,
                                 uint32_t ownIp, uint16_t ownPort);

// An alias whose host is empty ("scheme://:port/path") gets the host of the
// tracker that returned it.
std::string FillAliasHost(const std::string& alias, const std::string& trackerUrl);

// The GET itself: CHttpRequest's interface as far as the tracker client uses it.
class IHttpAnnounceSender {
public:
    virtual ~IHttpAnnounceSender() = default;
    virtual void Start(const std::string& url, const std::string& tag, int priority) = 0;
    virtual bool IsBusy() const = 0;
    virtual void CloseConnections() = 0;
};

class CHttpTrackerClient : public IHttpTrackerClient {
public:
    CHttpTrackerClient(CTrackerTier& tier, std::unique_ptr<IHttpAnnounceSender> sender);
    ~CHttpTrackerClient() override;

    bool IsBusy() const override;
    void StartAnnounce() override;
    void CloseConnections() override;
    bool IsOutstanding() const override { return m_outstanding; }
    void OnTimedOut() override;

    std::string BuildAnnounceUrl() const;

    // The outcomes of the request.
    void OnConnectFailed(int error);
    void OnResponse(int statusCode, const std::string& body);
    // The HTTP client follows the redirect itself (and caps the hops).
    void OnRedirect(const std::string& location);
    void OnUrlError(const std::string& url);
    void OnHeaderTooLarge(const std::string& header);
    void OnBadHeader(const std::string& text);
    void OnError(const std::string& body, const std::string& message);
    // The connection failed or ended before a whole answer came (reset,
    // closed early, no answer in time): worth another try later.
    void OnTransportError(const std::string& message);
    // Every connection of the request has ended.
    void OnRequestEnded();

private:
    void OnGoodReply(const AnnounceReply& reply);

    CTrackerTier& m_tier;
    std::unique_ptr<IHttpAnnounceSender> m_sender;
    bool m_outstanding = false;
    // The https addresses already told in the log.
    std::set<std::string> m_httpsLogged;
};
