// scheduler-host ui through its real binary, without a browser: who gets
// in, what is refused, and that the host stays up for the right clients.

#include "HostProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using net::ip::tcp;
using ::testing::HasSubstr;
using ::testing::Not;

// The largest WebSocket message the host takes: one request line of serve.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// A running `scheduler-host ui` and the address it printed.
class UiHost {
public:
    explicit UiHost(std::vector<std::string> extra = {}, const std::string& zone = "UTC")
    {
        std::vector<std::string> args = {"ui", "--data", data.Path()};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<HostProcess>(args, HostProcess::Environment{{"TZ", zone}});
        const auto line = process->ReadLine();
        if (!line) {
            ADD_FAILURE() << "no address printed; stderr: " << process->Errors();
            return;
        }
        url = *line;
        std::smatch match;
        const std::regex pattern(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)");
        if (!std::regex_match(url, match, pattern)) {
            ADD_FAILURE() << "unexpected first line: " << url;
            return;
        }
        port = static_cast<unsigned short>(std::stoi(match[1]));
        token = match[2];
    }

    ~UiHost()
    {
        process->Signal(SIGTERM);
        EXPECT_EQ(process->Wait(), 0) << process->Errors();
    }

    std::string OwnHost() const { return "127.0.0.1:" + std::to_string(port); }
    std::string OwnOrigin() const { return "http://" + OwnHost(); }

    TempFolder data;
    std::unique_ptr<HostProcess> process;
    std::string url;
    std::string token;
    unsigned short port = 0;
};

tcp::endpoint Endpoint(unsigned short port)
{
    return {net::ip::make_address("127.0.0.1"), port};
}

struct HttpAnswer {
    int status = 0;  // 0: the connection ended without an answer
    std::string body;
    http::fields headers;
};

HttpAnswer ReadAnswer(beast::tcp_stream& stream)
{
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code error;
    http::read(stream, buffer, response, error);
    HttpAnswer answer;
    if (!error) {
        answer.status = static_cast<int>(response.result_int());
        answer.body = response.body();
        for (const auto& field : response) {
            answer.headers.set(field.name_string(), field.value());
        }
    }
    return answer;
}

HttpAnswer Get(unsigned short port, const std::string& target, const std::string& host,
               const std::optional<std::string>& origin = std::nullopt)
{
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(Endpoint(port));
    stream.expires_after(std::chrono::seconds(30));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, host);
    if (origin) {
        request.set(http::field::origin, *origin);
    }
    http::write(stream, request);
    return ReadAnswer(stream);
}

// The answer to bytes sent as they stand, as a client that writes no
// proper HTTP sends them.
HttpAnswer Exchange(unsigned short port, const std::string& bytes)
{
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(Endpoint(port));
    stream.expires_after(std::chrono::seconds(30));
    // The host may answer and close before it has read them all.
    beast::error_code ignored;
    net::write(stream, net::buffer(bytes), ignored);
    return ReadAnswer(stream);
}

// A request that creates a daily job of the given name.
std::string CreateJobRequest(const std::string& id, const std::string& name)
{
    return R"({"id":")" + id + R"(","command":"scheduler.createjob","payload":{"name":")" + name +
           R"(","scanprofile":"Quick scan","active":"true","frequency":{"type":"daily",)"
           R"("time":"2026-01-01T09:00:00Z"}}})";
}

// A WebSocket client of the bus; Open reports whether the upgrade passed.
class BusClient {
public:
    BusClient() : socket(io) {}

