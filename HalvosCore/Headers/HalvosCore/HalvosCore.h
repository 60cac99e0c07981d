/** @file
 * @ingroup HalvosCore
 * @brief Remote procedure calls over HTTP in XML-RPC and SOAP 1.1.
 *
 * A client creates an HVMethodInvocationRef for an endpoint URL, a method name and a protocol
 * (kHVXMLRPCProtocol, kHVSOAP1999Protocol or kHVSOAP2001Protocol), sets its parameters and
 * properties, and either calls HVMethodInvocationInvoke (synchronous) or sets a callback and
 * schedules the invocation on a run loop (asynchronous). Either way the call ends in exactly one
 * result dictionary: the method's value under kHVMethodInvocationResult, or a fault (test it with
 * HVMethodResultIsFault) with kHVFaultCode, kHVFaultString and kHVFaultExtra.
 *
 * A server uses an HVProtocolHandlerRef to turn a received request document into a request
 * dictionary and to write reply and fault documents; no networking is involved. A request
 * dictionary holds the method name under "/HVMethodName", a dictionary of parameters under
 * "/HVMethodParameters" and their names in document order under "/HVMethodParameterOrder".
 *
 * Ownership: the caller owns every handle and every value returned by a function whose name holds
 * "Create" or "Copy", and releases it with RtRelease. Handles are runtime objects: RtRetain,
 * RtRelease, RtGetTypeID and RtCopyDescription work on them.
 *
 * Null arguments: every function given a NULL handle does nothing and returns NULL or false.
 * Protocol constants are recognised by identity: pass the library's own kHV...Protocol objects;
 * an equal string made elsewhere is refused.
 *
 * Threads: there are none inside. An invocation or handler is used by one thread at a time; an
 * invocation belongs to the thread whose run loop it is scheduled on. That is the only rule:
 * the process-wide tables the library builds on first use (User-Agent, type and entity tables,
 * runtime classes, the diagnostic switches) are built safely when several threads make their
 * first objects or calls at the same moment, and are only read afterwards, without a lock.
 *
 * Diagnostics: the environment variables "HVDebug" and "HVDebugVerbose" (their presence is
 * enough) switch on logging to standard error; they are read once, at the first Create. */
#ifndef HALVOSCORE_HALVOSCORE_H
#define HALVOSCORE_HALVOSCORE_H

#include <RtCore/RtCore.h>
#include <RtNetwork/RtNetwork.h>
#include <HalvosCore/HVVersion.h>

/** @def HV_EXPORT
 * Marks a declaration as exported from libHalvosCore (default symbol visibility). */
