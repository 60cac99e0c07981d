// The library's server seen from outside, through examples/embedded_server (a C program on the C
// API) and its C++ twin on hv::Server (tests/server/program): Python's xmlrpc.client gets from
// each what it gets from Python's own server for the same methods; SOAP clients in both schema
// flavours, with and without xsi:type, get the typed add.
// hvserve's HTTPS and Basic authentication options, seen by Python's client.
#include "PythonPeer.h"
#include "TestHTTPClient.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace {

using namespace hvtest;

// The program on a free port, stopped with SIGTERM (which must end it cleanly).
class EmbeddedServer {
  public:
    explicit EmbeddedServer(const std::string &program) : fChild({program}) {
        fPort = uint16_t(std::atoi(fChild.firstLine().c_str()));
    }
    ~EmbeddedServer() {
        Finished finished = fChild.finish(SIGTERM, std::chrono::seconds(30));
        EXPECT_EQ(finished.status, 0) << finished.err;
    }
    uint16_t port() const { return fPort; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(fPort) + path;
    }

  private:
    Child fChild;
    uint16_t fPort = 0;
};

// The C program and the C++ one.
class EmbeddedServers : public ::testing::TestWithParam<const char *> {
  protected:
    std::string program() const {
        return GetParam() == std::string("C") ? examplePath("embedded_server")
                                              : toolPath("../tests/embedded_server_cpp");
    }
};

TEST_P(EmbeddedServers, PythonsClientGetsWhatPythonsServerGives) {
    EmbeddedServer server(program());
    ASSERT_NE(server.port(), 0);
    const char *script = R"(
import sys, threading, xmlrpc.client as x
from xmlrpc.server import SimpleXMLRPCServer
def add(a, b):
    "Adds two integers."
    return a + b
def echo(v):
    "Returns its parameter."
    return v
def fail():
    "Always fails."
    raise x.Fault(7, "examples.fail failed on purpose")
py = SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False)
for f, n in ((add, "examples.add"), (echo, "examples.echo"), (fail, "examples.fail")):
    py.register_function(f, n)
py.register_introspection_functions()
py.register_multicall_functions()
threading.Thread(target=py.serve_forever, daemon=True).start()
ours = x.ServerProxy(sys.argv[1])
theirs = x.ServerProxy("http://127.0.0.1:%d/RPC2" % py.server_address[1])
def answers(p):
    out = [p.system.listMethods(), p.system.methodHelp("examples.add"), p.examples.add(2, 3)]
    m = x.MultiCall(p)
    m.examples.add(2, 40); m.examples.fail(); m.examples.echo("x")
    out.append(m().results)
    try:
        p.examples.fail()
        out.append("no fault")
    except x.Fault as f:
        out.append((f.faultCode, f.faultString))
    return out
a, b = answers(ours), answers(theirs)
assert a == b, (a, b)
for v in ["caf\u00e9 <&>", 42, -7, 2.5, True, False, [1, "two", [3.5]], {"a": 1, "b": {"c": "d"}}, []]:
    assert ours.examples.echo(v) == v, v
assert ours.examples.echo(x.Binary(b"\x00\xff")).data == b"\x00\xff"
assert ours.examples.echo(x.DateTime("20011231T23:59:07")).value.startswith("20011231T23:59:07")
assert ours.system.methodSignature("examples.add") == [["int", "int", "int"]]
for args, text in (((1,), "examples.add takes 2 parameters, not 1"),
                   ((1, "x"), "examples.add: params[1] must be int, not string"),
                   ((2.5, 1), "examples.add: params[0] must be int, not double")):
    try:
        ours.examples.add(*args)
        sys.exit("no fault for %r" % (args,))
    except x.Fault as f:
        assert (f.faultCode, f.faultString) == (-32602, text), f
try:
    ours.examples.nothing()
    sys.exit("no fault")
except x.Fault as f:
    assert (f.faultCode, f.faultString) == (-32601, "unknown method 'examples.nothing'"), f
m = x.MultiCall(ours)
m.examples.add(1, 1); m.system.multicall([])
r = m().results
assert r[0] == [2] and r[1]["faultString"] == "system.multicall cannot be called from system.multicall", r
print("ok")
)";
    Finished python = run({PythonPeer::interpreter(), "-c", script, server.url("/RPC2")});
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, "ok\n");
}