    bool Open(unsigned short port, const std::string& target, const std::string& host,
              const std::optional<std::string>& origin)
    {
        beast::get_lowest_layer(socket).connect(Endpoint(port));
        beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(30));
        socket.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            if (origin) {
                request.set(http::field::origin, *origin);
            }
        }));
        beast::error_code error;
        socket.handshake(host, target, error);
        beast::get_lowest_layer(socket).expires_never();
        return !error;
    }

    void Send(const std::string& text)
    {
        socket.text(true);
        socket.write(net::buffer(text));
    }

    // The next message, or nullopt when the connection ended.
    std::optional<std::string> Receive()
    {
        beast::flat_buffer buffer;
        beast::error_code error;
        beast::get_lowest_layer(socket).expires_after(std::chrono::seconds(60));
        socket.read(buffer, error);
        if (error) {
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }

    // The reply to the request of the given id, the messages before it
    // passed over; nullopt when the connection ended first.
    std::optional<std::string> ReplyTo(const std::string& id)
    {
        for (auto message = Receive(); message; message = Receive()) {
            if (message->find("\"replyto\":\"" + id + "\"") != std::string::npos) {
                return message;
            }
        }
        return std::nullopt;
    }

    // The reply to a getjoblist request: proof that the bus answers.
    bool ListsJobs()
    {
        Send(R"({"id":"probe","command":"scheduler.getjoblist"})");
        const auto reply = ReplyTo("probe");
        return reply && reply->find("\"success\":\"true\"") != std::string::npos;
    }

private:
    net::io_context io;
    websocket::stream<beast::tcp_stream> socket;
};

TEST(UiSecurityTest, ListensOnLoopbackWithAFreshTokenPerRun)
{
    UiHost first;
    UiHost second;
    ASSERT_NE(first.port, 0);
    EXPECT_NE(first.token, second.token);
    EXPECT_NE(first.port, second.port);
    // Nothing on the other addresses of this machine: the listening socket
    // is bound to 127.0.0.1 alone.
    net::io_context io;
    tcp::socket probe(io);
    beast::error_code error;
    probe.connect({net::ip::make_address("127.0.0.2"), first.port}, error);
    EXPECT_TRUE(error) << "reachable on 127.0.0.2";
}

TEST(UiSecurityTest, RequestsWithoutTheRightTokenOrHostAreRefused)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    const std::string wrong(host.token.size(), host.token[0] == 'a' ? 'b' : 'a');
    struct Case {
        const char* name;
        std::string target;
        std::string hostHeader;
        int status;
    };
    const Case cases[] = {
        {"the page with the token", "/?token=" + host.token, host.OwnHost(), 200},
        {"localhost names loopback too", "/?token=" + host.token, "localhost:" + std::to_string(host.port), 200},
        {"a file of the page", "/app.js?token=" + host.token, host.OwnHost(), 200},
        {"the profiles", "/profiles?token=" + host.token, host.OwnHost(), 200},
        {"an unknown path", "/nothing?token=" + host.token, host.OwnHost(), 404},
        {"no token", "/", host.OwnHost(), 403},
        {"no token for a file", "/app.js", host.OwnHost(), 403},
        {"no token for the profiles", "/profiles", host.OwnHost(), 403},
        {"no token for the clock", "/clock?from=0&to=0", host.OwnHost(), 403},
        {"an empty token", "/?token=", host.OwnHost(), 403},
        {"a wrong token", "/?token=" + wrong, host.OwnHost(), 403},
        {"a token cut short", "/?token=" + host.token.substr(1), host.OwnHost(), 403},
        {"the token under another name", "/?tokens=" + host.token, host.OwnHost(), 403},
        {"a foreign host (DNS rebinding)", "/?token=" + host.token, "attacker.example:" + std::to_string(host.port), 403},
        {"the right address on another port", "/?token=" + host.token, "127.0.0.1:1", 403},
        {"no host", "/?token=" + host.token, "", 403},
        {"the bus without an upgrade", "/bus?token=" + host.token, host.OwnHost(), 403},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const HttpAnswer answer = Get(host.port, row.target, row.hostHeader);
        EXPECT_EQ(answer.status, row.status);
        if (row.status == 403) {
            EXPECT_THAT(answer.body, Not(HasSubstr(host.token)));
        }
    }

    const HttpAnswer page = Get(host.port, "/?token=" + host.token, host.OwnHost());
    const std::string policy(page.headers["Content-Security-Policy"]);
    EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
    EXPECT_THAT(policy, HasSubstr("script-src 'self'"));
    EXPECT_THAT(policy, Not(HasSubstr("unsafe-inline")));
    EXPECT_EQ(page.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(page.headers["Referrer-Policy"], "no-referrer");
    // The page names its files with the token; it holds no inline script.
    EXPECT_THAT(page.body, HasSubstr("/app.js?token=" + host.token));
    EXPECT_THAT(page.body, Not(HasSubstr("<script>")));

    const HttpAnswer profiles = Get(host.port, "/profiles?token=" + host.token, host.OwnHost());
    EXPECT_EQ(profiles.body, R"(["Custom scan","Full scan","Quick scan"])");
    EXPECT_THAT(host.process->Errors(), Not(HasSubstr(host.token)));
}

