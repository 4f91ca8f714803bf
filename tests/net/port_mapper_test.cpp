// Port mapping against a UPnP gateway double on loopback: a small SOAP
// responder with a port-mapping table, handed to miniupnpc by its
// description URL (SSDP discovery is multicast).
// ctest-labels: tsan
#include "net/port_mapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http_server.h"
#include "net/local_address.h"
#include "net/net_config.h"
#include "net_test_util.h"
#include "platform/event_loop.h"
#include "tests/support/test_settings.h"

namespace {

using testsupport::CLoopbackHttpServer;
using testsupport::SeenRequest;

// One row of the gateway's table, kept as the strings the SOAP arguments carry. Rows are built by
// position, so the order of the fields matters to each initialiser below. Equality covers all six
// fields, so comparing whole tables also checks the descriptions and the order of rows.
struct Mapping {
    std::string port, protocol, client, internalPort, enabled, description;
    bool operator==(const Mapping& o) const {
        return port == o.port && protocol == o.protocol && client == o.client &&
               internalPort == o.internalPort && enabled == o.enabled &&
               description == o.description;
    }
};

// Cuts the text between the opening and closing tag by plain search, with no XML parsing or
// unescaping. For "<NewProtocol>TCP</NewProtocol>" the value starts at 13 and the closing tag is
// at 16, which leaves "TCP". A missing element gives an empty string, and a missing closing tag
// gives the rest of the body.
std::string Arg(const std::string& body, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    size_t b = body.find(open);
    if (b == std::string::npos) return {};
    b += open.size();
    return body.substr(b, body.find(close, b) - b);
}

// The gateway double. Requests are answered on the server's own thread while the test thread sets
// up and reads the state, so both sides go through m_lock and the readers hand out copies. The
// table outlives each request, so a test can fill it, let the mapper work on it and compare the
// result.
class CFakeGateway {
public:
    // The server starts its thread in its constructor and that thread calls back into this object.
    // As the last member it is built after the lock and the table the callback uses.
    CFakeGateway() : m_server([this](const SeenRequest& r, int fd) { return Answer(r, fd); }) {}

    std::string DescriptionUrl() const { return m_server.Url("/rootDesc.xml"); }

    void SetTable(std::vector<Mapping> table) {
        std::lock_guard g(m_lock);
        m_table = std::move(table);
    }
    std::vector<Mapping> Table() const {
        std::lock_guard g(m_lock);
        return m_table;
    }
    void SetExternalAddress(std::string a) {
        std::lock_guard g(m_lock);
        m_external = std::move(a);
    }
    void RefuseAdds(bool refuse) {
        std::lock_guard g(m_lock);
        m_refuseAdds = refuse;
    }
    // Holds every connection open without an answer.
    void Stall(bool stall) {
        std::lock_guard g(m_lock);
        m_stall = stall;
    }
    // The SOAP actions called, in order.
    std::vector<std::string> Actions() const {
        std::lock_guard g(m_lock);
        return m_actions;
    }

private:
    static constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

    // The length is counted from the body, so the client knows where the answer ends; the close
    // header agrees with Answer, which closes the connection after sending.
    static std::string Http(const std::string& status, const std::string& body) {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string Envelope(const std::string& inner) {
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
               inner + "</s:Body></s:Envelope>";
    }
    static std::string Reply(const std::string& action, const std::string& args = "") {
        return Http("200 OK", Envelope("<u:" + action + "Response xmlns:u=\"" + kService + "\">" +
                                       args + "</u:" + action + "Response>"));
    }
    // A UPnP error travels as HTTP 500 with the code inside the SOAP fault, and the client reads
    // the code from there.
    static std::string Fault(int code) {
        return Http("500 Internal Server Error",
                    Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                             "</faultstring><detail><UPnPError "
                             "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                             std::to_string(code) +
                             "</errorCode><errorDescription>x</errorDescription></UPnPError>"
                             "</detail></s:Fault>"));
    }
    // The parts the tests depend on are the WANIPConnection service, whose control URL must be the
    // /ctl that Handle accepts, and the friendly name, manufacturer and model URL, which reappear
    // word for word in the "Found" status line.
    static std::string Description() {
        return Http("200 OK",
                    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
                    "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
                    "<friendlyName>Loopback Gateway</friendlyName><manufacturer>Test Works"
                    "</manufacturer><modelURL>http://127.0.0.1/model</modelURL><deviceList><device>"
                    "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList>"
                    "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"
                    "</serviceType><serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
                    "<controlURL>/cif</controlURL><eventSubURL>/cifevt</eventSubURL>"
                    "<SCPDURL>/cif.xml</SCPDURL></service></serviceList><deviceList><device>"
                    "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
                    "<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                    "WANIPConnection:1</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1"
                    "</serviceId><controlURL>/ctl</controlURL><eventSubURL>/evt</eventSubURL>"
                    "<SCPDURL>/ipc.xml</SCPDURL></service></serviceList></device></deviceList>"
                    "</device></deviceList></device></root>");
    }

