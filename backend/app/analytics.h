#pragma once
// Usage events of the jobs: the client id, its log line and the background send.
#include <string>

#include <nlohmann/json.hpp>

#include "app/context.h"

namespace tarnwick {

struct ProductInfo;

class AnalyticsService {
public:
    explicit AnalyticsService(const AppContext& ctx) : ctx_(ctx) {}

    // Logs "GA4 tracking at <event> for clientID: <id>" and sends the event on a
    // background task of its own; never blocks and never fails the caller.
    void trackUsageEvent(const std::string& eventName, nlohmann::json params) const;
    // The same for a job's product selection: platform, chipset, boardName,
    // systemVersion, distroVersion and debug_mode 1.
    void trackProductEvent(const std::string& eventName, const ProductInfo& product) const;

private:
    const AppContext& ctx_;
};

}  // namespace tarnwick