// A request the host cannot read as one request for the page is told why,
// and its connection closes: nothing that follows it is read as a request.
TEST(UiSecurityTest, RequestsThatCannotBeReadAreToldWhyAndTheirConnectionCloses)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    const std::string start = "GET /?token=" + host.token + " HTTP/1.1\r\n";
    const std::string own = "Host: " + host.OwnHost() + "\r\n";
    const std::string noBody = "a request here carries no body\n";
    const std::string malformed = "the request is not well-formed HTTP/1.1\n";
    const std::string twoHosts = "the request names its host more than once\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"a body", "POST /?token=" + host.token + " HTTP/1.1\r\n" + own + "Content-Length: 5\r\n\r\nhello", 413,
         noBody},
        {"a body in chunks", start + own + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413, noBody},
        {"a length beside chunks",
         start + own + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400,
         malformed},
        {"two lengths", start + own + "Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", 400, malformed},
        {"not HTTP", "HELLO\r\n\r\n", 400, malformed},
        {"lines ended by LF alone", "GET /?token=" + host.token + " HTTP/1.1\nHost: " + host.OwnHost() + "\n\n", 400,
         malformed},
        {"a NUL in a field", start + own + "X-Pad: a" + std::string(1, '\0') + "b\r\n\r\n", 400, malformed},
        {"a foreign host after the own one", start + own + "Host: attacker.example\r\n\r\n", 400, twoHosts},
        {"the own host twice", start + own + own + "\r\n", 400, twoHosts},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const HttpAnswer answer = Exchange(host.port, row.bytes);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.body, row.body);
        EXPECT_EQ(std::string(answer.headers["Connection"]), "close");
    }
    // An empty body in chunks is no body.
    const HttpAnswer empty = Exchange(host.port, start + own + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(empty.status, 200);
}

