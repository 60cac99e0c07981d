// Authentication, TLS and compression against real servers on loopback (tests/support/
// secure_server.py, Python's http.server and ssl), each on both roads. The certificates (a test
// CA, a server certificate for 127.0.0.1 only, a client certificate) are made with openssl when
// the suite first needs them; no test here depends on the machine's trust store.
#include "PythonPeer.h"
#include "ScriptedHTTPServer.h"
#include "TransportHarness.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace hvit;
using testing::HasSubstr;

namespace {

// The files every TLS row uses, made once per process in a fresh directory.
struct Certificates {
    std::string dir, ca, caDir, server, serverKey, client, clientKey, error;

    static const Certificates &get() {
        static const Certificates sMade = make();
        return sMade;
    }

  private:
    static Certificates make() {
        Certificates c;
        char pattern[] = "/tmp/hv-tls-XXXXXX";
        if (!mkdtemp(pattern)) {
            c.error = "no temporary directory";
            return c;
        }
        c.dir = pattern;
        auto path = [&](const char *name) { return c.dir + "/" + name; };
        c.ca = path("ca.pem"), c.server = path("server.pem"), c.serverKey = path("server.key");
        c.client = path("client.pem"), c.clientKey = path("client.key"), c.caDir = path("cas");
        std::ofstream(path("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
        const std::string ec = "-newkey", curve = "ec", param = "-pkeyopt",
                          named = "ec_paramgen_curve:prime256v1";
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", ec, curve, param, named, "-nodes", "-keyout", path("ca.key"), "-out",
             c.ca, "-days", "2", "-subj", "/CN=HalvosCore test CA"},
            {"openssl", "req", ec, curve, param, named, "-nodes", "-keyout", c.serverKey, "-out",
             path("server.csr"), "-subj", "/CN=127.0.0.1"},
            {"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", c.ca, "-CAkey", path("ca.key"),
             "-CAcreateserial", "-days", "2", "-extfile", path("server.ext"), "-out", c.server},
            {"openssl", "req", ec, curve, param, named, "-nodes", "-keyout", c.clientKey, "-out",
             path("client.csr"), "-subj", "/CN=HalvosCore test client"},
            {"openssl", "x509", "-req", "-in", path("client.csr"), "-CA", c.ca, "-CAkey", path("ca.key"),
             "-CAcreateserial", "-days", "2", "-out", c.client},
        };
        for (const auto &step : steps) {
            hvtest::Finished done = hvtest::run(step);
            if (done.status != 0) {
                c.error = step[0] + " " + step[1] + " failed: " + done.err;
                return c;
            }
        }
        // A CA directory as libcurl reads it: the certificate under its subject hash.
        mkdir(c.caDir.c_str(), 0700);
        std::ofstream(c.caDir + "/ca.pem") << std::ifstream(c.ca).rdbuf();
        hvtest::Finished rehash = hvtest::run({"openssl", "rehash", c.caDir});
        if (rehash.status != 0) c.error = "openssl rehash failed: " + rehash.err;
        return c;
    }
};

// The peers, started once per process: plain HTTP, HTTPS, HTTPS that wants a client certificate.
struct Peers {
    std::unique_ptr<hvtest::PythonPeer> plain, tls, mutual;

    static Peers &get() {
        static Peers sPeers;
        return sPeers;
    }

  private:
    Peers() {
        const Certificates &c = Certificates::get();
        plain = std::make_unique<hvtest::PythonPeer>("secure_server.py");
        if (!c.error.empty()) return;
        tls = std::make_unique<hvtest::PythonPeer>(
            "secure_server.py", std::vector<std::string>{"--cert", c.server, "--key", c.serverKey});
        mutual = std::make_unique<hvtest::PythonPeer>(
            "secure_server.py",
            std::vector<std::string>{"--cert", c.server, "--key", c.serverKey, "--client-ca", c.ca});
    }
};

std::string httpsURL(const hvtest::PythonPeer &peer, const std::string &host, const std::string &path) {
    return "https://" + host + ":" + std::to_string(peer.port()) + path;
}

Owned authInfo(const char *user, const char *password, const char *scheme) {
    auto maybe = [](const char *text) { return text ? S(text) : Owned(); };
    return Dict({{"username", maybe(user)}, {"password", maybe(password)}, {"authScheme", maybe(scheme)}});
}

class TransportSecurity : public testing::TestWithParam<Road> {
  protected:
    void SetUp() override { ASSERT_TRUE(Peers::get().plain->ready()) << Peers::get().plain->error(); }
};

// An outcome that must be the hello reply, or a transport fault whose fault string (for a
// judged reply: the status line) or detail matches expected.
void expectOutcome(const Outcome &outcome, const std::string &expected) {
    ASSERT_EQ(outcome.callbacks, 1);
    if (expected == "hello") {
        EXPECT_FALSE(outcome.isFault()) << outcome.streamMessage() << " / " << outcome.streamDetail();
        EXPECT_EQ(outcome.resultText(), "hello");
        return;
    }
    ASSERT_TRUE(outcome.isFault()) << "expected " << expected;
    EXPECT_THAT(outcome.streamMessage() + " | " + outcome.streamDetail(), testing::ContainsRegex(expected));
}

} // namespace