// A request for examples.add(a, b) in the shape gSOAP's default client writes: its namespaces on
// the envelope, the encoding style on the Body, parameters with or without xsi:type.
std::string gsoapAdd(int year, bool typed, const std::string &a, const std::string &b) {
    std::string y = std::to_string(year);
    auto param = [&](const char *name, const std::string &value) {
        return std::string("<") + name + (typed ? " xsi:type=\"xsd:int\">" : ">") + value + "</" + name + ">";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:xsi=\"http://www.w3.org/" +
           y + "/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/" + y +
           "/XMLSchema\" xmlns:ns=\"urn:examples\"><SOAP-ENV:Body "
           "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><ns:examples.add>" +
           param("a", a) + param("b", b) + "</ns:examples.add></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

TEST_P(EmbeddedServers, SOAPClientsWithAndWithoutTypesGetTheTypedAdd) {
    EmbeddedServer server(program());
    ASSERT_NE(server.port(), 0);
    for (int year : {1999, 2001}) {
        std::string schema = "xmlns:xsd=\"http://www.w3.org/" + std::to_string(year) + "/XMLSchema\"";
        for (bool typed : {false, true}) {
            SCOPED_TRACE(std::to_string(year) + (typed ? " typed" : " untyped"));
            TestHTTPResponse sum =
                httpRequest(server.port(), "POST", "/soap", {}, gsoapAdd(year, typed, "2", " 3 "));
            EXPECT_EQ(sum.status, 200);
            EXPECT_TRUE(contains(sum.body, ">5</Result>")) << sum.body;
            EXPECT_TRUE(contains(sum.body, schema)) << sum.body;
        }
        // Text that is no integer is refused, naming the parameter; SOAP faults come with 500.
        TestHTTPResponse bad =
            httpRequest(server.port(), "POST", "/soap", {}, gsoapAdd(year, false, "2", "three"));
        EXPECT_EQ(bad.status, 500);
        EXPECT_TRUE(contains(bad.body, "examples.add: params[1] must be int, not string")) << bad.body;
    }

    Finished zeep = run({PythonPeer::interpreter(),
                         std::string(HV_SOURCE_DIR) + "/tests/tools/zeep_client.py", server.url("/soap")});
    EXPECT_EQ(zeep.status, 0) << zeep.err;
    EXPECT_EQ(zeep.out, "ok\n");
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Languages, EmbeddedServers, ::testing::Values("C", "CPlusPlus"),
                         [](const auto &info) { return std::string(info.param); });

TEST(Hvserve, ServesHTTPSToItsUserOnly) {
    char directory[] = "/tmp/hvserve-tls-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    std::string dir = directory, certificate = dir + "/cert.pem", key = dir + "/key.pem";
    Finished made = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-keyout", key, "-out", certificate});
    ASSERT_EQ(made.status, 0) << made.err;
    {
        Server server(
            {"--tls-cert", certificate, "--tls-key", key, "--user", "ada:s3cret", "--threads", "2"});
        const char *script = R"(
import sys, ssl, xmlrpc.client as x
port, context = sys.argv[1], ssl._create_unverified_context()
good = x.ServerProxy("https://ada:s3cret@127.0.0.1:%s/RPC2" % port, context=context)
assert good.examples.add(2, 3) == 5
for url in ("https://ada:wrong@127.0.0.1:%s/RPC2", "https://127.0.0.1:%s/RPC2"):
    try:
        x.ServerProxy(url % port, context=context).examples.add(2, 3)
        sys.exit("no refusal")
    except x.ProtocolError as e:
        assert e.errcode == 401, e
print("ok")
)";
        Finished python = run({PythonPeer::interpreter(), "-c", script, std::to_string(server.port())});
        EXPECT_EQ(python.status, 0) << python.err;
        EXPECT_EQ(python.out, "ok\n");
    }
    for (const auto &bad : std::vector<std::vector<std::string>>{
             {"--tls-cert", certificate}, {"--user", "nocolon"}, {"--threads", "0"}}) {
        std::vector<std::string> args = {toolPath("hvserve"), "--port", "0"};
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_EQ(run(args).status, 2) << bad[0];
    }
    run({"rm", "-rf", dir});
}