// The host's offsets from UTC, which the page needs to place the host's
// starts in a browser's zone, with the zone's abbreviations where they are
// letters.
TEST(UiSecurityTest, TheClockGivesTheHostZonesOffsetsAndItsChanges)
{
    const auto entry = [](const char* at, int minutes, const char* abbreviation) {
        return std::string("[") + at + "," + std::to_string(minutes) + ",\"" + abbreviation + "\"]";
    };
    struct Case {
        const char* name;
        const char* zone;
        const char* query;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        // 2026-03-25 to 2026-04-05; the change at 01:00 UTC on 29 March.
        {"spring forward", "Europe/Berlin", "from=1774396800000&to=1775347200000",
         {entry("1774396800000", 60, "CET"), entry("1774746000000", 120, "CEST")}},
        // 2026-10-20 to 2026-11-20; back at 01:00 UTC on 25 October.
        {"fall back", "Europe/Berlin", "from=1792454400000&to=1795132800000",
         {entry("1792454400000", 120, "CEST"), entry("1792890000000", 60, "CET")}},
        // Lord Howe moves by half an hour, at 02:00 local (15:30 UTC the day
        // before) on 4 October 2026: within an hour of the start, which is
        // taken to its minute.
        {"half an hour, mid-hour", "Australia/Lord_Howe", "from=1790812800999&to=1791158400000",
         {entry("1790812800000", 630, ""), entry("1791041400000", 660, "")}},
        {"no change, behind UTC by a half hour", "America/St_Johns", "from=1767225600000&to=1767830400000",
         {entry("1767225600000", -210, "NST")}},
        {"the last instant answered", "UTC", "from=253370764800000&to=253370764800000",
         {entry("253370764800000", 0, "UTC")}},
        {"before 1970", "UTC", "from=-11612937600000&to=-11612937600000", {entry("-11612937600000", 0, "UTC")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        UiHost host({}, row.zone);
        ASSERT_NE(host.port, 0);
        const HttpAnswer answer = Get(host.port, std::string("/clock?token=") + host.token + "&" + row.query,
                                      host.OwnHost());
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::string expected = "{\"offsets\":[";
        for (const auto& text : row.entries) {
            expected += (expected.back() == '[' ? "" : ",") + text;
        }
        EXPECT_EQ(answer.body, expected + "]}");
        EXPECT_EQ(answer.headers["Content-Type"], "application/json; charset=utf-8");
    }

    UiHost host;
    ASSERT_NE(host.port, 0);
    const std::string span = "the span of the zone's offsets must run forwards, within 31 days and the years 1602 to 9998\n";
    const std::string number = "from and to must be milliseconds since 1970 (UTC)\n";
    const struct {
        const char* name;
        const char* query;
        const std::string& body;
    } refused[] = {
        {"no span", "", number},
        {"no end", "&from=0", number},
        {"not a number", "&from=0&to=1e3", number},
        {"a sign alone", "&from=-&to=0", number},
        {"too many digits to be an instant", "&from=0&to=9999999999999999", number},
        {"backwards", "&from=1000&to=999", span},
        {"longer than 31 days", "&from=0&to=2678400001", span},
        {"after 9998", "&from=253370764800000&to=253370764800001", span},
        {"before 1602", "&from=-11612937600001&to=0", span},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        const HttpAnswer answer = Get(host.port, "/clock?token=" + host.token + row.query, host.OwnHost());
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, row.body);
    }
    // Exactly 31 days is answered.
    EXPECT_EQ(Get(host.port, "/clock?token=" + host.token + "&from=0&to=2678400000", host.OwnHost()).status, 200);
}

TEST(UiSecurityTest, TheBusOpensOnlyToThePagesOwnOrigin)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    const std::string bus = "/bus?token=" + host.token;
    struct Case {
        const char* name;
        std::string target;
        std::string hostHeader;
        std::optional<std::string> origin;
        bool opens;
    };
    const Case cases[] = {
        {"the page's own origin", bus, host.OwnHost(), host.OwnOrigin(), true},
        {"a foreign origin", bus, host.OwnHost(), std::string("http://attacker.example"), false},
        {"the own address on another port", bus, host.OwnHost(), std::string("http://127.0.0.1:1"), false},
        {"https instead of http", bus, host.OwnHost(), "https://" + host.OwnHost(), false},
        {"a null origin", bus, host.OwnHost(), std::string("null"), false},
        {"no origin", bus, host.OwnHost(), std::nullopt, false},
        {"a foreign host with its own origin", bus, "attacker.example:" + std::to_string(host.port),
         "http://attacker.example:" + std::to_string(host.port), false},
        {"no token", "/bus", host.OwnHost(), host.OwnOrigin(), false},
        {"a wrong token", "/bus?token=0", host.OwnHost(), host.OwnOrigin(), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        BusClient client;
        const bool opened = client.Open(host.port, row.target, row.hostHeader, row.origin);
        EXPECT_EQ(opened, row.opens);
        if (opened) {
            EXPECT_TRUE(client.ListsJobs());
        }
    }
}

TEST(UiSecurityTest, AnOversizedMessageOrHeaderEndsOnlyItsOwnConnection)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    BusClient bystander;
    ASSERT_TRUE(bystander.Open(host.port, "/bus?token=" + host.token, host.OwnHost(), host.OwnOrigin()));

    BusClient sender;
    ASSERT_TRUE(sender.Open(host.port, "/bus?token=" + host.token, host.OwnHost(), host.OwnOrigin()));
    std::string huge = R"({"command":"scheduler.getjoblist","payload":{"pad":")";
    huge.append(kMaxMessageBytes, 'x');
    huge += "\"}}";
    sender.Send(huge);
    EXPECT_EQ(sender.Receive(), std::nullopt);

    // An HTTP request whose header is too long is told so.
    const std::string longTarget = "/?token=" + host.token + "&pad=" + std::string(64 * 1024, 'y');
    const HttpAnswer tooLong = Get(host.port, longTarget, host.OwnHost());
    EXPECT_EQ(tooLong.status, 431);
    EXPECT_EQ(tooLong.body, "the request's header is larger than 8 KiB\n");

    // A message that is no request gets a failure reply, and the
    // connection goes on.
    bystander.Send("not json");
    const auto refused = bystander.Receive();
    ASSERT_TRUE(refused);
    EXPECT_THAT(*refused, HasSubstr("\"success\":\"false\""));
    EXPECT_TRUE(bystander.ListsJobs());
    BusClient newcomer;
    ASSERT_TRUE(newcomer.Open(host.port, "/bus?token=" + host.token, host.OwnHost(), host.OwnOrigin()));
    EXPECT_TRUE(newcomer.ListsJobs());
}

