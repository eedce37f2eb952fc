/*
 * Derives a machine identifier from the network hardware and posts usage events as JSON to a
 * relay. The identifier is the MD5 of the first usable interface address in text form, with a
 * fixed fallback when there is none. An event is serialised, sent and judged in trackBackendEvent,
 * which blocks until the request ends; sendBackendEvent runs the same path on a detached thread
 * and reports through a callback. The caller passes the client identifier in, and no state is kept
 * between events.
 */
#include "ga4/ga4.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "net/http_client.h"
#include "utilities/diagnostics.h"
#include "utilities/system_text.h"

namespace tarnwick::ga4 {
namespace {

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first, so the byte 0x0a gives "0a"; the 16 bytes of an MD5 digest give 32
        // characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

struct IfaddrsDeleter {
    void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

}  // namespace

Result<std::vector<NetInterface>> listInterfaces() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return Error(std::string("getifaddrs: ") + errnoText(errno));
    // The whole list is released with one freeifaddrs call on leaving the function, so names and
    // address bytes are copied into the result.
    std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
    std::vector<NetInterface> out;
    // Link-layer entries come once per interface, in the kernel's index order.
    for (ifaddrs* a = list.get(); a; a = a->ifa_next) {
        // An entry may have no address, so the null test must come before the family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        NetInterface item;
        item.name = a->ifa_name ? a->ifa_name : "";
        item.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // The reported length is capped at the size of the array it describes, which keeps the
        // copy in bounds. A length of 0 leaves the address empty, and machineIdFrom then skips the
        // interface.
        size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
        item.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + n);
        out.push_back(std::move(item));
    }
    return out;
}

// The bytes 00, 1a, 2b become "00:1a:2b", and an empty list gives an empty text. machineIdFrom
// hashes this exact text, so a change of case or separator would change the identifiers.
std::string formatHardwareAddress(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ':';
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

std::string machineIdFrom(const std::vector<NetInterface>& interfaces) {
    for (const auto& i : interfaces) {
        if (i.loopback || i.hardwareAddress.empty()) continue;
        return md5Hex(formatHardwareAddress(i.hardwareAddress));
    }
    return "unknown_user";
}

std::string GetMachineID() {
    auto interfaces = listInterfaces();
    if (!interfaces) return "unknown_user";
    return machineIdFrom(interfaces.value());
}

std::string eventBody(const std::string& clientId, const std::string& eventName, const nlohmann::json& params) {
    // nlohmann::json keeps object keys sorted at every level.
    nlohmann::json body = {{"clientID", clientId}, {"eventName", eventName}, {"params", params}};
    // Compact output with non-ASCII text left as it is; invalid UTF-8 is replaced, where the
    // default handler would throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status trackBackendEvent(const std::string& relayBase, const std::string& clientId, const std::string& eventName,
                         nlohmann::json& params, std::chrono::milliseconds timeout) {
    // Adding a string key to an array or a plain value would throw, so anything but an object is
    // replaced by an empty one. The two fields below are written into the caller's own params.
    if (!params.is_object()) params = nlohmann::json::object();
    params["engagement_time_msec"] = 100;
    params["session_id"] = static_cast<std::int64_t>(std::time(nullptr));
    std::string body = eventBody(clientId, eventName, params);
    diagnostics::debug("GA4 請求內容: " + body);

    net::Request request;
    request.method = "POST";
    request.url = relayBase + kRelayPath;
    request.body = body;
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = timeout;
    request.sink = [](long, std::string_view) { return true; };  // the answer's body is not read
    auto response = net::perform(request);
    if (!response) return response.error();
    // Another status is only logged and still counts as success; the returned error is kept for a
    // request that net::perform could not complete.
    if (response.value().status == 200) {
        diagnostics::debug("成功轉發 GA4 事件至 Azure Function！");
    } else {
        diagnostics::debug("Azure Function 回傳錯誤，狀態碼: " + std::to_string(response.value().status));
    }
    return {};
}

void sendBackendEvent(std::string relayBase, std::string clientId, std::string eventName, nlohmann::json params,
                      std::function<void(const Status&)> done) {
    struct Task {
        std::string relayBase, clientId, eventName;
        nlohmann::json params;
        std::function<void(const Status&)> done;
    };
    // Shared so that the catch block still holds the callback if the thread cannot start. done
    // runs on the new thread normally, but on the caller's thread in that case.
    auto task = std::make_shared<Task>(
        Task{std::move(relayBase), std::move(clientId), std::move(eventName), std::move(params), std::move(done)});
    try {
        std::thread([task] {
            Status s = trackBackendEvent(task->relayBase, task->clientId, task->eventName, task->params);
            if (task->done) task->done(s);
        }).detach();
    } catch (const std::exception& e) {
        // No thread to spare: the event is lost, the job goes on.
        diagnostics::error(std::string("GA4 event not sent: ") + e.what());
        if (task->done) task->done(Error(std::string("GA4 event not sent: ") + e.what()));
    }
}

}  // namespace tarnwick::ga4
