/*
 * Sends usage events under this machine's id; the product variant packs its fields into JSON and
 * passes through the general one, so both are logged and sent alike.
 */
#include "app/analytics.h"

#include "app/product.h"
#include "ga4/ga4.h"

namespace tarnwick {

void AnalyticsService::trackUsageEvent(const std::string& eventName, nlohmann::json params) const {
    // Fetched once per event, so the log line and the event sent carry the same id.
    std::string clientId = ga4::GetMachineID();
    ctx_.shell()->logInfo("GA4 tracking at " + eventName + " for clientID: " + clientId);
    ga4::sendBackendEvent(ctx_.endpoints().analytics, clientId, eventName, std::move(params));
}

void AnalyticsService::trackProductEvent(const std::string& eventName, const ProductInfo& product) const {
    trackUsageEvent(eventName, {{"platform", product.Platform},
                                {"chipset", product.ChipSetName},
                                {"boardName", product.BoardName},
                                {"systemVersion", product.SystemVersion},
                                {"distroVersion", product.DistroVersion},
                                {"debug_mode", 1}});
}

}  // namespace tarnwick