TEST(UiSecurityTest, AFloodOfConnectionsWithoutTheTokenDoesNotLockOutTheRightClient)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    BusClient before;
    ASSERT_TRUE(before.Open(host.port, "/bus?token=" + host.token, host.OwnHost(), host.OwnOrigin()));

    net::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> flood;
    const std::string partial = "GET / HTTP/1.1\r\nHost: " + host.OwnHost() + "\r\n";
    for (int i = 0; i < 300; ++i) {
        auto socket = std::make_unique<tcp::socket>(io);
        beast::error_code error;
        socket->connect(Endpoint(host.port), error);
        if (!error && i % 2 == 0) {
            // Half of them start a request and never finish it.
            net::write(*socket, net::buffer(partial), error);
        }
        flood.push_back(std::move(socket));
    }

    EXPECT_TRUE(before.ListsJobs());
    EXPECT_EQ(Get(host.port, "/?token=" + host.token, host.OwnHost()).status, 200);
    BusClient after;
    ASSERT_TRUE(after.Open(host.port, "/bus?token=" + host.token, host.OwnHost(), host.OwnOrigin()));
    EXPECT_TRUE(after.ListsJobs());
}

// Pages that go while their requests are still served, as others come and
// go: the replies owed to them are dropped, and the host serves on and ends
// cleanly. (A session whose last holder was a worker once ended on that
// worker's thread and edited the open connections beside the network thread;
// the thread sanitizer reports that, and the list could break.)
TEST(UiSecurityTest, PagesThatLeaveWithRepliesOwedLeaveTheHostWhole)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    constexpr int kLeavers = 4;
    constexpr int kVisits = 150;
    const std::string bus = "/bus?token=" + host.token;
    // Per client thread: the pages that got in, and the first failure.
    std::vector<int> opened(kLeavers + 1, 0);
    std::vector<std::string> failures(kLeavers + 1);
    std::vector<std::thread> clients;
    for (int c = 0; c < kLeavers; ++c) {
        clients.emplace_back([&, c] {
            try {
                for (int visit = 0; visit < kVisits; ++visit) {
                    BusClient page;
                    if (!page.Open(host.port, bus, host.OwnHost(), host.OwnOrigin())) {
                        continue;
                    }
                    ++opened[c];
                    // A change, whose event goes to every page, and lists.
                    page.Send(CreateJobRequest("leaving-change",
                                               "visit " + std::to_string(c) + "-" + std::to_string(visit)));
                    for (int r = 0; r < 3; ++r) {
                        page.Send(R"({"id":"leaving-)" + std::to_string(r) + R"(","command":"scheduler.getjoblist"})");
                    }
                    // Its change answered (so that what pages leave behind
                    // stays bounded), then gone without a closing handshake,
                    // with the lists still owed.
                    page.ReplyTo("leaving-change");
                }
            } catch (const std::exception& e) {
                failures[c] = e.what();
            }
        });
    }
    // Plain requests meanwhile: connections that the network thread adds
    // and removes.
    clients.emplace_back([&] {
        try {
            for (int visit = 0; visit < kVisits; ++visit) {
                if (Get(host.port, "/?token=" + host.token, host.OwnHost()).status == 200) {
                    ++opened[kLeavers];
                }
            }
        } catch (const std::exception& e) {
            failures[kLeavers] = e.what();
        }
    });
    for (auto& client : clients) {
        client.join();
    }
    for (int c = 0; c <= kLeavers; ++c) {
        EXPECT_EQ(failures[c], "") << "client " << c;
        EXPECT_GT(opened[c], 0) << "client " << c;
    }
    BusClient stayer;
    ASSERT_TRUE(stayer.Open(host.port, bus, host.OwnHost(), host.OwnOrigin()));
    EXPECT_TRUE(stayer.ListsJobs());
}

