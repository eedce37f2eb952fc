#pragma once
// Usage events, posted to the analytics relay that forwards them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilities/result.h"

namespace tarnwick::ga4 {

inline constexpr const char* kRelayPath = "/api/bsp-ga-relay";
inline constexpr std::chrono::seconds kRelayTimeout{10};

struct NetInterface {
    std::string name;
    bool loopback = false;
    std::vector<std::uint8_t> hardwareAddress;
};

// The machine's interfaces with their hardware addresses, in system order.
Result<std::vector<NetInterface>> listInterfaces();
// "00:1a:2b:3c:4d:5e".
std::string formatHardwareAddress(const std::vector<std::uint8_t>& bytes);
// MD5 (32 lower-case hex digits) of the first non-loopback interface's address
// text, or "unknown_user" when there is none.
std::string machineIdFrom(const std::vector<NetInterface>& interfaces);
// The client id of this machine.
std::string GetMachineID();

// The request body: clientID, eventName and params, keys alphabetical at every level.
std::string eventBody(const std::string& clientId, const std::string& eventName, const nlohmann::json& params);

// Adds engagement_time_msec and session_id to `params`, prints the body and
// posts it to `relayBase` + kRelayPath with a whole-exchange time-out. Any
// status is no error; a transport failure or time-out is.
Status trackBackendEvent(const std::string& relayBase, const std::string& clientId, const std::string& eventName,
                         nlohmann::json& params, std::chrono::milliseconds timeout = kRelayTimeout);

// Runs trackBackendEvent on a background task of its own, which owns `params`;
// returns at once. `done`, when given, receives the outcome on that task.
void sendBackendEvent(std::string relayBase, std::string clientId, std::string eventName, nlohmann::json params,
                      std::function<void(const Status&)> done = {});

}  // namespace tarnwick::ga4