    CLoopbackHttpServer::After Answer(const SeenRequest& r, int fd) {
        {
            // The lock has a scope of its own because Handle takes it again, and a std::mutex
            // locked twice by one thread would deadlock. With KeepOpen the server holds the
            // connection until its destructor, so the client sees neither data nor an end of
            // stream.
            std::lock_guard g(m_lock);
            if (m_stall) return CLoopbackHttpServer::After::KeepOpen;
        }
        CLoopbackHttpServer::Send(fd, Handle(r));
        return CLoopbackHttpServer::After::Close;
    }

    // Serves the description on GET and SOAP calls on POST to /ctl; other requests get a 404 and
    // are not recorded as actions.
    std::string Handle(const SeenRequest& r) {
        if (r.method == "GET" && r.target == "/rootDesc.xml") return Description();
        if (r.method != "POST" || r.target != "/ctl") return Http("404 Not Found", "");
        std::string soapAction = r.Header("soapaction");
        // The header looks like "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping",
        // quotes included; the part after '#' is taken and the closing quote erased. Without a
        // '#', npos + 1 wraps to 0 and the whole header becomes the action, which ends in the 401
        // fault below.
        std::string action = soapAction.substr(soapAction.find('#') + 1);
        action.erase(std::remove(action.begin(), action.end(), '"'), action.end());
        std::lock_guard g(m_lock);
        // Recorded before the outcome is known, so calls that end in a fault show up in Actions()
        // too.
        m_actions.push_back(action);
        // A row is identified by external port and protocol together, which lets 7000 TCP and 7000
        // UDP stand side by side.
        auto find = [&](const std::string& port, const std::string& proto) {
            return std::find_if(m_table.begin(), m_table.end(), [&](const Mapping& m) {
                return m.port == port && m.protocol == proto;
            });
        };
        const std::string& b = r.body;
        if (action == "GetExternalIPAddress")
            return Reply(action, "<NewExternalIPAddress>" + m_external + "</NewExternalIPAddress>");
        if (action == "GetGenericPortMappingEntry") {
            // The leading "0" keeps std::stoul from throwing on a missing argument: empty text
            // becomes "0" and "3" becomes "03", still 3.
            size_t i = size_t(std::stoul("0" + Arg(b, "NewPortMappingIndex")));
            // A client that reads the entries by rising index learns from this fault that it has
            // passed the last one.
            if (i >= m_table.size()) return Fault(713);
            const Mapping& m = m_table[i];
            return Reply(action, "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + m.port +
                                     "</NewExternalPort><NewProtocol>" + m.protocol +
                                     "</NewProtocol><NewInternalPort>" + m.internalPort +
                                     "</NewInternalPort><NewInternalClient>" + m.client +
                                     "</NewInternalClient><NewEnabled>" + m.enabled +
                                     "</NewEnabled><NewPortMappingDescription>" + m.description +
                                     "</NewPortMappingDescription><NewLeaseDuration>0"
                                     "</NewLeaseDuration>");
        }
        if (action == "DeletePortMapping") {
            auto it = find(Arg(b, "NewExternalPort"), Arg(b, "NewProtocol"));
            if (it == m_table.end()) return Fault(714);
            m_table.erase(it);
            return Reply(action);
        }
        if (action == "AddPortMapping") {
            if (m_refuseAdds) return Fault(718);
            Mapping m{Arg(b, "NewExternalPort"),   Arg(b, "NewProtocol"),
                      Arg(b, "NewInternalClient"), Arg(b, "NewInternalPort"),
                      Arg(b, "NewEnabled"),        Arg(b, "NewPortMappingDescription")};
            auto it = find(m.port, m.protocol);
            // A row that belongs to another client is not overwritten, so the mapper has to delete
            // it before its add can succeed. A row of the same client is replaced in place and
            // keeps its position in the table.
            if (it != m_table.end() && it->client != m.client) return Fault(718);
            if (it != m_table.end())
                *it = m;
            else
                m_table.push_back(m);
            return Reply(action);
        }
        return Fault(401);
    }