TEST(UiSecurityTest, PagesOpenAtOnceHaveRequestIdsOfTheirOwn)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    const std::string bus = "/bus?token=" + host.token;
    // Jobs enough that a list takes a while, so that the pages' requests of
    // the same ids wait for their replies at the same time.
    {
        BusClient setup;
        ASSERT_TRUE(setup.Open(host.port, bus, host.OwnHost(), host.OwnOrigin()));
        const std::string longName(1000, 'n');
        for (int i = 0; i < 40; ++i) {
            const std::string id = "make-" + std::to_string(i);
            setup.Send(CreateJobRequest(id, longName + std::to_string(i)));
            const auto message = setup.ReplyTo(id);
            ASSERT_TRUE(message);
            ASSERT_THAT(*message, HasSubstr("\"success\":\"true\""));
        }
    }
    // Each page numbers its requests from 1, as the page does; as many at
    // once as the host lets one page have.
    constexpr int kPages = 3;
    constexpr int kRounds = 10;
    constexpr int kAtOnce = 8;
    std::vector<std::string> failures(kPages);
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p) {
        pages.emplace_back([&, p] {
            try {
                BusClient page;
                if (!page.Open(host.port, bus, host.OwnHost(), host.OwnOrigin())) {
                    failures[p] = "not connected";
                    return;
                }
                for (int round = 0; round < kRounds && failures[p].empty(); ++round) {
                    for (int r = 1; r <= kAtOnce; ++r) {
                        page.Send(R"({"id":"ui-)" + std::to_string(r) + R"(","command":"scheduler.getjoblist"})");
                    }
                    for (int answered = 0; answered < kAtOnce;) {
                        const auto message = page.Receive();
                        if (!message) {
                            failures[p] = "the connection ended";
                            return;
                        }
                        if (message->find("\"replyto\":\"ui-") == std::string::npos) {
                            continue;
                        }
                        ++answered;
                        if (message->find("\"success\":\"true\"") == std::string::npos) {
                            failures[p] = message->substr(0, 300);
                        }
                    }
                }
            } catch (const std::exception& e) {
                failures[p] = e.what();
            }
        });
    }
    for (auto& page : pages) {
        page.join();
    }
    for (int p = 0; p < kPages; ++p) {
        EXPECT_EQ(failures[p], "") << "page " << p;
    }
}

// An id is the client's own text, whatever it holds, as on serve: one with
// a NUL comes back whole, and is not taken for another that begins alike.
TEST(UiSecurityTest, ARequestIdComesBackWholeWhateverItHolds)
{
    UiHost host;
    ASSERT_NE(host.port, 0);
    BusClient page;
    ASSERT_TRUE(page.Open(host.port, "/bus?token=" + host.token, host.OwnHost(), host.OwnOrigin()));
    // As the JSON of the request and of its reply writes them.
    const std::set<std::string> ids = {R"(x\u0000one)", R"(x\u0000two)"};
    for (const auto& id : ids) {
        page.Send(R"({"id":")" + id + R"(","command":"scheduler.getjoblist"})");
    }
    std::set<std::string> answered;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto message = page.Receive();
        ASSERT_TRUE(message);
        EXPECT_THAT(*message, HasSubstr("\"success\":\"true\"")) << *message;
        const std::string key = "\"replyto\":\"";
        const auto start = message->find(key);
        ASSERT_NE(start, std::string::npos) << *message;
        const auto end = message->find('"', start + key.size());
        answered.insert(message->substr(start + key.size(), end - start - key.size()));
    }
    EXPECT_EQ(answered, ids);
}