// Basic and Digest authentication from the property and from the URL: right credentials pass,
// wrong or missing ones end in the server's 401 status line, an unknown scheme before sending.
// The password never shows in the captured headers or the invocation's description.
TEST_P(TransportSecurity, Authentication) {
    hvtest::PythonPeer &peer = *Peers::get().plain;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    const std::string inURL = "http://alice:s3cret%3Ax@127.0.0.1:" + std::to_string(peer.port());
    struct Row {
        const char *name;
        std::string url;
        Owned auth; // null: no property
        std::string expected;
    } rows[] = {
        {"basic", base + "/basic", authInfo("alice", "s3cret:x", "Basic"), "hello"},
        {"basic, any scheme", base + "/basic", authInfo("alice", "s3cret:x", "Any"), "hello"},
        {"basic, no scheme", base + "/basic", authInfo("alice", "s3cret:x", nullptr), "hello"},
        {"basic, wrong password", base + "/basic", authInfo("alice", "guess", "Basic"), "401 Unauthorized"},
        {"basic, none", base + "/basic", Owned(), "401 Unauthorized \\| The server wants credentials"},
        {"basic from the URL", inURL + "/basic", Owned(), "hello"},
        {"digest", base + "/digest", authInfo("alice", "s3cret:x", "Digest"), "hello"},
        {"digest, any scheme", base + "/digest", authInfo("alice", "s3cret:x", "Any"), "hello"},
        {"digest from the URL, any scheme", inURL + "/digest", authInfo(nullptr, nullptr, "Any"), "hello"},
        {"digest, wrong password", base + "/digest", authInfo("alice", "guess", "Digest"),
         "401 Unauthorized"},
        {"basic offered, digest wanted", base + "/digest", authInfo("alice", "s3cret:x", "Basic"), "401"},
        {"unknown scheme", base + "/basic", authInfo("alice", "s3cret:x", "Telepathy"),
         "^Can't use kHVAuthInfo"},
        {"not a dictionary", base + "/basic", S("alice"), "^Can't use kHVAuthInfo"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Invocation call(row.url, "echo");
        if (row.auth.get()) call.property(kHVAuthInfo, row.auth);
        Outcome outcome = call.run(GetParam());
        expectOutcome(outcome, row.expected);
        Owned description = Owned::adopt(RtCopyDescription(call.get()));
        RtTypeRef sent = outcome.value(kHVDebugOutgoingHeaders);
        Owned headers = Owned::adopt(sent ? RtCopyDescription(sent) : nullptr);
        EXPECT_THAT(text(description.get()), testing::Not(HasSubstr("s3cret")));
        EXPECT_THAT(text(headers.get()), testing::Not(HasSubstr("s3cret")));
    }
}

// A caller's own Authorization field is sent as given but captured as "(hidden)".
TEST_P(TransportSecurity, OwnAuthorizationFieldIsMaskedInTheCapture) {
    hvtest::PythonPeer &peer = *Peers::get().plain;
    Outcome outcome =
        Invocation(peer.url("/basic"), "echo")
            .property(kHVHTTPExtraHeaders, Dict({{"Authorization", S("Basic YWxpY2U6czNjcmV0Ong=")}}))
            .run(GetParam());
    expectOutcome(outcome, "hello");
    RtTypeRef headers = outcome.value(kHVDebugOutgoingHeaders);
    ASSERT_TRUE(headers && RtGetTypeID(headers) == RtDictionaryGetTypeID());
    EXPECT_EQ(text(RtDictionaryGetValue(static_cast<RtDictionaryRef>(headers), RTSTR("Authorization"))),
              "(hidden)");
}

// Credentials for the proxy go to the proxy, and only there: a proxy that takes them relays the
// call, one that refuses them ends it in its 407 status line.
TEST_P(TransportSecurity, ProxyCredentials) {
    hvtest::ScriptedHTTPServer proxy;
    const std::string expected = "Basic YWxpY2U6czNjcmV0Ong="; // alice:s3cret:x
    proxy.route("*", "*", [&](const hvtest::RecordedRequest &request) {
        if (request.header("Proxy-Authorization") == expected) return hvtest::ScriptedReply::xml(kHelloReply);
        hvtest::ScriptedReply refused = hvtest::ScriptedReply::with(407, "text/plain", "who are you?");
        refused.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
        return refused;
    });
    Owned proxyURL = newURL(proxy.url("/"));
    struct Row {
        const char *password;
        std::string expected;
    } rows[] = {
        {"s3cret:x", "hello"},
        {"guess", "HTTP/1.1 407 .*\\| The proxy wants credentials"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.password);
        Owned auth = Dict({{"username", S("alice")},
                           {"password", S(row.password)},
                           {"authScheme", S("Basic")},
                           {"forProxy", Owned::retain(kRtBooleanTrue)}});
        Outcome outcome = Invocation("http://127.0.0.1:9/RPC2", "echo")
                              .property(kHVHTTPProxy, proxyURL)
                              .property(kHVAuthInfo, auth)
                              .run(GetParam());
        expectOutcome(outcome, row.expected);
        EXPECT_FALSE(proxy.lastRequest().hasHeader("Authorization"));
    }
}

// Credentials go to the host they were meant for, not to the one a redirect names.
TEST_P(TransportSecurity, NoCredentialsToAnotherHostAfterARedirect) {
    hvtest::PythonPeer &peer = *Peers::get().plain;
    hvtest::ScriptedHTTPServer other;
    other.reply("*", "*", hvtest::ScriptedReply::xml(kHelloReply));
    std::string target = "http://localhost:" + std::to_string(other.port()) + "/RPC2";
    Outcome outcome = Invocation(peer.url("/redirect?to=" + target), "echo")
                          .property(kHVAuthInfo, authInfo("alice", "s3cret:x", "Basic"))
                          .run(GetParam());
    expectOutcome(outcome, "hello");
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.lastRequest().hasHeader("Authorization"));
}