#if defined(__GNUC__) || defined(__clang__)
#define HV_EXPORT __attribute__((visibility("default")))
#else
#define HV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup HalvosCore
 * @{ */

/* ---- Types --------------------------------------------------------------------------------- */

/** One client call: endpoint, method, parameters, properties, callback. A runtime object. */
typedef struct OpaqueHVMethodInvocationRef *HVMethodInvocationRef;
/** A reader and writer of one protocol's documents, for servers. A runtime object. */
typedef struct OpaqueHVProtocolHandlerRef *HVProtocolHandlerRef;

/** A caller's context, copied by value. When the library keeps a copy it calls retain(info) (if
 * both are set) and keeps the pointer retain returns; when it drops the copy it calls
 * release(info). copyDescription is stored and never called. version is never interpreted. */
typedef struct {
    int32_t version;                                  ///< Not interpreted; 0.
    void *info;                                       ///< The caller's pointer, passed to the callback.
    const void *(*retain)(const void *info);          ///< Takes info in (may be NULL).
    void (*release)(const void *info);                ///< Lets info go (may be NULL).
    RtStringRef (*copyDescription)(const void *info); ///< Stored, never called (may be NULL).
} HVClientContext;

/** The completion callback: called once per call with the invocation, the context's info and a
 * new result dictionary, which the callback owns and must release. It runs on the thread whose
 * run loop the invocation is scheduled on. */
typedef void (*HVMethodInvocationCallBackProcPtr)(HVMethodInvocationRef invocation, void *info,
                                                  RtDictionaryRef result);

/** A serialization override: returns a new string written verbatim (no entity encoding) in place
 * of the normal encoding of value, or NULL to let the normal encoding run. invocation is the
 * handle of the object the override was registered on (for an override registered on a protocol
 * handler, that handler's HVProtocolHandlerRef). */
typedef RtStringRef (*HVMethodInvocationSerializationProcPtr)(HVMethodInvocationRef invocation,
                                                              RtTypeRef value, void *info);

/** A deserialization override: given the element's tree (msgRoot) and the document's root tree,
 * returns a value the library takes over (created or retained by the procedure), or NULL to let
 * the normal parsing run. invocation is as for serialization overrides. */
typedef RtTypeRef (*HVMethodInvocationDeserializationProcPtr)(HVMethodInvocationRef invocation,
                                                              RtTreeRef msgRoot, RtTreeRef deserializeRoot,
                                                              void *info);

/** The ten kinds of value the protocols write. Only grows at the end. */
typedef enum {
    eHVUnknownType = 0,   ///< A kind the protocols do not write (a URL, for instance).
    eHVNullType = 1,      ///< kRtNull.
    eHVBooleanType = 2,   ///< kRtBooleanTrue or kRtBooleanFalse.
    eHVIntegerType = 3,   ///< An integer number.
    eHVDoubleType = 4,    ///< A floating-point number.
    eHVStringType = 5,    ///< A string.
    eHVDateType = 6,      ///< A date.
    eHVDataType = 7,      ///< Data (base64 on the wire).
    eHVArrayType = 8,     ///< An array.
    eHVDictionaryType = 9 ///< A dictionary (an XML-RPC struct, a SOAP record).
} HVTypeID;

/* ---- Key constants (immortal runtime strings; the comment gives each one's text) ---------- */

/** "XML-RPC": the XML-RPC protocol. */
HV_EXPORT extern const RtStringRef kHVXMLRPCProtocol;
/** "SOAP-1999": SOAP 1.1 with the 1999 XML Schema namespaces; the method element always has the
 * m: prefix. */
HV_EXPORT extern const RtStringRef kHVSOAP1999Protocol;
/** "SOAP-2001": SOAP 1.1 with the 2001 XML Schema namespaces. */
HV_EXPORT extern const RtStringRef kHVSOAP2001Protocol;

/* Result dictionary keys. */
/** "/Result": the method's value, on success (absent for an empty XML-RPC string). */
HV_EXPORT extern const RtStringRef kHVMethodInvocationResult;
/** "/FaultCode": the fault code, a 32-bit number (-1 for a SOAP code that is not a number; -65794
 * for a transport fault). */
HV_EXPORT extern const RtStringRef kHVFaultCode;
/** "/FaultString": the fault string (kHVNetworkStreamFaultString for a transport fault). */
HV_EXPORT extern const RtStringRef kHVFaultString;
/** "/FaultExtra": more detail on some faults (for transport faults a dictionary of
 * kHVStreamErrorMessage, kHVStreamErrorDomain and kHVStreamErrorError). */
HV_EXPORT extern const RtStringRef kHVFaultExtra;
/** "/RtStreamFault": the fault string of transport faults (no usable reply came back). */
HV_EXPORT extern const RtStringRef kHVNetworkStreamFaultString;
/** "domain": in a transport fault's extra dictionary, the error domain (number; 20: libcurl). */
HV_EXPORT extern const RtStringRef kHVStreamErrorDomain;
/** "error": in a transport fault's extra dictionary, the error code (number; -65796 time-out,
 * -65795 unacceptable reply). */
HV_EXPORT extern const RtStringRef kHVStreamErrorError;
/** "msg": in a transport fault's extra dictionary, what happened ("Timed Out", an HTTP status
 * line, "Stream Error"...). */
HV_EXPORT extern const RtStringRef kHVStreamErrorMessage;
/** "detail": in a transport fault's extra dictionary, a string that says in words what went
 * wrong: libcurl's own message (e.g. "SSL certificate problem: self-signed certificate"), or the
 * library's for a refused reply, a refused redirect, a time-out or a 401 or 407 status. */
HV_EXPORT extern const RtStringRef kHVStreamErrorDetail;
/** "/kHVHTTPMessage": property, an HTTP request message used as a template: its method, URL,
 * version and headers are used, and its headers win over the library's defaults. */
HV_EXPORT extern const RtStringRef kHVHTTPMessage;
/** "/kHVHTTPResponseMessage": result key, the HTTP response message when a response arrived. */
HV_EXPORT extern const RtStringRef kHVHTTPResponseMessage;

/* Invocation properties. */
/** "/HVResultParamName": property, string. SOAP: the element of the reply that is the result
 * (without it, the result is a dictionary of all the response element's children). */
HV_EXPORT extern const RtStringRef kHVMethodInvocationResultParameterName;
/** "kHVMethodInvocationTimeoutValue": property, whole seconds as a 32-bit number. The call ends in
 * a time-out fault when no complete reply came in time; absent or 0: no limit. */
HV_EXPORT extern const RtStringRef kHVMethodInvocationTimeoutValue;
/** "/HVHTTPVersion": property, kRtHTTPVersion1_0 or kRtHTTPVersion1_1 (the default). */
HV_EXPORT extern const RtStringRef kHVHTTPVersion;
/** "/HVHTTPExtraHeaders": property, a dictionary of header name to value added to the request,
 * replacing the library's own values for the same names. */
HV_EXPORT extern const RtStringRef kHVHTTPExtraHeaders;
/** "/HVHTTPProxy": property, the URL of an HTTP proxy to send through (port 80 when it names
 * none). */
HV_EXPORT extern const RtStringRef kHVHTTPProxy;
/** "/HVHTTPFollowsRedirects": property, boolean; redirects are followed unless it is set to
 * anything but kRtBooleanTrue. */
HV_EXPORT extern const RtStringRef kHVHTTPFollowsRedirects;
/** "/HVPostingMethod": property, the HTTP method as a string (default "POST"). */
HV_EXPORT extern const RtStringRef kHVPostingMethod;
/** "/HVHTTPAuthInfo": property, HTTP authentication, a dictionary of the four keys below.
 * Without it, credentials in the endpoint URL's user-info part ("http://user:password@host/") are
 * sent with Basic authentication. Credentials are never sent to another host after a redirect,
 * and never appear in logs, descriptions or the result's captured headers. A dictionary the
 * transport cannot use (an unknown scheme, a value of the wrong type) ends the call in the fault
 * "Can't use kHVAuthInfo". */
HV_EXPORT extern const RtStringRef kHVAuthInfo;
/** "username": key of a kHVAuthInfo dictionary, string. */
HV_EXPORT extern const RtStringRef kHVAuthInfo_user;
/** "password": key of a kHVAuthInfo dictionary, string. */
HV_EXPORT extern const RtStringRef kHVAuthInfo_password;
/** "authScheme": key of a kHVAuthInfo dictionary, string "Basic", "Digest" or "Any" (the default:
 * whichever the server offers). */
HV_EXPORT extern const RtStringRef kHVAuthInfo_authScheme;
/** "forProxy": key of a kHVAuthInfo dictionary, boolean; true authenticates to the kHVHTTPProxy
 * proxy instead of the server. */
HV_EXPORT extern const RtStringRef kHVAuthInfo_forProxy;
/** "/HVTLSCAFile": property, string, a PEM file of the certificate authorities to trust instead of
 * the system's store (/etc/ssl/certs/ca-certificates.crt): how to trust a private CA. */
HV_EXPORT extern const RtStringRef kHVTLSCAFile;
/** "/HVTLSCADirectory": property, string, a directory of trusted CA certificates named by their
 * hashes (as openssl rehash makes it). */
HV_EXPORT extern const RtStringRef kHVTLSCADirectory;
/** "/HVTLSClientCertificate": property, string, a PEM file with the client certificate to present. */
HV_EXPORT extern const RtStringRef kHVTLSClientCertificate;
/** "/HVTLSClientKey": property, string, the PEM file of that certificate's private key
 * (unencrypted). */
HV_EXPORT extern const RtStringRef kHVTLSClientKey;
/** "/HVTLSVerifyPeer": property, boolean, default true. Only the boolean false turns off the
 * checks of the server's certificate chain and host name: anyone on the path can then read and
 * change calls. */
HV_EXPORT extern const RtStringRef kHVTLSVerifyPeer;
/** "/HVHTTPMaxReplyLength": property, number, the largest reply body accepted in bytes; default
 * 64 MiB (67108864), 0 or less for no limit. A larger reply is refused as soon as its
 * Content-Length says so, otherwise the moment it passes the limit, with a transport fault whose
 * "detail" names the limit; with compression the decoded size counts. */
HV_EXPORT extern const RtStringRef kHVHTTPMaxReplyLength;
/** "/HVHTTPMaxReplyHeadLength": property, number, the largest response head (status line and
 * header fields) accepted in bytes; default 256 KiB (262144), 0 or less for libcurl's own limits. */
HV_EXPORT extern const RtStringRef kHVHTTPMaxReplyHeadLength;
/** "/HVHTTPAcceptCompression": property, boolean, default false. True asks for gzip or deflate
 * compressed replies (an Accept-Encoding field) and decodes them. */
HV_EXPORT extern const RtStringRef kHVHTTPAcceptCompression;

/* Result keys of the transaction log, present in every result of an HTTP call. */
/** "/HVDebugOutHeaders": result key, the request's headers (dictionary); always present. */
HV_EXPORT extern const RtStringRef kHVDebugOutgoingHeaders;
/** "/HVDebugOutBody": result key, the request's body (text); always present. */
HV_EXPORT extern const RtStringRef kHVDebugOutgoingBody;
/** "/HVDebugInHeaders": result key, the reply's headers (dictionary), when a response arrived. */
HV_EXPORT extern const RtStringRef kHVDebugIncomingHeaders;
/** "/HVDebugInBody": result key, the reply's body (text), when a response arrived. */
HV_EXPORT extern const RtStringRef kHVDebugIncomingBody;

/* SOAP properties and record keys. */
/** "/HVHTTPMessageHeaders": property, a string or array of strings of XML written verbatim into
 * the SOAP-ENV:Header element. */
HV_EXPORT extern const RtStringRef kHVSOAPMessageHeaders;
/** "/HVSOAPMethodNamespaceURI": property, string; the namespace of the SOAP method element. */
HV_EXPORT extern const RtStringRef kHVSOAPMethodNamespaceURI;
/** "/HVSOAPBodyEncodingStyle": property; kHVSOAPStyleRPC makes SOAP-2001 write the method element
 * with the m: prefix (recognised by identity). */
HV_EXPORT extern const RtStringRef kHVSOAPBodyEncodingStyle;
/** "rpc": the rpc value of kHVSOAPBodyEncodingStyle. */
HV_EXPORT extern const RtStringRef kHVSOAPStyleRPC;
/** "doc": the document value of kHVSOAPBodyEncodingStyle (the SOAP-2001 default writing). */
HV_EXPORT extern const RtStringRef kHVSOAPStyleDoc;
/** "/HVRecordType": key inside a dictionary value; SOAP: the xsi:type of the record element
 * (default SOAP-ENC:Dictionary). */
HV_EXPORT extern const RtStringRef kHVRecordType;
/** "/HVRecordNamespaceURI": key inside a dictionary value; SOAP: an xmlns declaration on the
 * record element. */
HV_EXPORT extern const RtStringRef kHVRecordNamespaceURI;
/** "/HVRecordParamOrder": key inside a dictionary value, an array of member names: the members
 * written, in this order (both protocols). */
HV_EXPORT extern const RtStringRef kHVRecordParameterOrder;

/* Value properties, read on an invocation and on a protocol handler alike. */
/** "/HVExactValues": boolean. When true, every value either travels exactly or the call fails
 *  before anything is sent, with one fault naming the value's path and the reason: doubles in
 *  their shortest exact form, empty strings kept, null, 64-bit integers and names written so that
 *  they read back identical, values a dialect cannot carry refused. Unset or false keeps the
 *  default writing and reading byte for byte. */
HV_EXPORT extern const RtStringRef kHVExactValues;
/** "/HVValueExtensions": boolean. When true, the XML-RPC reader accepts the common extension
 *  elements i8, nil, ex:i8 and ex:nil, and with kHVExactValues the XML-RPC writer uses i8 for
 *  integers beyond 32 bits and nil for null instead of refusing them. */
HV_EXPORT extern const RtStringRef kHVValueExtensions;

/* ---- Method invocations -------------------------------------------------------------------- */

/** The runtime type of HVMethodInvocationRef objects. */
HV_EXPORT RtTypeID HVMethodInvocationGetTypeID(void);

/** A new invocation of methodName (may be NULL) at url. protocol must be the very object
 * kHVXMLRPCProtocol, kHVSOAP1999Protocol or kHVSOAP2001Protocol. Returns a handle the caller
 * releases, or NULL when url or protocol is NULL or unknown. */
HV_EXPORT HVMethodInvocationRef HVMethodInvocationCreate(RtURLRef url, RtStringRef methodName,
                                                         RtStringRef protocol);

/** A new invocation from data made by HVMethodInvocationCopySerialization (protocol, method, URL,
 * parameters, order, properties). Returns NULL for NULL data, data that is not a property list of
 * a dictionary, or an unknown protocol entry. The callback and overrides are not part of the
 * serialization. */
HV_EXPORT HVMethodInvocationRef HVMethodInvocationCreateFromSerialization(RtDataRef contract);

/** The invocation as property-list XML data (new, caller releases), or NULL. Properties must be
 * property-list values for this to succeed. */
HV_EXPORT RtDataRef HVMethodInvocationCopySerialization(HVMethodInvocationRef invocation);

/** Parameters by name (retained) and the order to send them in (retained). A NULL paramOrder with
 * non-NULL parameters sends them in the dictionary's order. NULL for both clears the parameters. */
HV_EXPORT void HVMethodInvocationSetParameters(HVMethodInvocationRef invocation, RtDictionaryRef parameters,
                                               RtArrayRef paramOrder);

/** A new copy of the parameter dictionary (NULL when none is set). When paramOrder is not NULL it
 * receives a new copy of the order array (or NULL); it is set to NULL first, also for a NULL
 * handle. The caller releases both. */
HV_EXPORT RtDictionaryRef HVMethodInvocationCopyParameters(HVMethodInvocationRef invocation,
                                                           RtArrayRef *paramOrder);

/** Sets propName to value (retained); a NULL value removes it. */
HV_EXPORT void HVMethodInvocationSetProperty(HVMethodInvocationRef invocation, RtStringRef propName,
                                             RtTypeRef value);

/** The property's value, retained for the caller, or NULL. */
HV_EXPORT RtTypeRef HVMethodInvocationCopyProperty(HVMethodInvocationRef invocation, RtStringRef propName);

/** The callback of asynchronous calls and its context (copied; see HVClientContext). NULL for both
 * clears them. A context still set when the invocation is destroyed is not released. */
HV_EXPORT void HVMethodInvocationSetCallBack(HVMethodInvocationRef invocation,
                                             HVMethodInvocationCallBackProcPtr clientCB,
                                             HVClientContext *context);

/** Starts the call on runLoop in runLoopMode; it proceeds while that loop runs that mode and ends
 * in the callback. The source is signalled, so the call starts on the loop's next pass; wake a
 * sleeping loop yourself when scheduling from elsewhere. */
HV_EXPORT void HVMethodInvocationScheduleWithRunLoop(HVMethodInvocationRef invocation, RtRunLoopRef runLoop,
                                                     RtStringRef runLoopMode);

/** Removes the invocation's source from runLoop in runLoopMode. */
HV_EXPORT void HVMethodInvocationUnscheduleFromRunLoop(HVMethodInvocationRef invocation, RtRunLoopRef runLoop,
                                                       RtStringRef runLoopMode);

/** Makes the call synchronously, running the current thread's run loop in the private mode
 * "HVSYNC" until the result arrives (sources of other modes do not fire). Waits as long as the
 * transport does unless kHVMethodInvocationTimeoutValue is set. Replaces and afterwards clears
 * any callback. Returns the result dictionary (caller releases); NULL only for a NULL handle. */
HV_EXPORT RtDictionaryRef HVMethodInvocationInvoke(HVMethodInvocationRef invocation);

/** True when methodResult is a fault result; false for NULL. */
HV_EXPORT bool HVMethodResultIsFault(RtDictionaryRef methodResult);

/** Values of runtime type objType are written by serializationProc. The first override registered
 * for a type wins; later ones are never called. The context (may be NULL) is copied as for
 * callbacks. */
HV_EXPORT void
HVMethodInvocationAddSerializationOverride(HVMethodInvocationRef invocation, RtTypeID objType,
                                           HVMethodInvocationSerializationProcPtr serializationProc,
                                           HVClientContext *serializationRefcon);

/** Reply elements whose namespace and local name match typeNamespace and typeName
 * (case-insensitive; "*" or "" matches anything, NULL matches only a missing one) are read by
 * deserializationProc. The first match wins. The two strings are retained for the life of the
 * invocation. */
HV_EXPORT void HVMethodInvocationAddDeserializationOverride(
    HVMethodInvocationRef invocation, RtStringRef typeNamespace, RtStringRef typeName,
    HVMethodInvocationDeserializationProcPtr deserializationProc, HVClientContext *deserializationRefcon);

/* ---- Protocol handlers --------------------------------------------------------------------- */

/** The runtime type of HVProtocolHandlerRef objects. */
HV_EXPORT RtTypeID HVProtocolHandlerGetTypeID(void);

/** A new handler for protocol (one of the three kHV...Protocol objects); allocator is ignored.
 * Returns a handle the caller releases, or NULL for any other protocol. */
HV_EXPORT HVProtocolHandlerRef HVProtocolHandlerCreate(RtAllocatorRef allocator, RtStringRef protocol);

/** The request dictionary of a received request document (UTF-8 unless it declares otherwise).
 * New, caller releases; NULL when data is NULL or does not parse. */
HV_EXPORT RtDictionaryRef HVProtocolHandlerCopyRequestDictionary(HVProtocolHandlerRef handler,
                                                                 RtDataRef data);

/** The result dictionary of a reply document to methodName, as a client call delivers it (a fault
 * when the document is one). New, caller releases; NULL when methodName or data is NULL. */
HV_EXPORT RtDictionaryRef HVProtocolHandlerCopyReplyDictionary(HVProtocolHandlerRef handler,
                                                               RtStringRef methodName, RtDataRef data);

/** A request document, exactly as a client invocation sends it. methodExtras is reserved. New
 * data, caller releases; NULL when methodName is NULL. */
HV_EXPORT RtDataRef HVProtocolHandlerCopyRequestDocument(HVProtocolHandlerRef handler, RtStringRef methodName,
                                                         RtDictionaryRef methodParams,
                                                         RtArrayRef methodParamOrder,
                                                         RtDictionaryRef methodExtras);

/** The reply document carrying returnValue for the request described by context (a request
 * dictionary). New data, caller releases. */
HV_EXPORT RtDataRef HVProtocolHandlerCopyReplyDocument(HVProtocolHandlerRef handler, RtDictionaryRef context,
                                                       RtTypeRef returnValue);

/** The fault document for faultDict (kHVFaultCode, kHVFaultString, kHVFaultExtra) in answer to the
 * request described by context. New data, caller releases. */
HV_EXPORT RtDataRef HVProtocolHandlerCopyFaultDocument(HVProtocolHandlerRef handler, RtDictionaryRef context,
                                                       RtDictionaryRef faultDict);

/** Sets propertyName to propertyValue (retained); NULL removes it. */
HV_EXPORT void HVProtocolHandlerSetProperty(HVProtocolHandlerRef handler, RtStringRef propertyName,
                                            RtTypeRef propertyValue);

/** Always returns NULL. A present property gains one reference that is never released; kept for
 * compatibility with existing callers. */
HV_EXPORT RtTypeRef HVProtocolHandlerCopyProperty(HVProtocolHandlerRef handler, RtStringRef propertyName);

/** Appends a serialization override, as HVMethodInvocationAddSerializationOverride does for invocations. */
HV_EXPORT void
HVProtocolHandlerSetSerializationOverride(HVProtocolHandlerRef handler, RtTypeID objType,
                                          HVMethodInvocationSerializationProcPtr serializationProc,
                                          HVClientContext *context);

/** Appends a deserialization override, as HVMethodInvocationAddDeserializationOverride does for
 * invocations. */
HV_EXPORT void HVProtocolHandlerSetDeserializationOverride(
    HVProtocolHandlerRef handler, RtStringRef typeNamespace, RtStringRef typeName,
    HVMethodInvocationDeserializationProcPtr deserializationProc, HVClientContext *context);

/* ---- Dates and value kinds ----------------------------------------------------------------- */

/** Writes val in GMT as "YYYY-MM-DDTHH:MM:SSZ"-style ISO 8601 text (without the dashes when
 * noDashes) into buffer, at most len bytes including the terminating NUL. Seconds are truncated
 * (no fraction is written); a NULL date writes the empty string. */
HV_EXPORT void hvRtDateToISO8601String(char *buffer, RtIndex len, RtDateRef val, bool noDashes);

/** A new date (caller releases) read from the len characters at p; the reader is lenient
 * (separators optional, missing fields zero), so any text, even empty, gives a date. */
HV_EXPORT RtDateRef hvCreateDateFromISO8601(const char *p, RtIndex len);

/** The kind of a (non-NULL) runtime value; eHVUnknownType for kinds the protocols do not write
 * (URLs, for instance). */
HV_EXPORT HVTypeID HVGetHVTypeIDFromRtType(RtTypeRef val);

/** The runtime type of a kind (the number type for both integers and doubles), or 0 for eHVUnknownType. */
HV_EXPORT RtTypeID HVGetRtTypeIDFromHVTypeID(HVTypeID kind);

/** @} */

#ifdef __cplusplus
}
#endif

#include <HalvosCore/HVServer.h>

#endif