TEST(UiSecurityTest, AListenAddressIsCheckedAndOneBeyondLoopbackIsWarnedOf)
{
    struct Case {
        const char* listen;
    };
    const Case bad[] = {{"127.0.0.1"}, {"127.0.0.1:"}, {"127.0.0.1:65536"}, {"127.0.0.1:-1"},
                        {"localhost:8080"}, {"::1:8080"}, {"[127.0.0.1]:8080"}, {"1.2.3:80"}};
    for (const auto& row : bad) {
        SCOPED_TRACE(row.listen);
        TempFolder data;
        const HostResult result = RunHost({"ui", "--data", data.Path(), "--listen", row.listen});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_THAT(result.err, HasSubstr("--listen"));
        EXPECT_EQ(result.out, "");
    }

    UiHost loopback({"--listen", "127.0.0.1:0"});
    EXPECT_NE(loopback.port, 0);
    EXPECT_THAT(loopback.process->Errors(), Not(HasSubstr("warning")));

    TempFolder data;
    HostProcess everywhere({"ui", "--data", data.Path(), "--listen", "0.0.0.0:0"});
    const auto line = everywhere.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_THAT(*line, ::testing::StartsWith("http://127.0.0.1:"));
    everywhere.Signal(SIGTERM);
    EXPECT_EQ(everywhere.Wait(), 0);
    EXPECT_THAT(everywhere.Errors(), HasSubstr("warning: listening on 0.0.0.0, which is not a loopback address"));
}

// The change made elsewhere reaches both kinds of client as one event; a
// change made through the host gives the plug-in's event and no second one.
TEST(UiSecurityTest, ChangesMadeElsewhereReachServeAndUiClientsOnce)
{
    UiHost ui;
    ASSERT_NE(ui.port, 0);
    BusClient page;
    ASSERT_TRUE(page.Open(ui.port, "/bus?token=" + ui.token, ui.OwnHost(), ui.OwnOrigin()));
    HostProcess serve({"serve", "--data", ui.data.Path()}, HostProcess::Environment{{"TZ", "UTC"}});
    // Its first reply comes once it watches the jobs.
    serve.Write("{\"id\":\"ready\",\"command\":\"scheduler.getjoblist\"}\n");
    const auto ready = serve.ReadLine();
    ASSERT_TRUE(ready);
    ASSERT_THAT(*ready, HasSubstr("\"replyto\":\"ready\""));

    const auto create = [&](const std::string& name) {
        const HostResult result = RunHost({"--data", ui.data.Path(), "create", "--name", name, "--profile",
                                           "Quick scan", "--daily", "--time", "08:00"},
                                          "", HostProcess::Environment{{"TZ", "UTC"}});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    };
    create("first");
    const auto seen = page.Receive();
    ASSERT_TRUE(seen);
    EXPECT_THAT(*seen, HasSubstr("\"msg\":\"joblistchanged\""));
    EXPECT_THAT(*seen, HasSubstr("\"name\":\"first\""));
    const auto line = serve.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_THAT(*line, HasSubstr("\"msg\":\"joblistchanged\""));
    EXPECT_THAT(*line, HasSubstr("\"name\":\"first\""));

    // Through the page: the reply, then exactly one event; the next event
    // the page sees is the next change made elsewhere.
    page.Send(CreateJobRequest("own", "own"));
    const auto reply = page.Receive();
    ASSERT_TRUE(reply);
    EXPECT_THAT(*reply, HasSubstr("\"replyto\":\"own\""));
    const auto ownEvent = page.Receive();
    ASSERT_TRUE(ownEvent);
    EXPECT_THAT(*ownEvent, HasSubstr("\"name\":\"own\""));
    create("second");
    const auto next = page.Receive();
    ASSERT_TRUE(next);
    EXPECT_THAT(*next, HasSubstr("\"name\":\"second\""));

    // serve heard of the page's change (made by another process) and of the
    // second, each list once: perhaps both in one event, never one twice.
    std::vector<std::string> payloads;
    while (payloads.empty() || payloads.back().find("\"name\":\"second\"") == std::string::npos) {
        const auto event = serve.ReadLine();
        ASSERT_TRUE(event) << "serve did not hear of the second change";
        payloads.push_back(event->substr(event->find("\"payload\"")));
    }
    EXPECT_THAT(payloads.front(), HasSubstr("\"name\":\"own\""));
    for (std::size_t i = 1; i < payloads.size(); ++i) {
        EXPECT_NE(payloads[i], payloads[i - 1]);
    }
    serve.CloseInput();
    EXPECT_EQ(serve.Wait(), 0);
}

}  // namespace
