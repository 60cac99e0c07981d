// hvcall, hvserve and the example programs, run as the processes a user runs: hvcall against
// hvserve in every protocol, against Python's xmlrpc.server and scripted servers (its SOAP
// options included); hvserve answering each SOAP flavour; Python's xmlrpc.client against
// hvserve; the examples against hvserve and offline.
#include "ForwardProxy.h"
#include "JSONValues.h"
#include "PythonPeer.h"
#include "ScriptedHTTPServer.h"
#include "TestHTTPClient.h"
#include "ToolProcess.h"

#include <HalvosCore/HalvosCore.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

using namespace hvtest;

// ---- hvcall against hvserve ----------------------------------------------------------------------

struct Dialect {
    const char *protocol;
    const char *path;
};

class HvcallAgainstHvserve : public ::testing::TestWithParam<Dialect> {
  protected:
    // hvcall in this test's protocol; SOAP results are taken from the reply's Result element.
    Finished call(std::vector<std::string> args) {
        std::vector<std::string> full = {"--protocol", GetParam().protocol};
        if (isSOAP()) full.insert(full.end(), {"--result-name", "Result"});
        full.push_back(fServer.url(GetParam().path));
        full.insert(full.end(), args.begin(), args.end());
        return hvcall(full);
    }
    bool isSOAP() const { return std::string(GetParam().protocol) != "xmlrpc"; }
    Server fServer;
};

TEST_P(HvcallAgainstHvserve, EveryKindOfValueRoundTrips) {
    // XML-RPC has no null, so only SOAP echoes one.
    std::string every = R"({"string": "caf\u00e9 <&> \"q\"", "integer": -7, "double": 2.5, "true": true,)"
                        R"( "false": false, "date": {"$date": "2001-12-31T23:59:07Z"},)"
                        R"( "data": {"$base64": "TWFuAP8="}, "array": [1, "two", [3]],)"
                        R"( "struct": {"b": 1, "a": {"c": "d"}})";
    every += isSOAP() ? R"(, "null": null})" : "}";
    Finished echoed = call({"examples.echo", every});
    ASSERT_EQ(echoed.status, 0) << echoed.err;
    std::string error;
    RtTypeRef sent = hvtools::createValueFromJSON(every, error);
    RtTypeRef received = hvtools::createValueFromJSON(echoed.out, error);
    EXPECT_TRUE(RtEqual(sent, received)) << echoed.out;
    RtRelease(sent);
    RtRelease(received);

    Finished types = call({"examples.types"});
    ASSERT_EQ(types.status, 0) << types.err;
    for (const char *member :
         {"\"string\"", "\"integer\": -42", "\"double\": 2.5", "\"boolean\": true",
          "\"$date\": \"2001-12-31T23:59:07Z\"", "\"$base64\": \"TWFuAP8=\"", "\"year\": 1815"})
        EXPECT_TRUE(contains(types.out, member)) << member << " in " << types.out;
    EXPECT_EQ(contains(types.out, "\"null\": null"), isSOAP());

    EXPECT_EQ(call({"examples.add", "2", "40"}).out, "42\n");
    EXPECT_EQ(call({"examples.add", "2", "0.5"}).out, "2.5\n");
    EXPECT_TRUE(contains(call({"system.listMethods"}).out, "\"examples.sleep\""));
}