    mutable std::mutex m_lock;
    std::vector<Mapping> m_table;
    std::vector<std::string> m_actions;
    std::string m_external = "203.0.113.7";
    bool m_refuseAdds = false;
    bool m_stall = false;
    CLoopbackHttpServer m_server;  // last: stops before the table goes
};

constexpr const char* kStatus = "UPnP Status: ";
const std::string kDescription = "Halvern (127.0.0.2:7000) 7000 TCP";

// Empties the whole engine log, keeps the lines that start with the UPnP prefix and cuts the
// prefix off. The other lines are lost, so a test that also needs those takes the log itself.
std::vector<std::string> UPnPLines() {
    std::vector<std::string> out;
    for (auto& line : netcfg::TakeLogLines())
        if (line.rfind(kStatus, 0) == 0) out.push_back(line.substr(strlen(kStatus)));
    return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Members are destroyed in reverse order, so the mapper goes first, while the gateway it talks to
// and the log it writes to still exist.
class PortMapperTest : public ::testing::Test {
protected:
    void SetUp() override { m_mapper.SetGatewayDescriptionUrl(m_gateway.DescriptionUrl()); }
    testsupport::CTestSettings m_settings;  // also keeps the log the lines are read from
    CFakeGateway m_gateway;
    CPortMapper m_mapper;
};

// The row expected after port 7000 has been mapped: the same port inside and outside, and enabled.
Mapping Ours(const std::string& client = "127.0.0.2",
             const std::string& description = kDescription) {
    return {"7000", "TCP", client, "7000", "1", description};
}

// One line of the decision table: the gateway's state before the request, then the status lines,
// the table and the active flag expected after it.
struct DecisionCase {
    const char* name;
    std::vector<Mapping> before;
    bool refuseAdds;
    std::vector<std::string> lines;  // UPnP status lines after "WAN IP", in order
    std::vector<Mapping> after;
    bool active;
};

TEST_F(PortMapperTest, FollowsTheDecisionTableForAnExistingEntry) {
    // Each of these differs from our wanted row in the point its case is about: the client, the
    // enabled flag, the internal port or the protocol.
    const Mapping other{"7000", "TCP", "10.0.0.9", "7000", "1", "someone else"};
    const Mapping ourDisabled{"7000", "TCP", "127.0.0.2", "7000", "0", "old"};
    const Mapping ourOtherPort{"7000", "TCP", "127.0.0.2", "7100", "1", "old"};
    const Mapping udp{"7000", "UDP", "10.0.0.9", "7000", "1", "udp"};
    const DecisionCase cases[] = {
        {"empty table", {}, false, {"Port Mapping Added!"}, {Ours()}, true},
        {"entry of another machine",
         {other},
         false,
         {"Existed Port Mapping Released!", "Port Mapping Added!"},
         {Ours()},
         true},
        {"our entry, enabled",
         {Ours("127.0.0.2", "kept")},
         false,
         {"Port Mapping Existed!"},
         {Ours("127.0.0.2", "kept")},
         true},
        {"our entry, disabled",
         {ourDisabled},
         false,
         {"Existed Port Mapping Released!", "Port Mapping Added!"},
         {Ours()},
         true},
        {"our entry, other internal port",
         {ourOtherPort},
         false,
         {"Existed Port Mapping Released!", "Port Mapping Added!"},
         {Ours()},
         true},
        {"same port, other protocol", {udp}, false, {"Port Mapping Added!"}, {udp, Ours()}, true},
        {"gateway refuses", {}, true, {"Error occur when Adding Port Mapping!"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mapper for each case, in place of the fixture's: one that still held the mapping
        // of the case before would release it first and add lines of its own.
        CPortMapper mapper;
        mapper.SetGatewayDescriptionUrl(m_gateway.DescriptionUrl());
        m_gateway.SetTable(c.before);
        m_gateway.RefuseAdds(c.refuseAdds);
        // Lines left from earlier would shift the fixed positions checked below.
        netcfg::TakeLogLines();
        // True even in the case where the gateway refuses, so the result does not say that a
        // mapping exists; IsUPnPMappingActive does.
        EXPECT_TRUE(
            mapper.RequestUPnPMapping(CPortMapper::kTcp, 7000, "127.0.0.2", 7000, kDescription));
        std::vector<std::string> lines = UPnPLines();
        // An assertion that ends the test, because the indexing and the begin() + 3 below would
        // run past a shorter list.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Found Loopback Gateway [Test Works]  [http://127.0.0.1/model] ");
        EXPECT_EQ(lines[1], "Found Service: WANIPConnection");
        EXPECT_EQ(lines[2], "WAN IP: 203.0.113.7");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.lines);
        EXPECT_EQ(m_gateway.Table(), c.after);
        EXPECT_EQ(mapper.IsUPnPMappingActive(), c.active);
        EXPECT_FALSE(mapper.IsUPnPBusy());
        EXPECT_EQ(mapper.GetUPnPExternalAddress(), "203.0.113.7");
    }
}

TEST_F(PortMapperTest, AGatewayOnThisMachineGetsTheLoopbackMapping) {
    m_gateway.SetExternalAddress("127.0.0.2");
    m_mapper.RequestUPnPMapping(CPortMapper::kTcp, 7000, "127.0.0.2", 7000, kDescription);
    EXPECT_EQ(m_gateway.Table(), std::vector<Mapping>{Ours("127.0.0.1", "Halvern 7000 TCP")});
    // Asked again, the loopback entry is recognised as ours.
    netcfg::TakeLogLines();
    m_mapper.RequestUPnPMapping(CPortMapper::kTcp, 7000, "127.0.0.2", 7000, kDescription);
    EXPECT_TRUE(Contains(UPnPLines(), "Port Mapping Existed!"));
}

TEST_F(PortMapperTest, ANewPortReplacesTheActiveMappingAndTheReleaseRemovesIt) {
    m_mapper.RequestUPnPMapping(CPortMapper::kTcp, 7000, "127.0.0.2", 7000, kDescription);
    ASSERT_TRUE(m_mapper.IsUPnPMappingActive());
    netcfg::TakeLogLines();

    const std::string moved = "Halvern (127.0.0.2:7001) 7001 TCP";
    // The mapper still holds 7000 here. It has to release that row before adding 7001, or the
    // gateway would keep forwarding a port nobody uses; the single row expected below proves that
    // it did.
    m_mapper.RequestUPnPMapping(CPortMapper::kTcp, 7001, "127.0.0.2", 7001, moved);
    std::vector<std::string> lines = UPnPLines();
    EXPECT_TRUE(Contains(lines, "Port Mapping Released!"));
    EXPECT_TRUE(Contains(lines, "Port Mapping Added!"));
    EXPECT_EQ(m_gateway.Table(),
              (std::vector<Mapping>{{"7001", "TCP", "127.0.0.2", "7001", "1", moved}}));

    // The release deletes and adds nothing.
    m_mapper.QueueRelease();
    // The release runs on the worker, so the log and the table can be judged only after this wait
    // has succeeded.
    ASSERT_TRUE(m_mapper.WaitForRelease(10000));
    EXPECT_TRUE(Contains(UPnPLines(), "Port Mapping Released!"));
    EXPECT_TRUE(m_gateway.Table().empty());
    EXPECT_FALSE(m_mapper.IsUPnPMappingActive());
    // The last call being the delete shows that no add followed it.
    EXPECT_EQ(m_gateway.Actions().back(), "DeletePortMapping");

    // With nothing mapped, a release does not even look for the gateway.
    size_t actions = m_gateway.Actions().size();
    m_mapper.QueueRelease();
    ASSERT_TRUE(m_mapper.WaitForRelease(10000));
    EXPECT_EQ(m_gateway.Actions().size(), actions);
}

TEST_F(PortMapperTest, TheWorkerMapsTheListenPortAndReportsTheAbsentSystemServicesOnce) {
    // The second round finds the row the first one made, hence one "Added" and one "Existed"
    // below, while the two unsupported services are reported in the first round only.
    for (int i = 0; i < 2; ++i) {
        m_mapper.QueueFirewallPort(7000);
        m_mapper.QueueListenPortMapping("127.0.0.2", 7000, kDescription, true, true);
    }
    ASSERT_TRUE(m_mapper.WaitIdle(20000));
    // Takes the raw log, since the firewall and sharing lines lack the UPnP prefix and UPnPLines
    // would drop them.
    std::vector<std::string> all = netcfg::TakeLogLines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "Firewall Status: Not Supported."), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Connection Sharing Status: Not Supported."), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), std::string(kStatus) + "Port Mapping Added!"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), std::string(kStatus) + "Port Mapping Existed!"),
              1);
    EXPECT_EQ(m_gateway.Table(), std::vector<Mapping>{Ours()});
}

TEST_F(PortMapperTest, TheGatewaysExternalAddressIsHandedOnOnTheMainLoop) {
    platform::CEventLoop loop;
    // Installed before the job is queued, so that the loop is there when the worker has an address
    // to hand on.
    platform::SetMainLoop(&loop);
    uint32_t reported = 0;
    std::thread::id reportedOn;
    m_mapper.QueueListenPortMapping("127.0.0.2", 7000, kDescription, false, true,
                                    [&](uint32_t ip) {
                                        reported = ip;
                                        reportedOn = std::this_thread::get_id();
                                    });
    ASSERT_TRUE(m_mapper.WaitIdle(20000));
    // The worker has finished, yet the callback is still waiting in the loop, which has not run; 0
    // stands for "not reported".
    EXPECT_EQ(reported, 0u);  // not from the worker
    loop.RunUntil([&] { return reported != 0; }, 5000);
    // The loop is a local variable, so it is uninstalled before it goes out of scope.
    platform::SetMainLoop(nullptr);
    EXPECT_EQ(reported, IpFromString("203.0.113.7"));
    // The callback ran inside RunUntil on the test's thread, so the code behind it needs no
    // locking against the worker.
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
}

TEST(PortMapper, AMissingGatewayIsLoggedAndNothingIsActive) {
    // Needed although no setting is changed: it opens the log from which the status line is read.
    testsupport::CTestSettings settings;
    CReservedPort nobody;  // held and never listening: the gateway's port refuses
    CPortMapper mapper;
    mapper.SetGatewayDescriptionUrl("http://127.0.0.1:" + std::to_string(nobody.Port()) +
                                    "/rootDesc.xml");
    mapper.RequestUPnPMapping(CPortMapper::kTcp, 7000, "127.0.0.2", 7000, kDescription);
    // The only status line: without a gateway the request ends before any service or address is
    // reported.
    EXPECT_EQ(UPnPLines(), std::vector<std::string>{"device not found!"});
    EXPECT_FALSE(mapper.IsUPnPMappingActive());
    EXPECT_FALSE(mapper.IsUPnPBusy());
}

TEST_F(PortMapperTest, TheExitWaitIsBoundedWhenTheGatewayDoesNotAnswer) {
    // The mapping has to be active first, as a release with nothing mapped finishes without the
    // gateway and would not be held up. For the same reason the stall starts only after this
    // request has been answered.
    m_mapper.RequestUPnPMapping(CPortMapper::kTcp, 7000, "127.0.0.2", 7000, kDescription);
    ASSERT_TRUE(m_mapper.IsUPnPMappingActive());
    m_gateway.Stall(true);
    m_mapper.QueueRelease();
    // The release is still waiting for an answer when the 200 ms run out, so the wait returns
    // false and leaves the job running. The second wait below is for that same job; nothing is
    // queued again.
    EXPECT_FALSE(m_mapper.WaitForRelease(200));
    // The worker gives up on the silent gateway by itself, later.
    EXPECT_TRUE(m_mapper.WaitForRelease(60000));
}

}  // namespace
