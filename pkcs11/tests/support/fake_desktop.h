// A fake Tavrin Desktop for cases the stand-in cannot produce: it listens on the
// real endpoint (127.0.0.1:36523, so only inside a private network namespace),
// reads one JSON request per connection, records it and answers with whatever
// text the test's handler returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_pki.h"

namespace p11test {

struct ListedCertificate {
    std::string keyId;
    Bytes content;                // DER, sent as base64
    std::string serialNumber;     // left out of the entry when empty
};

class FakeDesktop {
public:
    using Handler = std::function<std::string(const nlohmann::json& request)>;
    // Turns a correct signature into the reply text the fake sends back.
    using SignReplyShaper = std::function<std::string(const nlohmann::json& request, const Bytes& signature)>;

    FakeDesktop();
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // Starts listening; throws when the endpoint cannot be bound.
    void Start();
    // Stops listening: from then on connections are refused.
    void Stop();

    // Waits until every connection accepted so far has been answered and closed on
    // this side too; false when that takes longer than `timeout`.
    bool WaitUntilConnectionsClosed(std::chrono::milliseconds timeout);

    void SetHandler(Handler handler);
    std::vector<nlohmann::json> Requests();
    void ClearRequests();

    // Answers "ListCertificates" with `listReply` (an empty list when it is empty)
    // and signs each "SignHash" for real with the key of its key identifier; the
    // reply is the signature's, or what `shaper` makes of it.
    static Handler SigningHandler(std::string listReply, std::map<std::string, Pkey> keys,
                                  SignReplyShaper shaper = nullptr);

    static std::string CertificateListReply(const std::vector<ListedCertificate>& certificates);
    static std::string SignatureReply(const std::string& keyId, const Bytes& signature);
    static std::string ErrorReply(const std::string& errorCode, const std::string& message);

private:
    void serve();
    void answer(int connection);

    int listener = -1;
    std::thread server;
    std::mutex mutex;  // guards handler, requests and the connection counts
    Handler handler;
    std::vector<nlohmann::json> requests;
    size_t acceptedConnections = 0;
    size_t closedConnections = 0;
    std::condition_variable connectionClosed;
};

}  // namespace p11test