// TLS: the test CA trusted by file or directory, verification off only when asked, an untrusted
// or wrong-host certificate refused with libcurl's words, a client certificate when the server
// wants one.
TEST_P(TransportSecurity, TLS) {
    const Certificates &c = Certificates::get();
    ASSERT_EQ(c.error, "");
    Peers &peers = Peers::get();
    ASSERT_TRUE(peers.tls->ready()) << peers.tls->error();
    ASSERT_TRUE(peers.mutual->ready()) << peers.mutual->error();
    const std::string ip = "127.0.0.1";
    struct Row {
        const char *name;
        std::string url;
        std::vector<std::pair<RtStringRef, Owned>> properties;
        std::string expected;
    } rows[] = {
        {"trusted by file", httpsURL(*peers.tls, ip, "/plain"), {{kHVTLSCAFile, S(c.ca.c_str())}}, "hello"},
        {"trusted by directory",
         httpsURL(*peers.tls, ip, "/plain"),
         {{kHVTLSCADirectory, S(c.caDir.c_str())}},
         "hello"},
        {"untrusted", httpsURL(*peers.tls, ip, "/plain"), {}, "Stream Error \\| SSL certificate problem"},
        {"wrong host",
         httpsURL(*peers.tls, "localhost", "/plain"),
         {{kHVTLSCAFile, S(c.ca.c_str())}},
         "Stream Error \\| .*(subject name|does not match)"},
        {"verification off",
         httpsURL(*peers.tls, ip, "/plain"),
         {{kHVTLSVerifyPeer, Owned::retain(kRtBooleanFalse)}},
         "hello"},
        {"verification on, said so",
         httpsURL(*peers.tls, ip, "/plain"),
         {{kHVTLSVerifyPeer, Owned::retain(kRtBooleanTrue)}},
         "SSL certificate problem"},
        {"client certificate",
         httpsURL(*peers.mutual, ip, "/plain"),
         {{kHVTLSCAFile, S(c.ca.c_str())},
          {kHVTLSClientCertificate, S(c.client.c_str())},
          {kHVTLSClientKey, S(c.clientKey.c_str())}},
         "hello"},
        {"client certificate missing",
         httpsURL(*peers.mutual, ip, "/plain"),
         {{kHVTLSCAFile, S(c.ca.c_str())}},
         "Stream Error \\| ."},
        {"CA file missing",
         httpsURL(*peers.tls, ip, "/plain"),
         {{kHVTLSCAFile, S("/nonexistent/ca.pem")}},
         "Stream Error \\| ."},
        {"not a path",
         httpsURL(*peers.tls, ip, "/plain"),
         {{kHVTLSCAFile, I(3)}},
         "^Can't use the TLS settings"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Invocation call(row.url, "echo");
        for (const auto &property : row.properties)
            call.property(property.first, property.second);
        expectOutcome(call.run(GetParam()), row.expected);
    }
}

// Compression only when asked: a gzip reply is decoded, and a gzip bomb ends in the limit fault
// counted on the decoded size.
TEST_P(TransportSecurity, Compression) {
    hvtest::PythonPeer &peer = *Peers::get().plain;
    struct Row {
        const char *name;
        const char *path;
        bool compression;
        std::string expected;
    } rows[] = {
        {"gzip reply, decoded", "/gzip", true, "hello"},
        {"gzip reply, not asked for", "/gzip", false, "not well-formed"},
        {"plain reply, compression asked", "/plain", true, "hello"},
        {"gzip bomb", "/bomb", true, "larger than the limit of 67108864 bytes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Invocation call(peer.url(row.path), "echo");
        if (row.compression) call.property(kHVHTTPAcceptCompression, Owned::retain(kRtBooleanTrue));
        expectOutcome(call.run(GetParam()), row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, TransportSecurity, testing::Values(Road::eSync, Road::eAsync), roadName);