TEST_P(HvcallAgainstHvserve, FaultsExitWithOne) {
    Finished raised = call({"examples.fault", "7", "\"boom\""});
    EXPECT_EQ(raised.status, 1);
    EXPECT_EQ(raised.out, "");
    // SOAP faults carry the fixed client code, which is no number: the code reads -1.
    EXPECT_TRUE(contains(raised.err, isSOAP() ? "hvcall: fault -1: boom" : "hvcall: fault 7: boom"))
        << raised.err;

    Finished unknown = call({"examples.nothing"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(contains(unknown.err, "unknown method 'examples.nothing'")) << unknown.err;

    Finished overflow = call({"examples.add", "2147483647", "1"});
    EXPECT_EQ(overflow.status, 1);
    EXPECT_TRUE(contains(overflow.err, "does not fit in 32 bits")) << overflow.err;
}

INSTANTIATE_TEST_SUITE_P(Protocols, HvcallAgainstHvserve,
                         ::testing::Values(Dialect{"xmlrpc", "/RPC2"}, Dialect{"soap1999", "/soap"},
                                           Dialect{"soap2001", "/soap"}),
                         [](const auto &info) { return std::string(info.param.protocol); });

TEST(Hvcall, BadUsageExitsWithTwoAndOneLine) {
    std::vector<std::vector<std::string>> bad = {
        {},
        {"http://127.0.0.1:1/RPC2"},
        {"--protocol", "corba", "http://127.0.0.1:1/RPC2", "m"},
        {"--frobnicate", "http://127.0.0.1:1/RPC2", "m"},
        {"--timeout", "1.5", "http://127.0.0.1:1/RPC2", "m"},
        {"--header", "no colon", "http://127.0.0.1:1/RPC2", "m"},
        {"--param-names", "a,b", "http://127.0.0.1:1/RPC2", "m", "1"},
        {"--param-names", "a,a", "http://127.0.0.1:1/RPC2", "m", "1", "2"},
        {"ftp://127.0.0.1/RPC2", "m"},
        {"http://127.0.0.1:1/RPC2", "m", "bare words"},
        {"http://127.0.0.1:1/RPC2", "m", R"({"$date": "soon"})"},
        {"--user", "nocolon", "http://127.0.0.1:1/RPC2", "m"},
        {"--auth", "ntlm", "--user", "a:b", "http://127.0.0.1:1/RPC2", "m"},
        {"--auth", "basic", "http://127.0.0.1:1/RPC2", "m"},
        {"--proxy-auth", "--user", "a:b", "http://127.0.0.1:1/RPC2", "m"},
        {"--key", "k.pem", "http://127.0.0.1:1/RPC2", "m"},
        {"--cacert", "", "http://127.0.0.1:1/RPC2", "m"},
        {"--max-reply", "-1", "http://127.0.0.1:1/RPC2", "m"},
        {"--max-reply", "lots", "http://127.0.0.1:1/RPC2", "m"},
        {"--insecure=yes", "http://127.0.0.1:1/RPC2", "m"},
    };
    for (const auto &args : bad) {
        Finished finished = hvcall(args);
        EXPECT_EQ(finished.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
        EXPECT_EQ(finished.out, "");
    }
    Finished help = hvcall({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "usage: hvcall [options] URL METHOD [PARAM...]"));

    // Nobody listens: a transport fault, exit 1.
    Finished refused =
        hvcall({"http://127.0.0.1:" + std::to_string(hvtest::freeLoopbackPort()) + "/RPC2", "examples.add"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "hvcall: fault -65794: /RtStreamFault")) << refused.err;
}

TEST(Hvcall, OptionsReachTheWire) {
    Server server;
    // --timeout ends a call that takes longer; negative numbers after the URL are parameters.
    Finished slow = hvcall({"--timeout", "1", server.url("/RPC2"), "examples.sleep", "30"});
    EXPECT_EQ(slow.status, 1);
    EXPECT_TRUE(contains(slow.err, "Timed Out")) << slow.err;
    EXPECT_EQ(hvcall({server.url("/RPC2"), "examples.add", "-5", "-6"}).out, "-11\n");

    Finished wire = hvcall({"--show-wire", server.url("/RPC2"), "examples.add", "1", "2"});
    EXPECT_EQ(wire.out, "3\n");
    for (const char *line :
         {"> POST http://127.0.0.1:", "> Content-Type: text/xml", "<methodName>examples.add</methodName>",
          "< HTTP/1.1 200 OK", "< Content-Type: text/xml", "<i4>3</i4>"})
        EXPECT_TRUE(contains(wire.err, line)) << line << " in " << wire.err;

    hvtest::ForwardProxy proxy;
    Finished proxied = hvcall({"--proxy", "http://127.0.0.1:" + std::to_string(proxy.port()),
                               server.url("/RPC2"), "examples.add", "1", "2"});
    EXPECT_EQ(proxied.out, "3\n") << proxied.err;
    EXPECT_EQ(proxy.requestCount(), 1u);

    hvtest::ScriptedHTTPServer scripted;
    scripted.reply(
        "POST", "/RPC2",
        hvtest::ScriptedReply::xml("<methodResponse><params><param><value>ok</value></param></params>"
                                   "</methodResponse>"));
    // 307 keeps the method: a redirected call is posted again.
    hvtest::ScriptedReply moved = hvtest::ScriptedReply::with(307, "text/plain", "moved");
    moved.headers.emplace_back("Location", "/RPC2");
    scripted.reply("POST", "/old", moved);
    Finished headers = hvcall({"--http1.0", "--header", "X-Trace: abc", "--header", "User-Agent: mine",
                               scripted.url("/RPC2"), "greet", "\"Ada\""});
    EXPECT_EQ(headers.out, "\"ok\"\n") << headers.err;
    hvtest::RecordedRequest request = scripted.lastRequest();
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.header("X-Trace"), "abc");
    EXPECT_EQ(request.header("User-Agent"), "mine");
    EXPECT_FALSE(request.hasHeader("SOAPAction")); // XML-RPC calls have none
    EXPECT_TRUE(contains(request.body, "<methodName>greet</methodName>")) << request.body;

    EXPECT_EQ(hvcall({scripted.url("/old"), "m"}).out, "\"ok\"\n");
    Finished stopped = hvcall({"--no-redirects", scripted.url("/old"), "m"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(contains(stopped.err, "307")) << stopped.err;
}

// Authentication, the reply limit and compression from the command line, against the transport
// tests' Python peer; the fault's detail on a line of its own, and no password in --show-wire.
TEST(Hvcall, AuthenticationLimitAndCompressionOptions) {
    hvtest::PythonPeer peer("secure_server.py");
    ASSERT_TRUE(peer.ready()) << peer.error();
    struct Row {
        std::vector<std::string> args;
        int status;
        const char *err; // contained in standard error ("" for none expected)
    } rows[] = {
        {{"--user", "alice:s3cret:x", peer.url("/basic"), "m"}, 0, ""},
        {{"--user", "alice:s3cret:x", "--auth", "digest", peer.url("/digest"), "m"}, 0, ""},
        {{"--user", "alice:wrong", peer.url("/digest"), "m"}, 1, "hvcall: The server wants credentials"},
        {{"--show-wire", "http://alice:s3cret%3Ax@127.0.0.1:" + std::to_string(peer.port()) + "/basic", "m"},
         0,
         "> POST http://alice:***@127.0.0.1:"},
        {{"--max-reply", "10", peer.url("/plain"), "m"},
         1,
         "bytes (its Content-Length) is larger than the limit of 10 bytes; raise it"},
        {{"--compressed", peer.url("/gzip"), "m"}, 0, ""},
    };
    for (const Row &row : rows) {
        Finished finished = hvcall(row.args);
        EXPECT_EQ(finished.status, row.status) << ::testing::PrintToString(row.args) << finished.err;
        EXPECT_TRUE(contains(finished.err, row.err)) << row.err << " in " << finished.err;
        EXPECT_FALSE(contains(finished.err, "s3cret")) << finished.err;
        if (row.status == 0) {
            EXPECT_EQ(finished.out, "\"hello\"\n");
        }
    }
}

TEST(Hvcall, CallsPythonsXMLRPCServer) {
    hvtest::PythonPeer peer("xmlrpc_server.py");
    ASSERT_TRUE(peer.ready()) << peer.error();
    EXPECT_EQ(hvcall({peer.url("/RPC2"), "add", "2", "3"}).out, "5\n");
    Finished echoed = hvcall(
        {peer.url("/RPC2"), "echo", R"({"s": "a<b", "l": [1, 2.5, false], "b": {"$base64": "AAE="}})"});
    EXPECT_EQ(echoed.status, 0) << echoed.err;
    EXPECT_EQ(echoed.out, "{\n  \"s\": \"a<b\",\n  \"l\": [\n    1,\n    2.5,\n    false\n  ],\n"
                          "  \"b\": {\n    \"$base64\": \"AAE=\"\n  }\n}\n");
    Finished raised = hvcall({peer.url("/RPC2"), "fault", "4", "\"Too many parameters\""});
    EXPECT_EQ(raised.status, 1);
    EXPECT_TRUE(contains(raised.err, "hvcall: fault 4: Too many parameters")) << raised.err;
}

TEST(Hvcall, ValuesComeBackExactOrTheCallFails) {
    // The four values a user once saw changed without a word, against Python's echo.
    hvtest::PythonPeer peer("xmlrpc_server.py");
    ASSERT_TRUE(peer.ready()) << peer.error();
    struct Row {
        std::vector<std::string> args;
        int status;
        const char *out; // standard output, or a piece of standard error when the call fails
    };
    const Row rows[] = {
        {{"3000000000"}, 1, "params[0]: 3000000000 does not fit a 32-bit XML-RPC int; allow extensions"},
        {{"--extensions", "3000000000"}, 0, "3000000000\n"},
        {{"2.718281828459045"}, 0, "2.718281828459045\n"},
        {{R"({"a": ""})"}, 0, "{\n  \"a\": \"\"\n}\n"},
        {{"null"}, 1, "params[0]: null has no XML-RPC form; allow extensions to send it as nil"},
        {{"--extensions", R"({"a": null})"}, 0, "{\n  \"a\": null\n}\n"},
        {{"--default-values", "2.718281828459045"}, 0, "2.71828\n"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args(row.args.begin(), row.args.end() - 1);
        args.insert(args.end(), {peer.url("/RPC2"), "echo", row.args.back()});
        Finished echoed = hvcall(args);
        EXPECT_EQ(echoed.status, row.status) << row.args.back() << echoed.err;
        if (row.status == 0)
            EXPECT_EQ(echoed.out, row.out);
        else
            EXPECT_TRUE(contains(echoed.err, row.out)) << echoed.err;
    }
}

// ---- SOAP through hvcall and hvserve ----

const char kSchema1999[] = "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\"";
const char kSchema2001[] = "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

TEST(Hvcall, SOAPOptionsShapeTheEnvelope) {
    ScriptedHTTPServer scripted;
    scripted.reply(
        "POST", "/soap",
        ScriptedReply::xml("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                           "<SOAP-ENV:Body><m:greetResponse xmlns:m=\"urn:test\"><answer>hi</answer>"
                           "</m:greetResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"));
    struct {
        std::vector<std::string> options;
        const char *schema;
        const char *method;
        const char *action; // the SOAPAction field: "" unless --soap-action says otherwise
    } cases[] = {
        {{"--protocol=soap2001", "--rpc", "--soap-action", "urn:test#greet"},
         kSchema2001,
         "<m:greet xmlns:m=\"urn:test\">",
         "\"urn:test#greet\""},
        {{"--protocol=soap2001"}, kSchema2001, "<greet xmlns=\"urn:test\">", "\"\""},
        {{"--protocol=soap1999"},
         kSchema1999,
         "<m:greet xmlns:m=\"urn:test\">",
         "\"\""}, // 1999 is always rpc
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--namespace", "urn:test", "--param-names", "who", "--result-name", "answer",
                                 scripted.url("/soap"), "greet", "\"Ada\""});
        Finished finished = hvcall(args);
        EXPECT_EQ(finished.out, "\"hi\"\n") << finished.err;
        std::string body = scripted.lastRequest().body;
        EXPECT_EQ(scripted.lastRequest().header("SOAPAction"), c.action);
        EXPECT_TRUE(contains(body, c.schema)) << body;
        EXPECT_TRUE(contains(body, c.method)) << body;
        EXPECT_TRUE(contains(body, "<who xsi:type=\"xsd:string\">Ada</who>")) << body;
    }
    Finished missing =
        hvcall({"--protocol", "soap2001", "--result-name", "nothing", scripted.url("/soap"), "greet"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "Can't find method result parameter 'nothing' in reply"))
        << missing.err;
}

// The request document a SOAP client of the flavour would post for examples.echo("x").
std::string soapRequest(RtStringRef protocol) {
    HVProtocolHandlerRef handler = HVProtocolHandlerCreate(nullptr, protocol);
    const void *names[] = {RTSTR("value")};
    const void *values[] = {RTSTR("x")};
    RtDictionaryRef params = RtDictionaryCreate(nullptr, names, values, 1, &kRtTypeDictionaryKeyCallBacks,
                                                &kRtTypeDictionaryValueCallBacks);
    RtArrayRef order =
        RtArrayCreate(nullptr, names, 1, &kRtTypeArrayCallBacks); // SOAP writes only what it lists
    RtDataRef document =
        HVProtocolHandlerCopyRequestDocument(handler, RTSTR("examples.echo"), params, order, nullptr);
    std::string text(reinterpret_cast<const char *>(RtDataGetBytePtr(document)),
                     size_t(RtDataGetLength(document)));
    RtRelease(document);
    RtRelease(order);
    RtRelease(params);
    RtRelease(handler);
    return text;
}

TEST(Hvserve, AnswersSOAPInTheRequestsFlavour) {
    Server server;
    for (auto [protocol, schema] :
         {std::pair{kHVSOAP1999Protocol, kSchema1999}, {kHVSOAP2001Protocol, kSchema2001}}) {
        TestHTTPResponse reply = httpRequest(server.port(), "POST", "/soap", {}, soapRequest(protocol));
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(contains(reply.body, schema)) << reply.body;
        EXPECT_TRUE(contains(reply.body, "<Result xsi:type=\"xsd:string\">x</Result>")) << reply.body;
    }
    TestHTTPResponse malformed = httpRequest(server.port(), "POST", "/soap", {}, "<Envelope/>");
    EXPECT_EQ(malformed.status, 500);
    EXPECT_TRUE(contains(malformed.body, "<faultcode>SOAP-ENV:Client</faultcode>")) << malformed.body;
    EXPECT_EQ(malformed.header("Content-Type"), "text/xml; charset=utf-8");
}

// ---- hvserve on its own --------------------------------------------------------------------------

TEST(Hvserve, AnswersExactlyAndInExtensionsOnlyToRequestsThatUseThem) {
    Server server;
    struct Row {
        const char *value; // inside the parameter's <value>
        const char *answer;
    };
    const Row rows[] = {
        {"<i8>3000000000</i8>", "<i8>3000000000</i8>"},
        {"<nil/>", "<nil/>"},
        {"<double>0.1</double>", "<double>0.1</double>"},
        // Sent as i4 by some peers: read exactly, but a client that never used i8 gets a fault.
        {"<i4>3000000000</i4>", "result: 3000000000 does not fit a 32-bit XML-RPC int; allow extensions"},
        {"<ex:i1 xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\">1</ex:i1>",
         "which this server cannot read; kHVValueExtensions accepts i8, nil, ex:i8 and ex:nil"},
    };
    for (const Row &row : rows) {
        std::string body =
            std::string("<?xml version=\"1.0\"?><methodCall><methodName>examples.echo</methodName>"
                        "<params><param><value>") +
            row.value + "</value></param></params></methodCall>";
        TestHTTPResponse reply = httpRequest(server.port(), "POST", "/RPC2", {}, body);
        EXPECT_TRUE(contains(reply.body, row.answer)) << row.value << "\n" << reply.body;
    }
}

TEST(Hvserve, AnswersEveryRequestWithoutDroppingIt) {
    Server server({"--max-body", "4096"});
    hvtest::TestHTTPResponse notXML = hvtest::httpRequest(server.port(), "POST", "/RPC2", {}, "not xml");
    EXPECT_EQ(notXML.status, 200);
    EXPECT_TRUE(contains(notXML.body, "<name>faultCode</name>")) << notXML.body;
    EXPECT_TRUE(contains(notXML.body, "<i4>-32700</i4>")) << notXML.body;

    EXPECT_EQ(hvtest::httpRequest(server.port(), "POST", "/RPC2", {}, std::string(5000, 'x')).status, 413);
    EXPECT_EQ(hvtest::httpRequest(server.port(), "POST", "/RPC2", {{"Expect", "100-continue"}},
                                  std::string(5000, 'x'))
                  .status,
              413);
    EXPECT_EQ(hvtest::httpRequest(server.port(), "POST", "/elsewhere", {}, "<x/>").status, 404);
    hvtest::TestHTTPResponse get = hvtest::httpRequest(server.port(), "GET", "/RPC2");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.header("Allow"), "POST");
    // Still serving after all that.
    EXPECT_EQ(hvcall({server.url("/RPC2"), "examples.add", "1", "1"}).out, "2\n");

    Finished usage = run({toolPath("hvserve"), "--port", "70000"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(contains(usage.err, "--port takes a number")) << usage.err;
}

TEST(Hvserve, PythonsXMLRPCClientSeesEveryKindOfValue) {
    Server server;
    // Python's reader wants dates without the zone letter this library writes, so dates are
    // compared as the text Python received. An empty string is left out: the library reads an
    // empty <string> as no value at all, so echo would see no parameter.
    const char *script = R"(
import sys, xmlrpc.client as x
p = x.ServerProxy(sys.argv[1])
values = ["caf\u00e9 <&> \"q\"", 42, -7, 2.5, True, False, [1, "two", [3.5]], {"a": 1, "b": {"c": "d"}}, []]
for v in values:
    r = p.examples.echo(v)
    assert r == v, (v, r)
assert p.examples.echo(x.Binary(b"Man\x00\xff")).data == b"Man\x00\xff"
assert p.examples.echo(x.DateTime("20011231T23:59:07")).value.startswith("20011231T23:59:07")
t = p.examples.types()
assert t["string"] == "caf\u00e9 <&> \"quoted\"" and t["integer"] == -42 and t["double"] == 2.5, t
assert t["boolean"] is True and t["data"].data == b"Man\x00\xff" and t["array"] == [1, "two", False], t
assert t["date"].value.startswith("20011231T23:59:07") and t["struct"] == {"name": "Ada", "year": 1815}, t
assert p.examples.add(2, 3) == 5 and p.examples.add(1, 0.5) == 1.5
try:
    p.examples.fault(7, "boom")
    sys.exit("no fault")
except x.Fault as f:
    assert (f.faultCode, f.faultString) == (7, "boom"), f
assert "examples.types" in p.system.listMethods()
print("ok")
)";
    Finished python = run({hvtest::PythonPeer::interpreter(), "-c", script, server.url("/RPC2")});
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, "ok\n");
}

// ---- the examples and the README -----------------------------------------------------------------

TEST(Examples, RunAgainstHvserve) {
    if (access(examplePath("sync_call").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the examples are not built (HV_BUILD_EXAMPLES=OFF)";
    Server server;
    Finished sync = run({examplePath("sync_call"), server.url("/RPC2")});
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_EQ(sync.out, "2 + 3 = 5\n");

    Finished async = run({examplePath("async_calls"), server.url("/RPC2")});
    EXPECT_EQ(async.status, 0) << async.err;
    for (const char *line :
         {"examples.add(2, 40)    42", "examples.echo(hello)   hello", "examples.sleep(0.5)    0.5"})
        EXPECT_TRUE(contains(async.out, line)) << async.out;

    Finished offline = run({examplePath("serialization_override")});
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_TRUE(
        contains(offline.out, "<link xsi:type=\"xsd:string\">http://example.com/a?b=1&amp;c=2</link>"))
        << offline.out;
    Finished overridden = run({examplePath("serialization_override"), server.url("/RPC2")});
    EXPECT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_TRUE(contains(overridden.out, "<string>http://example.com/a?b=1&amp;c=2</string>"))
        << overridden.out;
    EXPECT_TRUE(contains(overridden.out, "examples.echo returned: http://example.com/a?b=1&c=2"));

    // The C++ twins print what the C programs print.
    Finished syncCpp = run({examplePath("sync_call_cpp"), server.url("/RPC2")});
    EXPECT_EQ(syncCpp.status, 0) << syncCpp.err;
    EXPECT_EQ(syncCpp.out, "2 + 3 = 5\n");
    Finished asyncCpp = run({examplePath("async_calls_cpp"), server.url("/RPC2")});
    EXPECT_EQ(asyncCpp.status, 0) << asyncCpp.err;
    for (const char *line :
         {"examples.add(2, 40)    42", "examples.echo(hello)   hello", "examples.sleep(0.5)    0.5"})
        EXPECT_TRUE(contains(asyncCpp.out, line)) << asyncCpp.out;
    Finished roundTrip = run({examplePath("struct_round_trip_cpp"), server.url("/RPC2")});
    EXPECT_EQ(roundTrip.status, 0) << roundTrip.err;
    EXPECT_TRUE(contains(roundTrip.out,
                         "received: Sketch of the Analytical Engine, 66 pages, by Ada Lovelace (born "
                         "the same day), cover 4 bytes, subtitle absent"))
        << roundTrip.out;
    Finished overrideCpp = run({examplePath("serialization_override_cpp"), server.url("/RPC2")});
    EXPECT_EQ(overrideCpp.status, 0) << overrideCpp.err;
    EXPECT_TRUE(contains(overrideCpp.out, "<string>http://example.com/a?b=1&amp;c=2</string>"))
        << overrideCpp.out;
    EXPECT_TRUE(contains(overrideCpp.out, "examples.echo returned: http://example.com/a?b=1&c=2"));
    Finished refused = run({examplePath("sync_call_cpp"),
                            "http://127.0.0.1:" + std::to_string(hvtest::freeLoopbackPort()) + "/RPC2"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "examples.add: could not connect to")) << refused.err;

    Child tiny({examplePath("tiny_server"), "0", "2"});
    std::string port = tiny.firstLine();
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(hvcall({"http://127.0.0.1:" + port + "/", "tiny.hello", "\"World\""}).out,
              "\"Hello, World!\"\n");
    Finished unknown = hvcall({"http://127.0.0.1:" + port + "/", "tiny.goodbye"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(contains(unknown.err, "fault -32601")) << unknown.err;
    EXPECT_EQ(tiny.finish().status, 0); // two requests served, so it ends by itself
}

} // namespace
